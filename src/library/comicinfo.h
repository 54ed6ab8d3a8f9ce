#pragma once
// The ComicInfo.xml metadata of a book, read with a deliberately small text scan: the files
// in the wild are written by many tools, and only a handful of plain elements matter.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs.h"
#include "core/json.h"
#include "zip/zip.h"

namespace kobarin {

// Never more than this much of ComicInfo.xml is read, however large the entry says it is.
inline constexpr std::size_t kComicInfoLimit = 65536;

// The beginning of the book's top-level "ComicInfo.xml" (exact name) as UTF-8 text: see
// comic_info_text.
std::optional<std::string> comic_info(const fs::path& path);
std::optional<std::string> comic_info(const zip::Archive& archive);
// The entry's first bytes as UTF-8 text: UTF-8 as it stands, UTF-16 (with a byte-order mark,
// or beginning with "<") converted; none when they are not valid text. `cut` says the limit
// ended them, and then a character cut in two at the end is dropped.
std::optional<std::string> comic_info_text(std::string bytes, bool cut);

// The text of the first element `tag` that has content (<tag>, <tag attr="…">; not <tag/>),
// up to the next markup that is neither a comment nor a CDATA section: trimmed, the five XML
// entities and character references decoded once, CDATA taken as it stands. Comments and
// CDATA sections hide what they hold. Lenient: a file need not be well-formed.
std::optional<std::string> xml_tag(std::string_view xml, std::string_view tag);

// A list field: the text split at ",", pieces trimmed, empty pieces dropped.
std::vector<std::string> comic_list(std::string_view text);

// A book's description for the renaming prompts: "file" (when asked) and the ComicInfo
// Title, Groups, Writer, LanguageISO and Translated that are set and not "Unknown".
// Keys in byte order.
Json book_info(const fs::path& path, bool with_file_name);

}  // namespace kobarin
