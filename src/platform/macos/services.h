#pragma once
// The macOS tools behind notifications, keep-awake, the memory query and the system
// version: their argument lists and the reading of their output, as pure functions.
// (Opening and revealing: finder.h.)

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace kobarin::platform::macos {

struct ServiceTools {  // found through the search path unless a path is given
  std::string osascript = "osascript";
  std::string caffeinate = "caffeinate";
  std::string sysctl = "sysctl";
  std::string sw_vers = "sw_vers";
};

// The title and body reach the script only as its run arguments, never as script text.
std::vector<std::string> notify_args(const ServiceTools& tools, const std::string& title, const std::string& body);
// Keeps the machine from idle sleep until process `pid` has exited.
std::vector<std::string> keep_awake_args(const ServiceTools& tools, pid_t pid);
std::vector<std::string> memory_args(const ServiceTools& tools);
std::vector<std::string> product_version_args(const ServiceTools& tools);

// `sysctl -n hw.memsize`: one unsigned decimal (a leading '+' allowed) with white space
// around it; none for anything else, invalid UTF-8 included.
std::optional<uint64_t> parse_memsize(std::string_view output);
// `sw_vers -productVersion`, trimmed; empty when the output isn't UTF-8.
std::string parse_product_version(std::string_view output);

}  // namespace kobarin::platform::macos
