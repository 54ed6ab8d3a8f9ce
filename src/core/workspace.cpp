/*
 * Works out where a workspace keeps its things and prepares a new one. system_dir reads the system
 * folder from the workspace's settings and remembers it in a map shared by the whole process under
 * a mutex; forget_system_dir drops that entry, so the next lookup reads the settings again. Both
 * expect an expanded path, while init_workspace expands its own before it makes folders and
 * settings. Separately, the development checkout is found by climbing up from the running
 * executable.
 */
#include "core/workspace.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <map>
#include <mutex>

#include "core/text.h"

namespace kobarin {

std::string home_dir() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    const char* v = std::getenv(name);
    // A value that isn't UTF-8 counts as unset: the next name is tried, then the current folder.
    if (v && is_valid_utf8(v)) return v;
  }
  return ".";
}

std::string expand_home(const std::string& path) {
  // With home "/home/u", "~/books" becomes "/home/u/books"; "~other/books" stays as it is.
  if (path == "~" || path.starts_with("~/")) return home_dir() + path.substr(1);
  return path;
}

namespace {

struct SystemDirs {
  std::mutex mutex;
  std::map<std::string, fs::path> by_workspace;
};

SystemDirs& system_dirs() {
  static SystemDirs dirs;
  return dirs;
}

// "/w", "/w/", "/w//" and "/w/./" name one folder and share one cache entry. A ".." stays:
// after a link it leads somewhere else than its text suggests ("a/lnk/../w" need not be "a/w").
std::string cache_key(const std::string& workspace) {
  std::string key;
  if (workspace.starts_with('/')) key = "/";
  std::size_t at = 0;
  while (at <= workspace.size()) {
    // Without a further slash, find gives npos and min turns it into the end of the text; `at`
    // then passes the size and the loop ends. "/w//a/." gives the parts "", "w", "", "a" and ".",
    // hence the key "/w/a".
    std::size_t end = std::min(workspace.find('/', at), workspace.size());
    std::string_view part(workspace.data() + at, end - at);
    if (!part.empty() && part != ".") {
      if (!key.empty() && key.back() != '/') key += '/';
      key += part;
    }
    at = end + 1;
  }
  // "." and "./" leave no part to keep; the key "." holds them apart from an empty path.
  if (key.empty() && !workspace.empty()) key = ".";
  return key;
}

}  // namespace

fs::path system_dir(const std::string& workspace) {
  const std::string key = cache_key(workspace);
  SystemDirs& dirs = system_dirs();
  {
    std::lock_guard lock(dirs.mutex);
    if (auto it = dirs.by_workspace.find(key); it != dirs.by_workspace.end()) return it->second;
  }
  // The mutex is free while the settings are read, so a slow disk doesn't hold up lookups of other
  // workspaces.
  fs::path result;
  if (auto config = read_config_file(config_path_for(workspace))) {
    config->workspacePath = workspace;
    result = normalize(std::move(*config)).systemPath;
  } else {
    result = fs::path(workspace) / "system";
  }
  std::lock_guard lock(dirs.mutex);
  dirs.by_workspace[key] = result;
  return result;
}

void forget_system_dir(const std::string& workspace) {
  SystemDirs& dirs = system_dirs();
  std::lock_guard lock(dirs.mutex);
  dirs.by_workspace.erase(cache_key(workspace));
}

std::optional<fs::path> find_repo_root_from(const fs::path& executable) {
  if (!executable.has_parent_path()) return std::nullopt;
  fs::path dir = executable.parent_path();
  // From "/r/build/bin/app" it tests "/r/build/bin", "/r/build", then "/r", eight folders at most.
  // The file system's root is its own parent, which ends the climb early.
  for (int tested = 0; tested < 8; ++tested) {
    if (path_exists(dir / "packages" / "engine")) return dir;
    if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
    dir = dir.parent_path();
  }
  return std::nullopt;
}

std::optional<fs::path> find_repo_root() {
  auto exe = executable_path();
  if (!exe) return std::nullopt;
  return find_repo_root_from(*exe);
}

namespace {

Status create_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(os_error_text(ec));
  return {};
}

Status set_aside_unreadable(const fs::path& config_file) {
  if (auto aside = set_aside(config_file, "unreadable"); !aside)
    return fail("Couldn't keep the unreadable settings file: " + aside.error());
  return {};
}

}  // namespace

Result<KobarinConfig> init_workspace(const std::string& workspace, const std::optional<std::string>& system_path) {
  const std::string ws = expand_home(workspace);
  for (const char* sub : {"downloads", "library", "translated"})
    if (auto s = create_dirs(fs::path(ws) / sub); !s) return s.take_error();

  const fs::path file = config_path_for(ws);
  // Settings that can be read win, and `system_path` is then ignored.
  if (auto existing = read_config_file(file)) {
    existing->workspacePath = ws;
    KobarinConfig c = normalize(std::move(*existing));
    if (auto s = create_dirs(c.systemPath); !s) return s.take_error();
    write_workspace_pointer(ws);
    return c;
  }

  KobarinConfig c = KobarinConfig::defaults();
  c.workspacePath = ws;
  c.systemPath = system_path.value_or("");
  c = normalize(std::move(c));
  if (auto s = create_dirs(c.systemPath); !s) return s.take_error();
  std::error_code ec;
  // A file that exists here is one that couldn't be read as settings. It is moved aside before the
  // defaults are written, and if that fails nothing is written over it. symlink_status finds a
  // dangling link too.
  if (fs::exists(fs::symlink_status(file, ec)))
    if (auto s = set_aside_unreadable(file); !s) return s.take_error();
  if (auto s = write_config_file(c); !s) return s.take_error();
  write_workspace_pointer(ws);
  return c;
}

}  // namespace kobarin
