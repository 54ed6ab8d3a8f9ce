#pragma once
// Temporary folders, environment overrides and a runner for kobarin-invoke, for tests.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace kobarin::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A temporary HOME (with XDG_CONFIG_HOME and XDG_DATA_HOME unset, so both follow HOME).
class TempHome {
 public:
  TempHome();
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv home_;
  ScopedEnv config_;
  ScopedEnv data_;
};

struct InvokeResult {
  int exit_code = -1;
  std::string out;               // stdout
  std::string err;               // stderr
  Json answer;                   // stdout parsed, null when it isn't JSON
  std::vector<Json> events;      // stderr lines that parse as {"event":..,"payload":..}
};

// Runs kobarin-invoke with the given arguments, in the current environment.
InvokeResult run_invoke(const std::vector<std::string>& args);

// Writes `text` to `path`, creating parent folders.
void write_text(const std::filesystem::path& path, const std::string& text);

}  // namespace kobarin::test
