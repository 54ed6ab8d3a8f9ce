#include "core/app.h"

namespace kobarin {

std::optional<fs::path> installed_resource_dir() {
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

}  // namespace kobarin
