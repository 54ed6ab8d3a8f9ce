#pragma once
// The library scan: the `.cbz` books of a workspace's `library` and `translated` folders as
// the records the interface draws every view from.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/fs.h"
#include "core/json.h"
#include "core/result.h"
#include "library/summaries.h"

namespace kobarin {

// One `.cbz` entry of a folder listing.
struct CbzFile {
  std::string name;
  uint64_t mtime = 0;  // whole seconds since the epoch; 0 when unknown or earlier
  // The folder joined with the name. Plain text: a scan holds thousands of these, and a path
  // object keeps each of its components besides.
  std::string path;
  uint64_t size = 0;   // bytes; 0 when the entry's metadata can't be read
  // Its own metadata was read and it is no link, so it exists as listed.
  bool plain = false;
  // The folder, open while a scan reads it: the metadata is read relative to it, by name,
  // rather than by walking the whole path for every book. -1 when not held.
  int folder_fd = -1;
};

// The name ends in ".cbz" (any ASCII case) after a non-empty stem.
bool has_cbz_extension(std::string_view name);

// The `.cbz` entries of one folder in the system's order, hidden names and names that are
// not UTF-8 left out; links are described, not followed. Empty when the folder can't be read.
std::vector<CbzFile> cbz_files(const fs::path& folder);
// The same listing in two steps, so that a scan can describe its books on several threads:
// the names and paths (size and time 0), then one entry's own metadata.
std::vector<CbzFile> cbz_names(const fs::path& folder);
void describe_cbz_file(CbzFile& file);

struct BookInfo {
  std::string file;                       // the book key
  uint64_t pages = 0;
  uint64_t added = 0;                     // modification time
  uint64_t size = 0;
  std::optional<std::string> lang;        // "JP", "CN", "KR", "TH", "EN"
  std::optional<std::string> translated;  // a library book's translation in `translated`
  bool out = false;                       // a book of `translated`
  std::optional<std::string> source;      // a translation's library book
  std::vector<uint8_t> tags;              // colour numbers
  BookMeta meta;                          // written flattened into the record
};
Json book_info_json(const BookInfo& book);
Json book_info_json(BookInfo&& book);  // moves the texts into the record
// The records as one compact JSON array, written straight into the text: the bytes that
// to_compact_json gives for the array of their book_info_json.
std::string library_json(const std::vector<BookInfo>& books);

// Called with (books finished, books in all) before every 20th book.
using LibraryProgressFn = std::function<void(uint64_t done, uint64_t total)>;

// Never fails: a missing `library` gives no books, an unreadable book is listed with 0 pages.
std::vector<BookInfo> read_library(const std::string& workspace, const LibraryProgressFn& progress);
// The same scan with its records written straight into their answer: library_json of what
// read_library gives, without the records in between, as a prewritten_array value (which also
// knows where each record begins).
Json read_library_json(const std::string& workspace, const LibraryProgressFn& progress);
// When read_library_json hands the records out while the scan goes on: each time the records
// not yet handed out pass `bytes`; or, checked as each record is written, when they are at
// least `least_bytes` and the first of them was written `wait` ago, so that a slow stretch of
// the scan still reaches the caller soon (the largest wait: by size alone).
struct LibraryPieces {
  std::size_t bytes;
  std::chrono::microseconds wait = std::chrono::microseconds::max();
  std::size_t least_bytes = 0;
};
// The same, handing the records out to `piece`, each time one JSON array. Answers the records
// after the last piece; the pieces' records and then those are read_library_json's, in order.
Json read_library_json(const std::string& workspace, const LibraryProgressFn& progress,
                       const std::function<void(std::string)>& piece, const LibraryPieces& pieces);

// The sorted `.cbz` names of `library`, hidden ones included. Empty when `library` doesn't
// exist; the system's error when it can't be listed.
Result<std::vector<std::string>> list_library_files(const std::string& workspace);

}  // namespace kobarin
