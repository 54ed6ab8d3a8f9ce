#pragma once
// The review tools' saved decisions: `.kobarin-organizer.json` in the workspace, one JSON
// object whose members are lists of texts (pairs judged different, language tags kept, wide
// covers kept, name forms kept). Members this version doesn't know are carried over.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs.h"
#include "core/json.h"
#include "core/result.h"

namespace kobarin {

inline constexpr const char* kDecisionsFileName = ".kobarin-organizer.json";
inline constexpr const char* kListDifferent = "different";
inline constexpr const char* kListLangOk = "langOk";
inline constexpr const char* kListCoverOk = "coverOk";
inline constexpr const char* kListNameOk = "nameOk";

// The workspaces given here are already expanded.
fs::path dismissed_path(const std::string& workspace);
// The whole file; an empty object when it is missing or can't be read or parsed.
Json load_saved(const std::string& workspace);
// The texts of one list; empty when the file or the member isn't what it should be.
std::set<std::string> saved_list(const std::string& workspace, std::string_view list);
// Adds one entry to one list and rewrites the file.
Status save_to_list(const std::string& workspace, std::string_view list, const std::string& entry);

// The two names in byte order, joined by a line feed.
std::string pair_key(const std::string& a, const std::string& b);

// The commands (each expands a leading "~" of the workspace).
Status organizer_dismiss(const std::string& workspace, const std::string& a, const std::string& b);
Status organizer_keep_lang(const std::string& workspace, const std::string& file);
Status cover_keep(const std::string& workspace, const std::string& file);
// Adds each key in order, stopping at the first failure; the keys before it stay saved.
Status tidy_keep(const std::string& workspace, const std::vector<std::string>& keys);
uint64_t ignored_count(const std::string& workspace, const std::vector<std::string>& keys);
// Removes the named lists. A file that couldn't be read is kept aside first, and its new name
// (in the workspace folder) is the answer; none when the file was read as usual.
Result<std::optional<std::string>> ignored_reset(const std::string& workspace, const std::vector<std::string>& keys);

}  // namespace kobarin
