#include <unicode/utf8.h>

#include "core/text.h"
#include "library/comicinfo.h"
#include "library/lang.h"

namespace kobarin {

std::optional<std::string> xml_tag(std::string_view xml, std::string_view tag) {
  std::string open = "<";
  open += tag;
  open += '>';
  auto at = xml.find(open);
  if (at == std::string_view::npos) return std::nullopt;
  auto begin = at + open.size();
  auto end = xml.find('<', begin);
  if (end == std::string_view::npos) return std::nullopt;
  std::string text = trim_unicode(xml.substr(begin, end - begin));
  static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&#39;", "'"}, {"&amp;", "&"}};
  // One pass per entity, in this order, so "&amp;lt;" decodes to "&lt;" and no further.
  for (auto [from, to] : kEntities) {
    std::string out;
    std::size_t pos = 0;
    for (;;) {
      auto hit = text.find(from, pos);
      if (hit == std::string::npos) break;
      out.append(text, pos, hit - pos);
      out += to;
      pos = hit + from.size();
    }
    out.append(text, pos);
    text = std::move(out);
  }
  return text;
}

std::vector<std::string> comic_list(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string piece = trim_unicode(text.substr(start, comma - start));
    if (!piece.empty()) out.push_back(std::move(piece));
    start = comma + 1;
  }
  return out;
}

}  // namespace kobarin
