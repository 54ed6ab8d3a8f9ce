#pragma once
// JSON helpers. `Json` keeps members in insertion order, so records are written in their
// declared order; `sorted` reorders the objects of a value assembled at run time by key.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace kobarin {

using Json = nlohmann::ordered_json;

// No text is read into a value nested deeper than this. Copying, comparing, printing and
// sorting a value walk it recursively, one stack frame per level, so a few hundred kilobytes
// of "[[[[" would otherwise overflow the stack of whoever touches the value first. Nothing
// this application writes or is sent by its own interface comes near it.
inline constexpr std::size_t kMaxJsonDepth = 512;

struct ParsedJson {
  Json value;
  // JSON pointers ("" for the top, "/customPresets/0", ...) of the objects in which a member
  // name occurred more than once. The value holds the last occurrence.
  std::vector<std::string> duplicate_keys_in;
};

// Exactly one JSON value, with nothing but JSON whitespace around it, nested at most
// kMaxJsonDepth levels (a deeper text fails before anything of its inner levels is built).
Result<ParsedJson> parse_json_tracking(std::string_view text);
// As above, and any repeated member name anywhere fails the read.
Result<Json> parse_json_strict(std::string_view text);
// The read's error for a text nested deeper than kMaxJsonDepth.
std::string json_too_deep_error();

// "{\n  \"key\": value,\n ..." with two spaces per level, UTF-8 kept, no final line end.
Result<std::string> to_pretty_json(const Json& value);
// One line, no blanks, UTF-8 kept. Invalid UTF-8 in strings is replaced, never thrown.
std::string to_compact_json(const Json& value);

// A JSON text written ahead, standing where a value is expected: a large answer (a whole
// library's records) is written straight into its text once, instead of being built as a tree,
// printed and freed node by node. It is held as a binary value of a subtype of its own, which
// no JSON text reads into; to_compact_json prints it as the text it holds. The text must be
// one compact JSON value.
Json prewritten_json(std::string_view text);
// The same, taking the bytes over without a copy.
Json prewritten_json(std::vector<std::uint8_t>&& text);
// A prewritten JSON array that also knows where each of its elements begins (the offsets of
// their first bytes, in order), so that a reader cutting it between elements needn't walk its
// texts. Without offsets (none given, or a text of 4 GiB or more) it is a plain prewritten_json.
Json prewritten_array(std::vector<std::uint8_t>&& text, const std::vector<std::uint32_t>& element_starts);
// The text such a value holds; none for any other value.
std::optional<std::string_view> prewritten_text(const Json& value);
// Where a prewritten_array's elements begin; none for any other value.
std::optional<std::vector<std::uint32_t>> prewritten_element_starts(const Json& value);
// `s`, valid UTF-8, appended to `out` as a JSON string: the bytes to_compact_json writes for it.
void append_json_string(std::string& out, std::string_view s);

// An optional value as JSON: the value, or null when there is none.
template <class T>
Json json_or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}
template <class T>
Json json_or_null(std::optional<T>&& value) {
  return value ? Json(std::move(*value)) : Json(nullptr);
}

// The value with every object's members reordered by the byte order of their names.
Json sorted(const Json& value);

// How a value is named in an error text: `string "4"`, `integer `300``, `null`, ...
std::string describe_json_value(const Json& value);

}  // namespace kobarin
