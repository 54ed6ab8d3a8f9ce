#pragma once
// Self-update on macOS, as pure functions: the application bundle is the folder an update
// replaces, unpacked from the release archive beside it and swapped in with renamex_np's
// RENAME_SWAP, the one-step exchange of two paths.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kobarin::platform::macos {

// ".../Kobarin.app" from ".../Kobarin.app/Contents/MacOS/kobarin".
Result<std::string> bundle_of(std::string_view executable);
// The executable inside a bundle, relative to it.
inline constexpr const char* kBundleExecutable = "Contents/MacOS/kobarin";
// The release archive holds the bundle; macOS's tar reads the gzip-compressed form itself.
std::vector<std::string> unpack_args(const std::string& archive, const std::string& into);

}  // namespace kobarin::platform::macos
