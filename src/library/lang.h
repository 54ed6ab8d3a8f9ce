#pragma once
// Language tags in book names ("[JP]", "[EN (AI)]", ...) and the Unicode text rules they need.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kobarin {

// Full Unicode case mapping, independent of the user's locale (ß upper-cases to SS).
// Bytes that are not UTF-8 become U+FFFD.
std::string to_lower_full(std::string_view text);
std::string to_upper_full(std::string_view text);

// The pieces between runs of Unicode White_Space, none of them empty.
std::vector<std::string_view> split_white_space(std::string_view text);

// The name under which the engine writes a library book's AI translation: "[JP]" (else
// "[CN]") becomes "[EN (AI)]", or the tag is appended; always ends in ".cbz".
std::string translated_name(std::string_view file_name);
// The same name written into `out`, whose buffer a loop over many books can then reuse.
void translated_name_into(std::string_view file_name, std::string& out);

struct SplitLang {
  std::string name;                 // every language tag removed, blanks collapsed
  std::optional<std::string> tag;   // the first tag as written ("[Jp]")
};
SplitLang split_lang(std::string_view name);

// A library book's language for the library view: a tag anywhere in the name (any letter
// case; JP, CN, KR, TH, EN tried in that order), else the two-letter ComicInfo LanguageISO.
std::optional<std::string> book_language(std::string_view file_name, std::optional<std::string_view> iso);

}  // namespace kobarin
