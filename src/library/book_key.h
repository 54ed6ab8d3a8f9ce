#pragma once
// The book key: how the interface names a book of a workspace. "A.cbz" is a book of
// `library`, "translated/A [EN (AI)].cbz" one of `translated`.

#include <string_view>

#include "core/fs.h"
#include "core/result.h"

namespace kobarin {

inline constexpr std::string_view kTranslatedKeyPrefix = "translated/";

// The file a key names (the workspace "~"-expanded). The file name part must be a single
// plain name: a key that would reach another folder, or a folder itself, is refused.
// Whether the file exists is left to the caller.
Result<fs::path> book_path(std::string_view workspace, std::string_view key);

}  // namespace kobarin
