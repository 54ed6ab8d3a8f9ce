/*
 * Builds a book's Summary from its page count and ComicInfo text; a tag xml_tag doesn't find
 * leaves an empty list, an empty gallery or no iso.
 */
#include "library/comicinfo.h"
#include "library/lang.h"
#include "library/summaries.h"

namespace kobarin {

Summary summary_from_comic_info(std::size_t pages, std::string_view xml) {
  Summary out;
  out.pages = pages;
  auto list = [&](std::string_view tag) {
    auto text = xml_tag(xml, tag);
    return text ? comic_list(*text) : std::vector<std::string>{};
  };
  out.meta.parodies = list("Series");
  out.meta.characters = list("Characters");
  out.meta.groups = list("Groups");
  out.meta.writers = list("Writer");
  // xml_tag has trimmed already.
  out.meta.gallery = xml_tag(xml, "GalleryId").value_or("");
  // Without the tag iso stays unset, which the index writes as null.
  if (auto iso = xml_tag(xml, "LanguageISO")) out.iso = to_lower_full(*iso);
  return out;
}

}  // namespace kobarin
