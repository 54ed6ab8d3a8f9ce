#pragma once
// Finder colour tags, kept on each book file in its tag attribute (a property list whose root
// is an array of texts). Only the seven colours are managed; any other tag stays as it is.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs.h"
#include "core/result.h"

namespace kobarin {

struct TagColor {
  std::string_view name;
  uint8_t number;  // Finder's label number
};

// The order in which colours are reported and written.
inline constexpr std::array<TagColor, 7> kTagColors{{
    {"Red", 6},
    {"Orange", 7},
    {"Yellow", 5},
    {"Green", 2},
    {"Blue", 4},
    {"Purple", 3},
    {"Gray", 1},
}};

// Property-list bytes (binary or XML) holding an array of texts; an error for any other shape.
Result<std::vector<std::string>> parse_tag_list(std::string_view bytes);
// The texts as a binary property list.
Result<std::string> encode_tag_list(const std::vector<std::string>& entries);

// A tag's name: its text up to the first line feed.
std::string_view tag_name(std::string_view entry);
// The colour numbers of the colour tags among `entries`, in colour-table order.
std::vector<uint8_t> colors_of_entries(const std::vector<std::string>& entries);
// The entries that aren't colour tags, in their order, then "Name\nNumber" for each colour of
// the table that occurs in `colors`, in table order.
std::vector<std::string> rebuild_tag_entries(const std::vector<std::string>& entries,
                                             const std::vector<uint8_t>& colors);

// The file's tags as stored; empty when the attribute is missing, empty or unreadable.
std::vector<std::string> tag_entries(const std::string& path);
// The file's colours, in colour-table order.
std::vector<uint8_t> tag_colors(const std::string& path);
// Makes the file's colour tags exactly `colors`, keeping its other tags.
Status set_tag_colors(const fs::path& path, const std::vector<uint8_t>& colors);

// Turns `color` on or off for each book (by book key) in order, stopping at the first error.
Status set_tag(const std::string& workspace, const std::vector<std::string>& files, uint8_t color, bool on);
// Gives the book `to` exactly the colours of `from` (when `from` has any), keeping its other tags.
Status copy_tags(const std::string& workspace, const std::string& from, const std::string& to);

}  // namespace kobarin
