#pragma once
// Small text helpers.

#include <string>
#include <string_view>

namespace kobarin {

// Blank, tab, line feed, carriage return, form feed, vertical tab at both ends.
std::string_view trim_ascii(std::string_view s);
// Unicode White_Space at both ends (what a user sees as blank).
std::string trim_unicode(std::string_view s);
bool is_valid_utf8(std::string_view s);
// Bytes that are not UTF-8 replaced by U+FFFD, one per maximal bad sequence.
std::string utf8_lossy(std::string_view bytes);
bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
// `s` when it has at most `max_bytes` bytes; else its longest prefix within them that ends at
// a character boundary, followed by `mark`.
std::string cut_utf8(std::string_view s, std::size_t max_bytes, std::string_view mark);

}  // namespace kobarin
