/*
 * Reads a book's ComicInfo.xml and builds a JSON description from it. book_info opens the archive
 * by path, takes the bounded text from comic_info and asks xml_tag for one field after another; a
 * failure along the way leaves fields out instead of raising an error.
 */
#include "library/comicinfo.h"

#include "core/text.h"

namespace kobarin {

std::optional<std::string> comic_info(const zip::Archive& archive) {
  const zip::Entry* entry = archive.find("ComicInfo.xml");
  if (!entry) return std::nullopt;
  auto bytes = archive.read_prefix(*entry, kComicInfoLimit);
  if (!bytes) return std::nullopt;
  return comic_info_text(std::move(*bytes), bytes->size() == kComicInfoLimit);
}

std::optional<std::string> comic_info(const fs::path& path) {
  auto archive = zip::Archive::open(path);
  if (!archive) return std::nullopt;
  return comic_info(*archive);
}

namespace {

// The last component of a path as the user would name it: "b" for "a/b/", none for "a/..".
std::optional<std::string> final_component(const fs::path& path) {
  std::string s = path.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  auto slash = s.rfind('/');
  std::string last = slash == std::string::npos ? s : s.substr(slash + 1);
  // For "/" the loop above keeps the one slash, so the component is empty and there is no name.
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return last;
}

}  // namespace

Json book_info(const fs::path& path, bool with_file_name) {
  Json out = Json::object();
  if (with_file_name) {
    if (auto name = final_component(path)) out["file"] = utf8_lossy(*name);
  }
  auto xml = comic_info(path);
  // An unreadable archive or missing metadata still gives an object, with at most "file" in it.
  if (!xml) return out;
  static constexpr std::pair<std::string_view, const char*> kFields[] = {
      {"Title", "title"}, {"Groups", "groups"}, {"Writer", "writer"}, {"LanguageISO", "languageISO"},
      {"Translated", "translated"}};
  for (auto [tag, key] : kFields) {
    auto value = xml_tag(*xml, tag);
    // The comparison is exact: "unknown" would be kept.
    if (value && !value->empty() && *value != "Unknown") out[key] = *value;
  }
  return sorted(out);
}

}  // namespace kobarin
