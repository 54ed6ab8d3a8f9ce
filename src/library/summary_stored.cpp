/*
 * Keeps a book's summary as three pieces of text, with the metadata left as JSON members until
 * summary() decodes it. An entry either borrows those texts or owns one block holding copies of
 * them. store_summary files entries under keys that borrow the entry's own path.
 */
#include <cstring>

#include "core/text.h"
#include "library/summaries.h"

namespace kobarin {

namespace {

bool meta_is_utf8(const BookMeta& meta) {
  for (const auto* list : {&meta.parodies, &meta.characters, &meta.groups, &meta.writers})
    for (const auto& item : *list)
      if (!is_valid_utf8(item)) return false;
  return is_valid_utf8(meta.gallery);
}

}  // namespace

// Copies nothing: the texts must outlive the entry, and meta must have the form append_book_meta
// writes.
StoredSummary::StoredSummary(std::string_view path, std::size_t pages, std::optional<std::string_view> iso,
                             std::string_view meta)
    : path_(path), iso_(iso.value_or(std::string_view())), meta_(meta), pages_(pages), has_iso_(iso.has_value()) {}

StoredSummary::StoredSummary(std::string_view path, const Summary& summary)
    : pages_(summary.pages), has_iso_(summary.iso.has_value()) {
  std::string iso = summary.iso.value_or(std::string());
  std::string members;
  if (meta_is_utf8(summary.meta)) {
    append_book_meta(members, summary.meta);
  } else {
    // The tree's writer replaces what isn't UTF-8, as any answer carrying these texts would.
    members = to_compact_json(book_meta_json(summary.meta));
    // Drops the outer braces, so {"gallery":"7"} is kept as "gallery":"7".
    members = members.substr(1, members.size() - 2);
    utf8_ = false;
  }
  utf8_ = utf8_ && is_valid_utf8(path) && is_valid_utf8(iso);
  // One allocation for the three texts.
  own_ = std::make_unique<char[]>(path.size() + iso.size() + members.size() + 1);
  char* at = own_.get();
  auto keep = [&at](std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    std::string_view kept(at, text.size());
    at += text.size();
    return kept;
  };
  path_ = keep(path);
  iso_ = keep(iso);
  meta_ = keep(members);
}

Summary StoredSummary::summary() const {
  Summary out;
  out.pages = pages_;
  if (has_iso_) out.iso = std::string(iso_);
  // Members that can't be decoded leave the metadata empty; pages and iso are still returned.
  if (auto meta = book_meta_from_members(meta_)) out.meta = std::move(*meta);
  return out;
}

void store_summary(StoredSummaryMap& map, uint64_t size, uint64_t mtime, std::shared_ptr<const StoredSummary> entry) {
  SummaryKeyView key{entry->path(), size, mtime};
  auto [it, fresh] = map.try_emplace(key, entry);
  if (fresh) return;
  // The key in place borrows the path of the entry it names: it goes with that entry.
  map.erase(it);
  // try_emplace received a copy of the pointer, so the entry and the path that key borrows are
  // still alive here.
  map.emplace(key, std::move(entry));
}

}  // namespace kobarin
