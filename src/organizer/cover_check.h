#pragma once
// Cover Check: books whose cover is two pages side by side (found by the shape of the cover
// thumbnail), and the split that replaces such a book with one whose first page is cut in two
// by the engine's cover tool.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app.h"
#include "core/json.h"
#include "core/result.h"
#include "library/book_files.h"

namespace kobarin::organizer {

struct WideCover {
  std::string file;
  uint32_t width = 0;
  uint32_t height = 0;
};
Json to_json(const WideCover& cover);

// Width and height from a JPEG's frame header, reading nothing else; none for anything else.
std::optional<std::pair<uint32_t, uint32_t>> jpeg_size(std::string_view jpeg);
// Wider than 1.15 times its height.
bool is_wide(uint32_t width, uint32_t height);

inline constexpr int kCoverThreads = 4;

// The library's wide covers (books kept as they are left out), sorted by file name, found on
// up to four threads; `progress` (done, total, unreadable) is called from those threads after
// every tenth book and the last, with the count of books so far that couldn't be looked at
// (the last call has them all).
using CoverProgressFn = std::function<void(uint64_t done, uint64_t total, uint64_t unreadable)>;
std::vector<WideCover> wide_covers(const std::string& workspace, const CoverProgressFn& progress,
                                   int threads = kCoverThreads);

inline constexpr const char* kBadCut = "Choose where to cut and where each half goes.";
inline constexpr const char* kCoverToolFailed = "The cover tool failed.";
inline constexpr const char* kCoverNotWide = "The cover isn't a double page any more; the book is unchanged.";
inline constexpr const char* kCutBookBroken = "The cover tool's new book didn't come out whole; the book is unchanged.";

// Cuts the first page of a library book in two with the engine's cover tool and puts the new
// book in its place, with its colour tags; the old one goes to the Trash.
Status split_cover(const App& app, const std::string& workspace, const std::string& file, double cut,
                   const std::string& first, const std::string& other);
// As above, with the move to the Trash given (tests put failures in its way).
Status split_cover(const App& app, const std::string& workspace, const std::string& file, double cut,
                   const std::string& first, const std::string& other, const TrashMover& move);

// Puts right what splits cut short left in the library: each hidden cut file goes to the
// Trash under its book's name, or takes that name when the book is gone. Run where no other
// move of the workspace runs.
void recover_cut_files(const std::string& workspace);

}  // namespace kobarin::organizer
