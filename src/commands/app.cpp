/*
 * Finds an installed copy's resources by going from the executable's bin folder to share/kobarin
 * beside it; any other layout gives nothing.
 */
#include "commands/app.h"

namespace kobarin {

std::optional<fs::path> installed_resource_dir() {
  auto exe = executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  fs::path bin = exe->parent_path();
  if (bin.filename() != "bin") return std::nullopt;
  fs::path share = bin.parent_path() / "share" / "kobarin";
  if (!path_exists(share)) return std::nullopt;
  return share;
}

}  // namespace kobarin
