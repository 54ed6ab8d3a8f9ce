#pragma once
// Installing a downloaded, verified release: unpacked into a folder beside the installed tree,
// its executable asked for its version, then swapped in with one exchange of the two paths.
// Until that exchange the installed tree is untouched, so a failure or a crash at any earlier
// point leaves the old version whole; after it, the old tree waits beside the new one until
// the new version has started and clears it away.

#include <string_view>

#include "core/fs.h"
#include "core/result.h"

namespace kobarin::update {

// Folders beside the tree named with this prefix are the installer's own.
inline constexpr std::string_view kStagingPrefix = ".kobarin-update-";

// Installs the archive's tree in place of `tree`; the new executable must say it is `version`.
Status install_update(const fs::path& archive, const fs::path& tree, std::string_view version);

// What `exe --version` must print for `version`.
std::string version_line(std::string_view version);
// Runs `exe --version` (at most `seconds` long) and checks that it names `version`.
Status check_executable_version(const fs::path& exe, std::string_view version, int seconds = 20);

// Removes what earlier installs left beside `tree` (the old tree, an interrupted unpack),
// except a folder an install of another running copy still holds.
void remove_install_leftovers(const fs::path& tree);

}  // namespace kobarin::update
