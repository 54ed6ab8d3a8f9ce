#pragma once
// Opening a book with its default application and showing books in Finder, through the
// `open` tool (found through the search path unless a path is given).

#include <string>
#include <vector>

namespace kobarin::platform::macos {

std::vector<std::string> open_file_args(const std::string& open_tool, const std::string& path);
// Finder selects all of `paths` in one window.
std::vector<std::string> reveal_files_args(const std::string& open_tool, const std::vector<std::string>& paths);

}  // namespace kobarin::platform::macos
