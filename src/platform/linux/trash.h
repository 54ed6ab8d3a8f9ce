#pragma once
// The freedesktop.org Trash, in pieces the tests can reach one by one.

#include <ctime>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "core/fs.h"
#include "core/result.h"

namespace kobarin::platform::linux_trash {

// $XDG_DATA_HOME/Trash, or ~/.local/share/Trash when XDG_DATA_HOME is unset, empty or relative.
fs::path home_trash();
// The path percent-encoded as a URI path: unreserved characters and '/' stay, every other byte
// becomes %XX.
std::string encode_path(std::string_view path);
// The content of a .trashinfo file for an item that was at `original` (absolute).
std::string trashinfo_text(const fs::path& original, std::time_t deleted);
// The top folder of the volume holding `dir` (the highest ancestor on the same device).
Result<fs::path> volume_top(const fs::path& dir);
// The Trash of the volume whose top folder is `topdir`, created when missing:
// `$topdir/.Trash/$uid` when `.Trash` is a real sticky folder, else `$topdir/.Trash-$uid`.
Result<fs::path> volume_trash(const fs::path& topdir, uid_t uid);
// Creates `files` and `info` in a Trash folder (and the folder itself) when missing. Existing
// ones must be real folders; with `follow_links` (the user's own home Trash) links to folders
// are taken too.
Status prepare_trash(const fs::path& trash, bool follow_links = false);
// Moves `item` into the Trash folder `trash` under a free name; answers its new path.
Result<fs::path> move_into(const fs::path& trash, const fs::path& item, std::time_t deleted);
// The same, recorded as coming from `original` (absolute; the item's own path unless the item
// stands in for another file): the Trash names it after `original` and puts it back there.
// With `topdir` (a volume's own Trash) the recorded path is relative to it, as the freedesktop
// rule asks, so the Trash stays right when the volume is mounted elsewhere.
Result<fs::path> move_into(const fs::path& trash, const fs::path& item, std::time_t deleted,
                           const fs::path& original, const fs::path& topdir);

}  // namespace kobarin::platform::linux_trash
