#include "core/workspace.h"
#include "platform/platform.h"
#include "setup/setup.h"

namespace kobarin {

void notify(const std::string& title, const std::string& body) { platform::notify(title, body); }

void keep_awake_while(pid_t pid) { platform::keep_awake_while(pid); }

uint64_t system_memory_gb() {
  uint64_t bytes = platform::installed_memory_bytes();
  if (bytes == 0) return 8;
  return bytes >> 30;
}

void open_in_finder(const fs::path& path) { platform::open_path(path); }

void open_logs_dir(const std::string& workspace) {
  fs::path logs = system_dir(expand_home(workspace)) / "logs";
  std::error_code ec;
  fs::create_directories(logs, ec);
  open_in_finder(logs);
}

void open_system_dir(const std::string& workspace) { open_in_finder(system_dir(expand_home(workspace))); }

void open_library_dir(const std::string& workspace) { open_in_finder(fs::path(expand_home(workspace)) / "library"); }

void open_translated_dir(const std::string& workspace) {
  open_in_finder(fs::path(expand_home(workspace)) / "translated");
}

}  // namespace kobarin
