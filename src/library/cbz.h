#pragma once
// Books: which archive entries are pages and in what order they come.

#include <string>
#include <string_view>
#include <vector>

#include "zip/zip.h"

namespace kobarin {

// An entry name is a page: not under __MACOSX, not a folder, an image extension
// (png, jpg, jpeg, webp, gif, avif; any letter case).
bool is_page_name(std::string_view name);
// The page entries of an archive, sorted by the plain byte order of their stored names.
std::vector<const zip::Entry*> page_entries(const zip::Archive& archive);

}  // namespace kobarin
