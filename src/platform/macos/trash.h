#pragma once
// Moving to the Trash on macOS: /usr/bin/trash when it is installed, Finder otherwise.
// Argument lists and the reading of the tools' answers, as pure functions.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kobarin::platform::macos {

struct TrashTools {
  std::string trash = "/usr/bin/trash";
  std::string osascript = "osascript";  // found through the search path
};

// The path travels as a script argument; it never becomes part of the script text.
inline constexpr const char* kFinderDeleteScript = "tell application \"Finder\" to delete (POSIX file (item 1 of argv))";
inline constexpr const char* kTrashFailed = "Couldn't move it to the Trash.";

std::vector<std::string> trash_tool_args(const TrashTools& tools, const std::string& path);
std::vector<std::string> finder_trash_args(const TrashTools& tools, const std::string& path);

// The destination named by the first "# Moved " line of the tool's output, when it names one.
std::optional<std::string> parse_trash_output(std::string_view out);
// The trash tool's run: done only with status 0 and the path gone; answers where it went.
Result<std::optional<std::string>> trash_tool_outcome(int exit_status, bool path_still_exists, std::string_view out);
// Finder's run: done with status 0; it never tells where the file went.
Result<std::optional<std::string>> finder_trash_outcome(int exit_status);

// One finished run of a tool: its exit status (-1 when it couldn't be started) and its output.
struct ToolRun {
  int exit_status = -1;
  std::string out;
};
using RunTool = std::function<ToolRun(const std::vector<std::string>& args)>;
using PathExists = std::function<bool(const std::string& path)>;

// The whole move: the trash tool when it is installed, else Finder. Every failure is
// kTrashFailed.
Result<std::optional<std::string>> move_to_trash_with(const TrashTools& tools, const std::string& path,
                                                      const RunTool& run, const PathExists& exists);

// A path inside a Trash: the first component that is exactly ".Trash" or ".Trashes" decides.
bool is_in_trash(std::string_view path);

}  // namespace kobarin::platform::macos
