/*
 * Resolves book file names to paths in a workspace's `library` or `translated` folder and hands
 * them to the platform to open or reveal. The functions share one folder choice, and names pass
 * join_checked before the platform sees them.
 */
#include "core/workspace.h"
#include "library/book_files.h"
#include "platform/platform.h"

namespace kobarin {

namespace {

fs::path book_folder(const std::string& workspace, bool translated) {
  return fs::path(expand_home(workspace)) / (translated ? "translated" : "library");
}

}  // namespace

Result<fs::path> book_file_path(const std::string& workspace, const std::string& file, bool translated) {
  return join_checked(book_folder(workspace, translated), file);
}

Result<std::vector<fs::path>> reveal_targets(const std::string& workspace, const std::vector<std::string>& files,
                                             bool translated) {
  fs::path folder = book_folder(workspace, translated);
  // No names means the folder itself, so a successful result is never empty.
  if (files.empty()) return std::vector<fs::path>{folder};
  std::vector<fs::path> out;
  out.reserve(files.size());
  for (const auto& f : files) {
    auto p = join_checked(folder, f);
    // One refused name fails the whole list, before anything is revealed.
    if (!p) return p.take_error();
    out.push_back(std::move(*p));
  }
  return out;
}

Status open_book(const std::string& workspace, const std::string& file, bool translated) {
  auto p = book_file_path(workspace, file, translated);
  if (!p) return p.take_error();
  platform::open_path(*p);
  return {};
}

Status reveal_in_finder(const std::string& workspace, const std::vector<std::string>& files, bool translated) {
  auto targets = reveal_targets(workspace, files, translated);
  if (!targets) return targets.take_error();
  // Tests `files`, not the number of targets: a single file also yields one target, but is
  // revealed, not opened.
  if (files.empty()) platform::open_path(targets->front());
  else platform::reveal_paths(*targets);
  return {};
}

}  // namespace kobarin
