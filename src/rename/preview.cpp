/*
 * Tries the naming on a random sample of the library and returns rows to look at, renaming nothing
 * itself. preview lists the .cbz files, shuffles them, reads books in that order until count of
 * them have a title, and passes those to suggest. The vectors kept, books and the suggestions
 * share one index, which is how each row is put together.
 */
#include <ctime>
#include <utility>

#include "core/text.h"
#include "core/workspace.h"
#include "library/comicinfo.h"
#include "library/scan.h"
#include "rename/rename.h"

namespace kobarin {

namespace {

// With an odd increment and a multiplier one above a multiple of 4, the state modulo 2^64 visits
// every value before it repeats.
constexpr uint64_t kLcgMultiplier = 6364136223846793005ULL;
constexpr uint64_t kLcgIncrement = 1442695040888963407ULL;

uint64_t clock_seed() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // A clock set before 1970 would turn into a huge number in the cast, so a fixed seed is used.
  if (now.tv_sec < 0) return 1;
  return static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace

Json to_json(const PreviewRow& row) {
  return Json{{"current", row.current}, {"from", row.from}, {"name", row.name}, {"alts", row.alts}, {"check", row.check}};
}

void shuffle_with_seed(std::vector<std::string>& items, uint64_t seed) {
  uint64_t state = seed;
  // Walks i from the last index down to 1, so lists of no or one item are left alone.
  for (std::size_t i = items.size(); i-- > 1;) {
    state = state * kLcgMultiplier + kLcgIncrement;
    // Takes the upper bits because the low bits of such a generator repeat after very short
    // cycles. j may equal i, which leaves the item in place.
    std::size_t j = static_cast<std::size_t>((state >> 33) % (i + 1));
    std::swap(items[i], items[j]);
  }
}

Result<std::vector<PreviewRow>> preview(const fs::path& library, uint64_t count, const KobarinConfig& config) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(library, ec);
  if (ec) return fail(os_error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (has_cbz_extension(name)) names.push_back(std::move(name));
  }
  // A failed increment also ends the loop, so a listing that broke off halfway is told apart from
  // a complete one only here.
  if (ec) return fail(os_error_text(ec));
  shuffle_with_seed(names, clock_seed());

  std::vector<std::string> kept;
  std::vector<Json> books;
  for (const auto& name : names) {
    if (books.size() >= count) break;
    Json info = book_info(library / name, false);
    if (!info.contains("title")) continue;
    kept.push_back(name);
    books.push_back(std::move(info));
  }
  if (books.empty()) return fail("None of your books have a ComicInfo.xml title to try this on.");

  auto suggestions = suggest(config, books);
  if (!suggestions) return suggestions.take_error();
  std::vector<PreviewRow> rows;
  rows.reserve(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    Suggestion& s = (*suggestions)[i];
    const Json& title = books[i]["title"];
    rows.push_back(PreviewRow{utf8_lossy(file_stem(kept[i])),
                              title.is_string() ? title.get<std::string>() : std::string(), std::move(s.name),
                              std::move(s.alts), s.check});
  }
  return rows;
}

Result<std::vector<PreviewRow>> rename_preview(const std::string& workspace, uint64_t count,
                                               const KobarinConfig& config) {
  return preview(fs::path(expand_home(workspace)) / "library", count, config);
}

}  // namespace kobarin
