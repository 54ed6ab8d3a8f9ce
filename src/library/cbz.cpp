#include "library/cbz.h"

#include <algorithm>

namespace kobarin {

std::vector<const zip::Entry*> page_entries(const zip::Archive& archive) {
  std::vector<const zip::Entry*> pages;
  for (const auto& entry : archive.entries())
    if (is_page_name(entry.name)) pages.push_back(&entry);
  // Plain byte order of the stored names: std::string compares as unsigned char.
  std::stable_sort(pages.begin(), pages.end(),
                   [](const zip::Entry* a, const zip::Entry* b) { return a->name < b->name; });
  return pages;
}

}  // namespace kobarin
