#pragma once
// File-system helpers shared by every module.

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "core/result.h"

namespace kobarin {

namespace fs = std::filesystem;

// A single path component that came from outside (the page, a stored file, an archive):
// not empty, no '/', no NUL, not "." or "..". Returns the error text for the user otherwise.
Status check_file_name(std::string_view name);
// `dir / name` for a checked `name`; the only way to join a name from outside onto a folder.
Result<fs::path> join_checked(const fs::path& dir, std::string_view name);

// The whole file as bytes.
Result<std::string> read_file(const fs::path& path);
// Writes every byte to an open descriptor, going on after interrupted and short writes.
Status write_all(int fd, std::string_view data);
// Writes to a temporary file beside `path`, created with `mode`, flushed, then renamed over
// `path`: a reader sees the old file or the new one, never a part of either.
// A cache that the program rebuilds from scratch when it can't read it may skip the flush to
// the disk, which can take a busy disk a large part of a second: after a crash it may then
// find the old file, the new one, or an unreadable one, and all of them are a usable cache.
enum class Flush { ToDisk, Skip };
Status write_file_atomic(const fs::path& path, std::string_view data, mode_t mode = 0644, Flush flush = Flush::ToDisk);
// Removes the temporary files write_file_atomic left beside `path` when a process died before
// its rename: those whose writer is no longer running, or that are older than an hour. Other
// files, and the temporary files of a write still in progress, stay. Errors are ignored.
void remove_stale_temp_files(const fs::path& path);

// Moves a file that can't be used out of the way before a new one is written in its place,
// so that what the user may still want to recover by hand is kept: beside it as
// `<name>.<why>-<seconds>` (then `-2`, `-3`… after it), never over an earlier copy.
// The new name, or the system's error text.
Result<fs::path> set_aside(const fs::path& file, std::string_view why);

// Renames `from` to `to` on one volume, failing (with the system's text) when anything exists
// at `to`, even if it appears during the call. Never copies. (Where the system has no such
// rename, through a hard link, which can't replace anything either; folders can't be linked,
// and are refused there rather than risk an overwrite.)
Status rename_no_replace(const fs::path& from, const fs::path& to);
// Puts each of two entries on one volume at the other's path in one step.
Status exchange_paths(const fs::path& a, const fs::path& b);

// Exists, following links (as stat does); false on any error.
bool path_exists(const fs::path& path);

// The system's text for errno, as the user sees it ("Permission denied (os error 13)").
std::string os_error_text(int err);
std::string os_error_text(const std::error_code& ec);

// The absolute path of the running executable, if the system tells.
Result<fs::path> executable_path();

}  // namespace kobarin
