#pragma once
// Installing a downloaded, verified release: unpacked into a folder beside the installed tree,
// its executable asked for its version, then swapped in with one exchange of the two paths.
// Until that exchange the installed tree is untouched, so a failure or a crash at any earlier
// point leaves the old version whole; after it, the old tree waits beside the new one until
// no running copy started from it any more, and the next start clears it away.

#include <string>
#include <string_view>

#include "core/fs.h"
#include "core/result.h"
#include "proc/proc.h"

namespace kobarin::update {

// Folders beside the tree named with this prefix are the installer's own.
inline constexpr std::string_view kStagingPrefix = ".kobarin-update-";

// Every release tree holds this file with this first line: what tells a release from any
// other folder, whatever else later releases add to the tree.
inline constexpr std::string_view kReleaseMarker = "share/kobarin/kobarin-release";
inline constexpr std::string_view kReleaseMarkerText = "Kobarin release tree";

// Installs the archive's tree in place of `tree`; the new executable must say it is `version`,
// and the version installed at that moment must be older.
Status install_update(const fs::path& archive, const fs::path& tree, std::string_view version);

// Unpacks a release archive (a gzip-compressed tar) into the empty folder `into`, taking only
// folders, plain files and links that stay inside the archive's one top folder; nothing keeps
// its owner or a set-id bit. Returns that top folder.
Result<fs::path> unpack_release(const fs::path& archive, const fs::path& into);

// What `exe --version` must print for `version`.
std::string version_line(std::string_view version);
// Runs `exe --version` (at most `seconds` long, in a process group of its own that is ended
// afterwards) and returns the version it names.
Result<std::string> executable_version(const fs::path& exe, int seconds = 20);
// ... and checks that it names `version`.
Status check_executable_version(const fs::path& exe, std::string_view version, int seconds = 20);

// A shared lock on the running copy's executable, held for as long as the process runs that
// image: the clean-up of another copy's update leaves the old tree alone while it is held.
Result<UniqueFd> hold_running_tree(const fs::path& executable);

// Removes what earlier installs left beside `tree` (the old tree, an interrupted unpack),
// except a folder an install of another running copy still holds, or an old tree that a
// running copy started from.
void remove_install_leftovers(const fs::path& tree);

// Removes a folder even where a folder in it has lost its owner's write permission.
void remove_tree(const fs::path& folder);

}  // namespace kobarin::update
