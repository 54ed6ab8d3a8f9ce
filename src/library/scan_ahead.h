#pragma once
// The library of the last workspace read while the window comes up, for the page's first list
// of it: that answer is given only when nothing in the library changed since its scan began.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "library/scan.h"
#include "platform/platform.h"

namespace kobarin {

// The records of the early read as read_library_json hands them out while it scans: JSON
// arrays of about kEarlyPieceBytes each, cut where records begin, then the records after the
// last of them. Cut on the scan's thread, they go to the page as they are.
inline constexpr std::size_t kEarlyPieceBytes = 128 * 1024;
struct EarlyLibrary {
  std::vector<std::string> pieces;
  Json rest;
  // The whole list, as read_library_json answers it.
  Json whole() &&;
};

class LibraryAhead {
 public:
  explicit LibraryAhead(std::size_t piece_bytes = kEarlyPieceBytes) : piece_bytes_(piece_bytes) {}
  // Scans the library of `workspace` (read_library_json) on the calling thread, its folders
  // watched from before the scan begins, and keeps the answer for take(). Does nothing once
  // take() was called, or while another run is at it; with no watch to be had it reads nothing.
  // `prepare` runs once the folders are watched, before the scan: the repair of what an
  // interrupted move left, so that an answer taken is also one no repair would change. When it
  // answers false (it could not repair now) nothing is kept.
  void run(const std::string& workspace, const LibraryProgressFn& progress = {},
           const std::function<bool()>& prepare = {});
  // The kept answer for `workspace`, waiting for a run of it that is still at work; none when
  // there is none, or when anything in the library's folders may have changed since its scan
  // began. Once: whatever it answers, the answer is let go of and later runs do nothing.
  std::optional<EarlyLibrary> take(const std::string& workspace);

 private:
  const std::size_t piece_bytes_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool closed_ = false;
  bool running_ = false;
  std::string workspace_;  // with the home folder expanded
  std::unique_ptr<platform::FolderWatch> watch_;
  std::optional<EarlyLibrary> answer_;
};

// The application's one: the shell runs it as it starts, the first list of the library takes it.
LibraryAhead& library_ahead();

}  // namespace kobarin
