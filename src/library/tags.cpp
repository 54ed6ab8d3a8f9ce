/*
 * Reads and rewrites the colour tags in a file's tag attribute. Reading takes the raw bytes
 * through parse_tag_list to entries, which colors_of_entries turns into numbers. Writing reads the
 * entries again, swaps the colour ones in rebuild_tag_entries and stores what encode_tag_list
 * makes of them. tag_colors also keeps a small cache per thread, keyed by the raw bytes, so a
 * changed attribute simply misses it.
 */
#include "library/tags.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <plist/plist.h>

#include "platform/platform.h"

namespace kobarin {

namespace {

// plist_t is itself a void pointer, hence the unique_ptr over void; freeing the root frees its
// items too.
struct PlistFree {
  void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

bool holds_nul(std::string_view p) { return p.find('\0') != std::string_view::npos; }

// Only the name counts, case-sensitively: "Red", "Red\n6" and "Red\n2" are all colour tags, "red"
// is not.
bool is_color_tag(std::string_view entry) {
  auto name = tag_name(entry);
  return std::any_of(kTagColors.begin(), kTagColors.end(), [&](const TagColor& c) { return c.name == name; });
}

}  // namespace

Result<std::vector<std::string>> parse_tag_list(std::string_view bytes) {
  // The parser takes a 32-bit length, so a larger size would be cut short by the cast below.
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return fail("Not a tag list.");
  // The XML reader wants a terminated buffer.
  std::string copy(bytes);
  plist_t raw = nullptr;
  plist_from_memory(copy.c_str(), static_cast<uint32_t>(bytes.size()), &raw);
  // Owned before the checks, so each early return frees the tree; the items read below are
  // borrowed from it.
  PlistPtr root(raw);
  if (!raw || plist_get_node_type(raw) != PLIST_ARRAY) return fail("Not a tag list.");
  std::vector<std::string> out;
  uint32_t n = plist_array_get_size(raw);
  out.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    plist_t item = plist_array_get_item(raw, i);
    if (!item || plist_get_node_type(item) != PLIST_STRING) return fail("Not a tag list.");
    uint64_t len = 0;
    const char* s = plist_get_string_ptr(item, &len);
    out.emplace_back(s ? std::string(s, static_cast<std::size_t>(len)) : std::string{});
  }
  return out;
}

Result<std::string> encode_tag_list(const std::vector<std::string>& entries) {
  PlistPtr root(plist_new_array());
  if (!root) return fail("Couldn't build the tag list.");
  for (const auto& e : entries) {
    // plist_new_string stops at the first NUL and would store a shortened tag.
    if (e.find('\0') != std::string::npos) return fail("A tag holds a NUL character.");
    // The array takes over the new node, so only the root needs freeing.
    plist_array_append_item(root.get(), plist_new_string(e.c_str()));
  }
  char* data = nullptr;
  uint32_t len = 0;
  plist_to_bin(root.get(), &data, &len);
  if (!data) return fail("Couldn't write the tag list.");
  // A binary list can hold zero bytes, so the length decides where it ends.
  std::string out(data, len);
  plist_to_bin_free(data);
  return out;
}

std::string_view tag_name(std::string_view entry) {
  auto lf = entry.find('\n');
  return lf == std::string_view::npos ? entry : entry.substr(0, lf);
}

std::vector<uint8_t> colors_of_entries(const std::vector<std::string>& entries) {
  std::vector<uint8_t> out;
  // Walking the table rather than the entries gives table order and each colour once: "Blue\n4",
  // "Work", "Red", "Red\n6" give 6, 4.
  for (const auto& c : kTagColors) {
    bool present = std::any_of(entries.begin(), entries.end(), [&](const std::string& e) { return tag_name(e) == c.name; });
    if (present) out.push_back(c.number);
  }
  return out;
}

std::vector<std::string> rebuild_tag_entries(const std::vector<std::string>& entries,
                                             const std::vector<uint8_t>& colors) {
  // With "Work" and "Red\n6" stored and colour 4 asked for, the result is "Work", "Blue\n4".
  // Numbers outside the table add nothing, and repeated ones add a single entry.
  std::vector<std::string> out;
  for (const auto& e : entries)
    if (!is_color_tag(e)) out.push_back(e);
  for (const auto& c : kTagColors)
    if (std::find(colors.begin(), colors.end(), c.number) != colors.end())
      out.push_back(std::string(c.name) + "\n" + std::to_string(c.number));
  return out;
}

std::vector<std::string> tag_entries(const std::string& path) {
  if (holds_nul(path)) return {};
  auto bytes = platform::read_tag_attribute(path);
  // Three cases end here alike: a failed read, no attribute, and an attribute without bytes.
  if (!bytes || !*bytes || (*bytes)->empty()) return {};
  auto list = parse_tag_list(**bytes);
  if (!list) return {};
  return std::move(*list);
}

std::vector<uint8_t> tag_colors(const std::string& path) {
  if (holds_nul(path)) return {};
  auto bytes = platform::read_tag_attribute(path);
  if (!bytes || !*bytes || (*bytes)->empty()) return {};
  // A library holds a handful of distinct tag lists, each on many books: a scan parses each
  // list once per thread rather than once per book.
  struct Known {
    std::string bytes;
    std::vector<uint8_t> colors;
  };
  constexpr std::size_t kKnownLists = 16;
  // One cache per thread needs no lock.
  thread_local std::vector<Known> known;
  const std::string& list = **bytes;
  for (const Known& k : known)
    if (k.bytes == list) return k.colors;
  auto entries = parse_tag_list(list);
  // A list that doesn't parse is remembered as having no colours, so it isn't parsed again either.
  std::vector<uint8_t> colors = entries ? colors_of_entries(*entries) : std::vector<uint8_t>{};
  // The list added first goes first; a hit doesn't move its list back in the queue.
  if (known.size() == kKnownLists) known.erase(known.begin());
  known.push_back({list, colors});
  return colors;
}

Status set_tag_colors(const fs::path& path, const std::vector<uint8_t>& colors) {
  auto entries = rebuild_tag_entries(tag_entries(path), colors);
  if (holds_nul(path.native())) return fail("Bad path");
  if (entries.empty()) {
    // A file that never had tags has nothing to remove.
    (void)platform::remove_tag_attribute(path);
    return {};
  }
  auto bytes = encode_tag_list(entries);
  if (!bytes) return bytes.take_error();
  if (auto s = platform::write_tag_attribute(path, *bytes); !s)
    return fail("Couldn't tag " + path.string() + ": " + s.error());
  return {};
}

}  // namespace kobarin
