/*
 * Converts summaries and their metadata to and from JSON, and writes the index of all books as
 * text. Single values go through a Json tree and are checked member by member on the way back, the
 * first fault ending the conversion with a message. The index text is instead appended row by row
 * to one string, with the metadata of each row made first and then pasted in. CompactIndexReader
 * expects exactly the member order and spacing produced here, so the two have to change together.
 */
#include <charconv>

#include "core/text.h"
#include "library/summaries.h"

namespace kobarin {
namespace {

// One item that isn't text fails the whole list; nothing is returned in part.
Result<std::vector<std::string>> string_list(const Json& value, const char* key) {
  if (!value.is_array()) return fail(std::string("\"") + key + "\" is not a list");
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_string()) return fail(std::string("\"") + key + "\" holds a value that is not text");
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

// Empty lists are left out, but the gallery is written even when empty, because
// book_meta_from_json refuses an object without it.
void write_book_meta(Json& into, const BookMeta& meta) {
  if (!meta.parodies.empty()) into["parodies"] = meta.parodies;
  if (!meta.characters.empty()) into["characters"] = meta.characters;
  if (!meta.groups.empty()) into["groups"] = meta.groups;
  if (!meta.writers.empty()) into["writers"] = meta.writers;
  into["gallery"] = meta.gallery;
}

Json book_meta_json(const BookMeta& meta) {
  Json out = Json::object();
  write_book_meta(out, meta);
  return out;
}

// A missing list reads as empty and unknown members are ignored, while a missing gallery is an
// error.
Result<BookMeta> book_meta_from_json(const Json& value) {
  if (!value.is_object()) return fail("the metadata is not an object");
  BookMeta meta;
  std::pair<const char*, std::vector<std::string>*> lists[] = {
      {"parodies", &meta.parodies}, {"characters", &meta.characters}, {"groups", &meta.groups},
      {"writers", &meta.writers}};
  for (auto [key, target] : lists) {
    auto it = value.find(key);
    if (it == value.end()) continue;
    auto list = string_list(*it, key);
    if (!list) return list.take_error();
    *target = std::move(*list);
  }
  auto gallery = value.find("gallery");
  if (gallery == value.end()) return fail("missing field \"gallery\"");
  if (!gallery->is_string()) return fail("\"gallery\" is not text");
  meta.gallery = gallery->get<std::string>();
  return meta;
}

Json summary_json(const Summary& summary) {
  Json out = Json::object();
  out["pages"] = static_cast<uint64_t>(summary.pages);
  out["iso"] = json_or_null(summary.iso);
  out["meta"] = book_meta_json(summary.meta);
  return out;
}

// Takes an object or the positional list [pages, iso, meta], in which the later values may be
// absent: [12,"en"] gives 12 pages, iso "en" and empty metadata. A null iso counts as none, but a
// null meta is an error, since book_meta_from_json wants an object.
Result<Summary> summary_from_json(const Json& value) {
  const Json* pages = nullptr;
  const Json* iso = nullptr;
  const Json* meta = nullptr;
  if (value.is_object()) {
    auto p = value.find("pages");
    if (p == value.end()) return fail("missing field \"pages\"");
    pages = &*p;
    if (auto i = value.find("iso"); i != value.end()) iso = &*i;
    if (auto m = value.find("meta"); m != value.end()) meta = &*m;
  } else if (value.is_array()) {
    if (value.empty() || value.size() > 3) return fail("a summary list holds one to three values");
    pages = &value[0];
    if (value.size() > 1) iso = &value[1];
    if (value.size() > 2) meta = &value[2];
  } else {
    return fail("the summary is neither an object nor a list");
  }
  Summary out;
  // Negative numbers and fractions are refused here: neither -1 nor 12.0 is stored by the parser
  // as an unsigned number.
  if (!pages->is_number_unsigned()) return fail("\"pages\" is not a count");
  out.pages = pages->get<std::size_t>();
  if (iso && !iso->is_null()) {
    if (!iso->is_string()) return fail("\"iso\" is not text");
    out.iso = iso->get<std::string>();
  }
  if (meta) {
    auto m = book_meta_from_json(*meta);
    if (!m) return m.take_error();
    out.meta = std::move(*m);
  }
  return out;
}

// The path is hashed by its characters, so views of equal text at different addresses find the
// same entry. Each step mixes in the hash so far, which makes the order of size and mtime count.
std::size_t SummaryKeyHash::operator()(const SummaryKeyView& key) const {
  std::size_t h = std::hash<std::string_view>{}(key.path);
  h ^= std::hash<uint64_t>{}(key.size) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  h ^= std::hash<uint64_t>{}(key.mtime) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return h;
}

namespace {

// The index is written by hand rather than through a JSON tree: for a large library the tree's
// allocations cost more than every other part of the save together. The bytes are the compact
// JSON that summary_json gives.
void put_list(std::string& out, const char* key, const std::vector<std::string>& items) {
  if (items.empty()) return;
  out += '"';
  out += key;
  out += "\":[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    append_json_string(out, items[i]);
  }
  // The trailing comma is valid only because append_book_meta always puts the gallery after the
  // lists.
  out += "],";
}

}  // namespace

// Appends the members without their braces, which put_row adds: a group "A" and gallery "7" give
// "groups":["A"],"gallery":"7". StoredSummary keeps this same text and decodes it with
// book_meta_from_members, which accepts no other order of members.
void append_book_meta(std::string& out, const BookMeta& meta) {
  put_list(out, "parodies", meta.parodies);
  put_list(out, "characters", meta.characters);
  put_list(out, "groups", meta.groups);
  put_list(out, "writers", meta.writers);
  out += "\"gallery\":";
  append_json_string(out, meta.gallery);
}

namespace {

// [path,size,mtime,{"pages":…,"iso":…,"meta":{…}}], the texts given as JSON already.
void put_row(std::string& out, std::string_view path, uint64_t size, uint64_t mtime, std::size_t pages,
             std::optional<std::string_view> iso, std::string_view meta_members) {
  out += '[';
  append_json_string(out, path);
  // The largest 64-bit number has 20 digits, so the conversion can't run out of room.
  char digits[24];
  auto number = [&](uint64_t n) {
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
    (void)ec;
    out.append(digits, end);
  };
  out += ',';
  number(size);
  out += ',';
  number(mtime);
  out += ",{\"pages\":";
  number(pages);
  out += ",\"iso\":";
  if (iso) append_json_string(out, *iso);
  else out += "null";
  out += ",\"meta\":{";
  // Pasted in unchecked: the caller must pass members that are already escaped JSON.
  out += meta_members;
  out += "}}]";
}

}  // namespace

// One invalid text fails the whole index, so a caller never gets a text with rows missing.
Result<std::string> summary_index_text(const SummaryMap& map) {
  std::string out;
  out.reserve(map.size() * 160 + 2);
  out += '[';
  std::string members;
  for (const auto& [key, summary] : map) {
    if (!is_valid_utf8(key.path)) return fail("a book path is not valid UTF-8");
    // Texts read from archives are checked UTF-8 already, but a cache entry may come from
    // anywhere in the process; nothing invalid reaches the file.
    if (summary.iso && !is_valid_utf8(*summary.iso)) return fail("a language code is not valid UTF-8");
    for (const auto* list : {&summary.meta.parodies, &summary.meta.characters, &summary.meta.groups,
                             &summary.meta.writers})
      for (const auto& item : *list)
        if (!is_valid_utf8(item)) return fail("a metadata text is not valid UTF-8");
    if (!is_valid_utf8(summary.meta.gallery)) return fail("a gallery id is not valid UTF-8");
    // The opening bracket is already in place, so a length above 1 means that a row has been
    // written.
    if (out.size() > 1) out += ',';
    members.clear();
    append_book_meta(members, summary.meta);
    put_row(out, key.path, key.size, key.mtime, summary.pages,
            summary.iso ? std::optional<std::string_view>(*summary.iso) : std::nullopt, members);
  }
  out += ']';
  return out;
}

// Writes the same form from stored entries, pasting their metadata as it stands instead of
// decoding and escaping it again. The utf8 flag of an entry replaces the text-by-text checks of
// the other overload.
Result<std::string> summary_index_text(const StoredSummaryMap& map) {
  std::string out;
  // The rows are about as long as they were in the file they came from.
  std::size_t bytes = 2;
  // The 64 allows for numbers, iso and punctuation; it only sizes the reservation, so a longer row
  // costs a reallocation and nothing else.
  for (const auto& [key, entry] : map) bytes += key.path.size() + entry->meta_members().size() + 64;
  out.reserve(bytes);
  out += '[';
  for (const auto& [key, entry] : map) {
    if (!entry->utf8()) return fail("a book's texts are not valid UTF-8");
    if (out.size() > 1) out += ',';
    put_row(out, key.path, key.size, key.mtime, entry->pages(), entry->iso(), entry->meta_members());
  }
  out += ']';
  return out;
}

}  // namespace kobarin
