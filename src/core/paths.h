#pragma once
// Where the outside programs live: the system folder's copies before the engine folder,
// the installed application before a development checkout, an environment's own
// interpreter before the search path.

#include <optional>
#include <string>

#include "core/fs.h"

namespace kobarin {

class App;

std::optional<fs::path> engine_dir(const App& app);
fs::path engine_file(const std::string& workspace, const App& app, const std::string& name);
fs::path venv_python(const fs::path& venv);
fs::path translator_python(const std::string& workspace);

}  // namespace kobarin
