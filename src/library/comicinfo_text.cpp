#include <cstdint>

#include "core/text.h"
#include "library/comicinfo.h"

namespace kobarin {
namespace {

constexpr std::string_view kCommentOpen = "<!--", kCommentClose = "-->";
constexpr std::string_view kCdataOpen = "<![CDATA[", kCdataClose = "]]>";

bool at(std::string_view s, std::size_t pos, std::string_view what) { return s.substr(pos, what.size()) == what; }

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The characters XML allows; a reference to any other stays as written, as it is not text.
bool xml_char(uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

// The number of bytes at the end of `s` that begin a UTF-8 sequence without finishing it.
std::size_t incomplete_utf8_tail(std::string_view s) {
  for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    auto c = static_cast<unsigned char>(s[s.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: the lead is further back
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return len > back ? back : 0;
  }
  return 0;
}

// UTF-16 as UTF-8; none on a lone surrogate. A last odd byte or a high surrogate without its
// pair is dropped when the text was cut.
std::optional<std::string> utf16_as_utf8(std::string_view b, bool big_endian, bool cut) {
  if (cut && b.size() % 2) b.remove_suffix(1);
  if (b.size() % 2) return std::nullopt;
  auto unit = [&](std::size_t i) {
    auto hi = static_cast<unsigned char>(b[big_endian ? i : i + 1]), lo = static_cast<unsigned char>(b[big_endian ? i + 1 : i]);
    return uint32_t(hi << 8 | lo);
  };
  std::string out;
  out.reserve(b.size() * 3 / 2);
  for (std::size_t i = 0; i < b.size(); i += 2) {
    uint32_t cp = unit(i);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 2 >= b.size()) {
        if (cut) break;
        return std::nullopt;
      }
      uint32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return std::nullopt;
    }
    append_utf8(out, cp);
  }
  return out;
}

// "#65", "#x41": the character, or none when it is no reference to a character XML allows.
std::optional<uint32_t> numeric_reference(std::string_view ref) {
  if (ref.size() < 2 || ref[0] != '#') return std::nullopt;
  bool hex = ref[1] == 'x';
  std::string_view digits = ref.substr(hex ? 2 : 1);
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  uint32_t cp = 0;
  for (char c : digits) {
    int d = c >= '0' && c <= '9' ? c - '0'
            : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
            : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
    if (d < 0) return std::nullopt;
    cp = cp * (hex ? 16 : 10) + uint32_t(d);
  }
  if (!xml_char(cp)) return std::nullopt;
  return cp;
}

// One level of decoding: the five XML entities and character references, decimal and hex.
// Anything else (an unknown name, a bare "&") stays as written, as the files in the wild
// often hold such text.
std::string decode_references(std::string_view s) {
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"amp", '&'}};
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    auto amp = s.find('&', pos);
    if (amp == std::string_view::npos) break;
    out.append(s, pos, amp - pos);
    pos = amp + 1;
    auto semi = s.find(';', pos);
    if (semi == std::string_view::npos || semi - pos > 10) {
      out += '&';
      continue;
    }
    std::string_view ref = s.substr(pos, semi - pos);
    bool done = false;
    for (auto [name, c] : kNamed)
      if (ref == name) {
        out += c;
        done = true;
      }
    if (!done) {
      if (auto cp = numeric_reference(ref)) {
        append_utf8(out, *cp);
        done = true;
      }
    }
    if (done) {
      pos = semi + 1;
    } else {
      out += '&';
    }
  }
  out.append(s, pos);
  return out;
}

// When a start tag of `tag` with content begins at `lt` (a "<"): the offset just past its
// ">". Whitespace and attributes may follow the name; a ">" inside a quoted attribute value
// does not end the tag. An empty-element tag (<tag/>) has no content and does not count.
std::optional<std::size_t> content_start(std::string_view xml, std::size_t lt, std::string_view tag) {
  std::size_t p = lt + 1;
  if (!at(xml, p, tag)) return std::nullopt;
  p += tag.size();
  if (p >= xml.size() || !(xml[p] == '>' || xml[p] == '/' || is_xml_space(xml[p]))) return std::nullopt;
  char quote = 0;
  for (; p < xml.size(); ++p) {
    char c = xml[p];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '<') {
      return std::nullopt;  // a broken tag; whatever comes next is looked at on its own
    } else if (c == '>') {
      if (xml[p - 1] == '/') return std::nullopt;
      return p + 1;
    }
  }
  return std::nullopt;
}

// The element's text from `begin` to the first markup that is neither a comment nor a CDATA
// section (its end tag, or a child element); CDATA is taken as it stands, the rest decoded once.
std::optional<std::string> element_text(std::string_view xml, std::size_t begin) {
  std::string text;
  std::size_t pos = begin;
  for (;;) {
    auto lt = xml.find('<', pos);
    if (lt == std::string_view::npos) return std::nullopt;
    text += decode_references(xml.substr(pos, lt - pos));
    if (at(xml, lt, kCdataOpen)) {
      auto end = xml.find(kCdataClose, lt + kCdataOpen.size());
      if (end == std::string_view::npos) return std::nullopt;
      text.append(xml, lt + kCdataOpen.size(), end - lt - kCdataOpen.size());
      pos = end + kCdataClose.size();
    } else if (at(xml, lt, kCommentOpen)) {
      auto end = xml.find(kCommentClose, lt + kCommentOpen.size());
      if (end == std::string_view::npos) return std::nullopt;
      pos = end + kCommentClose.size();
    } else {
      return trim_unicode(text);
    }
  }
}

}  // namespace

std::optional<std::string> comic_info_text(std::string bytes, bool cut) {
  std::string_view b = bytes;
  // UTF-16, as some tools on Windows write it: told by its byte-order mark, or without one by
  // the "<" that every XML text begins with.
  if (b.size() >= 2) {
    auto b0 = static_cast<unsigned char>(b[0]), b1 = static_cast<unsigned char>(b[1]);
    if (b0 == 0xFF && b1 == 0xFE) return utf16_as_utf8(b.substr(2), false, cut);
    if (b0 == 0xFE && b1 == 0xFF) return utf16_as_utf8(b.substr(2), true, cut);
    if (b0 == '<' && b1 == 0) return utf16_as_utf8(b, false, cut);
    if (b0 == 0 && b1 == '<') return utf16_as_utf8(b, true, cut);
  }
  // A character the limit cut in two is dropped, not the whole text.
  if (cut) bytes.resize(bytes.size() - incomplete_utf8_tail(bytes));
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

std::optional<std::string> xml_tag(std::string_view xml, std::string_view tag) {
  std::size_t pos = 0;
  while ((pos = xml.find('<', pos)) != std::string_view::npos) {
    // What a comment or a CDATA section holds is no element, whatever it looks like.
    if (at(xml, pos, kCommentOpen) || at(xml, pos, kCdataOpen)) {
      bool comment = at(xml, pos, kCommentOpen);
      auto close = comment ? kCommentClose : kCdataClose;
      auto end = xml.find(close, pos + (comment ? kCommentOpen : kCdataOpen).size());
      if (end == std::string_view::npos) return std::nullopt;
      pos = end + close.size();
      continue;
    }
    if (auto begin = content_start(xml, pos, tag)) return element_text(xml, *begin);
    ++pos;
  }
  return std::nullopt;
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
