#pragma once
// What the library needs of one archive (page count, language, ComicInfo fields), and the
// process-wide cache of it that lets an unchanged library be listed without opening a book.
// The cache is stored between runs in "library-index.json" of the system folder.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/fs.h"
#include "core/json.h"
#include "core/result.h"

namespace kobarin {

inline constexpr const char* kSummaryIndexName = "library-index.json";

struct BookMeta {
  std::vector<std::string> parodies;    // ComicInfo Series
  std::vector<std::string> characters;  // Characters
  std::vector<std::string> groups;      // Groups
  std::vector<std::string> writers;     // Writer
  std::string gallery;                  // GalleryId, "" when absent
  bool operator==(const BookMeta&) const = default;
};

struct Summary {
  std::size_t pages = 0;
  std::optional<std::string> iso;  // LanguageISO, lower-cased; none when the tag is absent
  BookMeta meta;
  bool operator==(const Summary&) const = default;
};

// Lists are written only when not empty; "gallery" always.
void write_book_meta(Json& into, const BookMeta& meta);
Json book_meta_json(const BookMeta& meta);
// The same members as compact JSON text appended to `out` (no braces, no comma after the last),
// for answers and files written by hand. The texts must be valid UTF-8.
void append_book_meta(std::string& out, const BookMeta& meta);
// A missing list is empty; a missing "gallery" or a value of the wrong type is an error.
Result<BookMeta> book_meta_from_json(const Json& value);

// {"pages":…,"iso":…|null,"meta":{…}}
Json summary_json(const Summary& summary);
// The object form ("pages" required, "iso" and "meta" optional) or [pages, iso, meta].
Result<Summary> summary_from_json(const Json& value);

// The summary of ComicInfo text already read ("" when the book has none).
Summary summary_from_comic_info(std::size_t pages, std::string_view xml);
// Opens the archive. Never fails: a book that can't be read has 0 pages and empty metadata.
Summary cbz_summary(const fs::path& path);
// The same, or none when the file couldn't be read at all (gone, or its folder unmounted):
// a failed open is not a damaged book.
std::optional<Summary> cbz_summary_read(const fs::path& path);

struct SummaryKey {
  std::string path;
  uint64_t size = 0;
  uint64_t mtime = 0;
  bool operator==(const SummaryKey&) const = default;
};
// A key whose path lives elsewhere: a lookup with it copies no path.
struct SummaryKeyView {
  std::string_view path;
  uint64_t size = 0;
  uint64_t mtime = 0;
};
struct SummaryKeyHash {
  using is_transparent = void;
  std::size_t operator()(const SummaryKey& key) const { return (*this)(SummaryKeyView{key.path, key.size, key.mtime}); }
  std::size_t operator()(const SummaryKeyView& key) const;
};
struct SummaryKeyEqual {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return a.size == b.size && a.mtime == b.mtime && std::string_view(a.path) == std::string_view(b.path);
  }
};
using SummaryMap = std::unordered_map<SummaryKey, Summary, SummaryKeyHash, SummaryKeyEqual>;

// The index file's content: a compact array of [path, size, mtime, summary] rows.
// Anything malformed anywhere makes the whole file count as empty (none).
std::optional<SummaryMap> parse_summary_index(std::string_view text);
// Fails on a path that is not UTF-8.
Result<std::string> summary_index_text(const SummaryMap& map);

// The members append_book_meta writes, read back; none for any other text.
std::optional<BookMeta> book_meta_from_members(std::string_view members);

// A summary as the cache keeps it: its texts as JSON, the metadata as the members that
// append_book_meta writes, so that a warm scan copies a book's metadata into its answer as it
// stands instead of building it and printing it again. An entry read from the index file
// borrows its texts from the file's text; one computed in this process holds its own copy.
class StoredSummary {
 public:
  // Borrowed texts, which must outlive the entry; `meta` holds what append_book_meta writes.
  StoredSummary(std::string_view path, std::size_t pages, std::optional<std::string_view> iso, std::string_view meta);
  // A copy of what the summary holds.
  StoredSummary(std::string_view path, const Summary& summary);
  StoredSummary(const StoredSummary&) = delete;
  StoredSummary& operator=(const StoredSummary&) = delete;

  std::string_view path() const { return path_; }
  std::size_t pages() const { return pages_; }
  std::optional<std::string_view> iso() const {
    return has_iso_ ? std::optional<std::string_view>(iso_) : std::nullopt;
  }
  std::string_view meta_members() const { return meta_; }
  // False when a text of the summary was not UTF-8: the members then hold replacement
  // characters in its place, and the entry never reaches the index file.
  bool utf8() const { return utf8_; }
  Summary summary() const;

 private:
  std::unique_ptr<char[]> own_;
  std::string_view path_, iso_, meta_;
  std::size_t pages_ = 0;
  bool has_iso_ = false;
  bool utf8_ = true;
};

// Entries are shared and never changed once stored, so a lookup takes its entry out of the
// lock without copying it, and scans on several threads don't queue behind each other. Each
// key borrows the path of its own entry.
using StoredSummaryMap =
    std::unordered_map<SummaryKeyView, std::shared_ptr<const StoredSummary>, SummaryKeyHash, SummaryKeyEqual>;
// Puts `entry` under (its path, size, mtime), in place of any entry of that key.
void store_summary(StoredSummaryMap& map, uint64_t size, uint64_t mtime, std::shared_ptr<const StoredSummary> entry);
// parse_summary_index into the form the cache keeps, the entries borrowing from `text`.
std::optional<StoredSummaryMap> parse_stored_summary_index(std::string text);
// Fails on an entry that is not UTF-8.
Result<std::string> summary_index_text(const StoredSummaryMap& map);

struct SummaryCache {
  // Shared for one lookup, so that a scan's reading threads don't queue behind each other on
  // a warm library; exclusive for one insertion or one save. Never held while a book is read.
  std::shared_mutex mutex;
  StoredSummaryMap map;
  // The index file the map was loaded from (empty before any was): the cache holds one
  // system folder's books at a time, and a switch of workspace loads the other's index.
  fs::path index;
};

// The one cache of the process, created at most once by its first user and kept to the end.
class SummariesCell {
 public:
  // Null until the cache exists.
  SummaryCache* get() const { return cache_.load(std::memory_order_acquire); }
  // The cache, created now with `initial` (called once, by the creating thread) if it doesn't exist.
  SummaryCache& get_or_create(const std::function<StoredSummaryMap()>& initial);

 private:
  std::once_flag once_;
  std::atomic<SummaryCache*> cache_{nullptr};
};

extern SummariesCell SUMMARIES;
// Set after every insertion; swapped back to false by the saver.
extern std::atomic<bool> SUMMARIES_CHANGED;

// Creates the cache from the index file when no cache exists yet in this process, and loads
// it from `index_file` in place of another system folder's index.
void load_summaries(const fs::path& index_file);
// When the cache changed since the last save: drops the entries whose file is gone and
// replaces the index file atomically. Failures are silent; the old file then stays.
// `known_to_exist` may vouch for paths the caller has just seen, which are then not asked again.
void save_summaries(const fs::path& index_file,
                    const std::function<bool(std::string_view)>& known_to_exist = {});

// The summary under (path, size, mtime), computed from the archive when the cache has none.
// The lock is not held while the archive is read. Never fails.
Summary cbz_summary_cached(const fs::path& path, uint64_t size, uint64_t mtime);
// The same summary as the cache holds it, shared rather than copied. Never null.
std::shared_ptr<const StoredSummary> cbz_summary_stored(const std::string& path, uint64_t size, uint64_t mtime);

// Testing hook: counts every archive opened to compute a summary in this process.
uint64_t summaries_computed();

}  // namespace kobarin
