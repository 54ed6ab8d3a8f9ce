#include "library/cbz.h"
#include "library/comicinfo.h"
#include "library/summaries.h"

#include <unistd.h>

namespace kobarin {

Summary cbz_summary(const fs::path& path) { return cbz_summary_read(path).value_or(Summary{}); }

std::optional<Summary> cbz_summary_read(const fs::path& path) {
  // A damaged archive must cost one book its metadata, never the scan: whatever goes wrong
  // (an exhausted allocation on a hostile directory included) gives the empty summary.
  try {
    auto archive = zip::Archive::open(path);
    // A file that can't be opened at all (its folder unmounted or renamed meanwhile) says
    // nothing of the book: no summary, rather than one of 0 pages.
    if (!archive) return ::access(path.c_str(), R_OK) == 0 ? std::optional<Summary>(Summary{}) : std::nullopt;
    std::size_t pages = 0;
    for (const auto& entry : archive->entries())
      if (is_page_name(entry.name)) ++pages;
    auto xml = comic_info(*archive);
    return summary_from_comic_info(pages, xml ? std::string_view(*xml) : std::string_view());
  } catch (...) {
    return Summary{};
  }
}

}  // namespace kobarin
