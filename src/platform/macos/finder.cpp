/*
 * Builds argument lists, tool name first, to open one file or reveal several; nothing is run here.
 */
#include "platform/macos/finder.h"

namespace kobarin::platform::macos {

std::vector<std::string> open_file_args(const std::string& open_tool, const std::string& path) {
  return {open_tool, path};
}

std::vector<std::string> reveal_files_args(const std::string& open_tool, const std::vector<std::string>& paths) {
  std::vector<std::string> args{open_tool, "-R"};
  // Each path stays one unquoted argument; empty `paths` leaves just the tool and "-R".
  args.insert(args.end(), paths.begin(), paths.end());
  return args;
}

}  // namespace kobarin::platform::macos
