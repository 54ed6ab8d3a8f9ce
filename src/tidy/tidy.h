#pragma once
// Tidy Names: names in a library that don't agree with each other. One creator written in
// several ways, a circle named with its artist in some works and without it in others,
// gallery tags left in names, stray spaces and lower-case language tags. Reads names (and,
// for creator groups only, the books' ComicInfo titles); changes nothing.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace kobarin::tidy {

struct Form {
  std::string text;        // a creator spelling, whitespace collapsed
  uint64_t works = 0;      // the group's works that use it
  uint64_t galleries = 0;  // the group's works whose gallery title writes the creator this way
};

struct Work {
  std::string file;                   // the first library book of the work in byte order
  std::string name;                   // its stem, tags included
  std::string artist;                 // `name` before its first " - ", as written
  std::vector<std::string> editions;  // one label per book, library books first
  std::string suggested;              // the fixed name, fix groups only
  std::string key;                    // the work key; "leftover:"/"spacing:" + it in fix groups
  std::vector<std::string> files;     // its library books, as found; never sent
};

struct Group {
  std::string id;
  std::string kind;  // "spelling", "missing", "leftover", "spacing"
  std::string title;
  std::vector<Form> forms;
  std::vector<Work> works;
};

Json to_json(const Form& form);
Json to_json(const Work& work);
Json to_json(const Group& group);

// Words split at runs of Unicode whitespace, joined by one space.
std::string collapse(std::string_view text);
// The letters and digits, case-folded and NFKC-normalised: "Circle.A (Artist B)" ->
// "circleaartistb", "ＡＢＣ・作者" -> "abc作者". Empty for a text without any; such a creator
// is in no group.
std::string creator_key(std::string_view text);
// collapse(), then the first lower-case (any case) language tag of each kind in capitals.
std::string tidy_spacing(std::string_view text);
// "JP", "EN AI", ..., or "—" for a book without a tag.
std::string edition_label(const std::optional<std::string>& tag);

// The groups for an expanded workspace path. Never fails: unreadable folders, books and
// saved lists count as empty.
std::vector<Group> scan(const std::string& workspace);

// The same over names already listed: the library's and translated's file names (the latter
// in listing order), the saved `nameOk` set, and the gallery title of a library book by file
// name (none when it can't be read).
using TitleReader = std::function<std::optional<std::string>(const std::string& file)>;
std::vector<Group> scan_names(std::vector<std::string> library, const std::vector<std::string>& translated,
                              const std::set<std::string>& kept, const TitleReader& title);

}  // namespace kobarin::tidy

namespace kobarin {
// The command: expands a leading "~" first.
Result<std::vector<tidy::Group>> tidy_scan(const std::string& workspace);
}  // namespace kobarin
