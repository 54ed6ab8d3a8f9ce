#pragma once
// Workspaces, their system folders and the development checkout.

#include <optional>
#include <string>

#include "core/fs.h"
#include "core/result.h"
#include "core/settings.h"

namespace kobarin {

std::string home_dir();
std::string expand_home(const std::string& path);

// The system folder of an already expanded workspace path; cached per workspace.
fs::path system_dir(const std::string& workspace);
// Forgets the cached system folder of a workspace (save_config does this).
void forget_system_dir(const std::string& workspace);

std::optional<fs::path> find_repo_root();
// As above, starting from a given executable path (for tests).
std::optional<fs::path> find_repo_root_from(const fs::path& executable);

Result<KobarinConfig> init_workspace(const std::string& workspace, const std::optional<std::string>& system_path);

}  // namespace kobarin
