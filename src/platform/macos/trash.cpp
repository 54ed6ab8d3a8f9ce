/*
 * Moves an item to the Trash through one of two tools and reports where it went when that can be
 * learned. move_to_trash_with picks the tool, runs its argument vector through the caller's `run`,
 * and passes the answer to that tool's outcome function. A success may hold no destination, so
 * callers must tell that apart from a failure.
 */
#include "core/text.h"
#include "platform/macos/trash.h"

namespace kobarin::platform::macos {

std::vector<std::string> trash_tool_args(const TrashTools& tools, const std::string& path) {
  return {tools.trash, "-v", path};
}

std::vector<std::string> finder_trash_args(const TrashTools& tools, const std::string& path) {
  return {tools.osascript, "-e", "on run argv", "-e", kFinderDeleteScript, "-e", "end run", path};
}

std::optional<std::string> parse_trash_output(std::string_view raw) {
  const std::string text = utf8_lossy(raw);
  std::string_view rest = text;
  while (!rest.empty()) {
    auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    // The last line may lack a line feed; emptying `rest` then ends the loop.
    rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, 8) != "# Moved ") continue;
    constexpr std::string_view kTo = "\" to \"";
    auto at = line.rfind(kTo);
    if (at == std::string_view::npos) return std::nullopt;
    // In `# Moved "/a" to "/b"` the destination starts right after the separator and stops before
    // the closing quote: /b.
    std::size_t start = at + kTo.size();
    // When the separator ends the line, its own quote would pass for the closing one; start then
    // equals the size, and the answer is none.
    if (start >= line.size() || line.back() != '"') return std::nullopt;
    return std::string(line.substr(start, line.size() - 1 - start));
  }
  return std::nullopt;
}

Result<std::optional<std::string>> trash_tool_outcome(int exit_status, bool path_still_exists, std::string_view out) {
  if (exit_status != 0 || path_still_exists) return fail(kTrashFailed);
  return parse_trash_output(out);
}

Result<std::optional<std::string>> finder_trash_outcome(int exit_status) {
  if (exit_status != 0) return fail(kTrashFailed);
  return std::optional<std::string>{};
}

Result<std::optional<std::string>> move_to_trash_with(const TrashTools& tools, const std::string& path,
                                                      const RunTool& run, const PathExists& exists) {
  if (exists(tools.trash)) {
    ToolRun r = run(trash_tool_args(tools, path));
    if (r.exit_status < 0) return fail(kTrashFailed);
    // The path is looked up after the run, since its absence is part of the proof that the move
    // happened.
    return trash_tool_outcome(r.exit_status, exists(path), r.out);
  }
  ToolRun r = run(finder_trash_args(tools, path));
  return finder_trash_outcome(r.exit_status);
}

bool is_in_trash(std::string_view path) {
  std::size_t start = 0;
  // A trailing slash brings start to path.size(), which yields one last empty part before the loop
  // ends. Whole components are compared, so "/a/.Trash-1" is no match.
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto part = path.substr(start, end - start);
    if (part == ".Trash" || part == ".Trashes") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace kobarin::platform::macos
