#include "core/app.h"

namespace kobarin {

namespace {

std::optional<fs::path> find_resource_dir() {
  auto exe = executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  fs::path dir = exe->parent_path();
  // An installed build keeps its resources in <prefix>/share/kobarin beside <prefix>/bin;
  // a build tree's resources are the executable's own folder.
  if (dir.filename() == "bin") {
    fs::path share = dir.parent_path() / "share" / "kobarin";
    if (path_exists(share)) return share;
  }
  return dir;
}

}  // namespace

bool is_progress_event(std::string_view name) {
  return name == "library_progress" || name == "organizer_progress" || name == "cover_progress" ||
         name == "kobarin://update-progress";
}

std::optional<fs::path> installed_resource_dir() {
  // Found once: once an update has swapped a new tree in, the running executable's own path
  // leads into the old tree, which goes away when no copy runs from it any more.
  static const std::optional<fs::path> dir = find_resource_dir();
  return dir;
}

}  // namespace kobarin
