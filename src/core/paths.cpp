/*
 * Picks paths for the engine folder, its files and the Python interpreters by taking the first
 * candidate that exists. Only the engine folder can come back as none; the other lookups end in a
 * path that hasn't been checked, so a missing program shows up when it is used.
 */
#include "core/paths.h"

#include "core/app.h"
#include "core/workspace.h"

namespace kobarin {

std::optional<fs::path> engine_dir(const App& app) {
  auto resources = app.resource_dir();
  // Without a resource folder the checkout isn't tried either.
  if (!resources) return std::nullopt;
  if (path_exists(*resources / "engine")) return *resources / "engine";
  if (auto root = find_repo_root()) return *root / "packages" / "engine";
  return std::nullopt;
}

fs::path engine_file(const std::string& workspace, const App& app, const std::string& name) {
  fs::path in_system = system_dir(workspace) / name;
  if (path_exists(in_system)) return in_system;
  if (auto engine = engine_dir(app); engine && path_exists(*engine / name)) return *engine / name;
  return in_system;
}

fs::path venv_python(const fs::path& venv) {
  fs::path python = venv / "bin" / "python";
  if (path_exists(python)) return python;
  return "python3";
}

fs::path translator_python(const std::string& workspace) {
  fs::path python = system_dir(workspace) / "venv-translator" / "bin" / "python";
  if (path_exists(python)) return python;
  if (auto root = find_repo_root(); root && path_exists(*root / "venv" / "bin" / "python"))
    return *root / "venv" / "bin" / "python";
  return "python3";
}

}  // namespace kobarin
