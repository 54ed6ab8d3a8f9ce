#pragma once
// Cover thumbnails: a small JPEG of each book's first page, made once per (path, size,
// modification time) and kept in the `thumbs` folder of the workspace's system folder.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/fs.h"

namespace kobarin {

// The JPEG thumbnail of the book's first page, made and stored when missing; none when it
// can't be had (no book, no page, a page the image library rejects). Never says why.
// Safe to call from many threads at once.
std::optional<std::string> cover_thumb(const std::string& book);

// One attempt at a cover, with what a caller that falls back to the first page needs so that
// it never decodes that page a second time.
struct CoverAttempt {
  std::optional<std::string> thumb;  // the JPEG thumbnail
  enum class Page {
    Unread,   // the attempt ended before the first page was read (no book, no archive, no page)
    Read,     // the first page was read but no thumbnail made of it: `page_name`, `page_bytes`
    Damaged,  // the first page can't be read or decompressed, or is a picture too large to decode
  } page = Page::Unread;
  std::string page_name;
  std::string page_bytes;
  bool unopened = false;  // the book is there but doesn't open as an archive
};
CoverAttempt try_cover_thumb(const std::string& book);

inline constexpr int kThumbMaxSide = 360;
inline constexpr int kThumbQuality = 80;

// The modification time as the file system reports it: whole seconds and nanoseconds.
struct FileTime {
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
};
// The thumbnail's file stem: SipHash-1-3 (keys 0) of the path, the size and the time, as 16
// lower-case hex digits.
std::string thumb_key(std::string_view path, uint64_t size, std::optional<FileTime> mtime);
// The thumbnail folder of a book's workspace (two folders above the book); none when the
// path has no such folder.
std::optional<fs::path> thumbs_dir_for(std::string_view book);
// Nanoseconds since the Unix epoch in decimal, strictly increasing within the process so
// that concurrent makers never share a transient file name; none before the epoch.
std::optional<std::string> thumb_stamp();

// SipHash with c compression and d finalisation rounds over a stream of bytes.
class SipHasher {
 public:
  SipHasher(uint64_t k0, uint64_t k1, int c_rounds, int d_rounds);
  void write(std::string_view bytes);
  void write_u64(uint64_t v);
  void write_u32(uint32_t v);
  uint64_t finish() const;

 private:
  void compress(uint64_t m);
  uint64_t v0_, v1_, v2_, v3_;
  uint64_t tail_ = 0;
  int ntail_ = 0;
  uint64_t length_ = 0;
  int c_, d_;
};

}  // namespace kobarin
