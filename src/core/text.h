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
// The character `cp` appended to `out` as UTF-8; a value that is no character (a surrogate, or
// past U+10FFFF) as U+FFFD.
void append_utf8(std::string& out, char32_t cp);
// Bytes that are not UTF-8 replaced by U+FFFD, one per maximal bad sequence.
std::string utf8_lossy(std::string_view bytes);
bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
// Every `from` in `s` replaced by `to`, left to right, never rescanning what was put in.
void replace_all(std::string& s, std::string_view from, std::string_view to);
// Every byte but the unreserved ones (A–Z a–z 0–9 - . _ ~) and '/' as %XX: a path as a URI
// path, which needs no quoting anywhere.
std::string percent_encode_path(std::string_view path);
// `s` when it has at most `max_bytes` bytes; else its longest prefix within them that ends at
// a character boundary, followed by `mark`.
std::string cut_utf8(std::string_view s, std::size_t max_bytes, std::string_view mark);

}  // namespace kobarin
