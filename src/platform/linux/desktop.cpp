#include "platform/platform.h"

namespace kobarin::platform {

void open_path(const fs::path&) {}
void reveal_paths(const std::vector<fs::path>&) {}
void open_url(const std::string&) {}
void notify(const std::string&, const std::string&) {}
void keep_awake_while(pid_t) {}
uint64_t installed_memory_bytes() { return 0; }
std::string os_version() { return "Linux"; }

}  // namespace kobarin::platform
