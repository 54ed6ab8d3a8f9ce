#pragma once
// ZIP archives: a central-directory reader with random access to single entries, and a small
// writer. The reader never trusts a declared size for an allocation.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs.h"
#include "core/result.h"

namespace kobarin::zip {

struct Entry {
  std::string name;               // as stored (bytes), a leading "./" dropped
  uint16_t method = 0;            // 0 stored, 8 deflate, 9 deflate64, 12 bzip2, 14 lzma, 93 zstd, 95 xz
  uint16_t flags = 0;             // general purpose bit flags
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint64_t local_header_offset = 0;
  uint16_t mod_time = 0;          // MS-DOS time and date
  uint16_t mod_date = 0;
  uint32_t external_attributes = 0;

  bool is_dir() const { return !name.empty() && name.back() == '/'; }
  bool encrypted() const { return (flags & 1) != 0; }
};

// The largest entry the reader will inflate into memory by default.
inline constexpr uint64_t kDefaultMaxEntrySize = 512ull << 20;

class Archive {
 public:
  // Opens the file and reads its central directory (ZIP64 included). Nothing is decompressed.
  static Result<Archive> open(const fs::path& path);

  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;
  ~Archive();

  const std::vector<Entry>& entries() const;
  // The first entry whose stored name is exactly `name`.
  const Entry* find(std::string_view name) const;

  // The whole decompressed content, CRC checked. Fails cleanly on an encrypted, damaged or
  // unsupported entry, and when the entry declares more than `max_size`. Decoding never goes
  // past the declared size: an entry that holds more is damaged, and costs no more than that.
  Result<std::string> read(const Entry& entry, uint64_t max_size = kDefaultMaxEntrySize) const;
  // At most the first `limit` decompressed bytes (no CRC check unless the whole entry fits;
  // past its declared size an entry is damaged here too).
  Result<std::string> read_prefix(const Entry& entry, std::size_t limit) const;

  // For a stored (method 0), unencrypted entry: where its bytes lie in the file, so they can be
  // served without decompressing or copying.
  struct Span {
    uint64_t offset;
    uint64_t length;
  };
  Result<Span> stored_span(const Entry& entry) const;
  // The open file descriptor (read-only), for the span above.
  int fd() const;

  // The reader's state; opaque outside the reader's own files.
  struct Impl;

 private:
  explicit Archive(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// MS-DOS time and date of a moment given in Unix seconds, taken as UTC (clamped to 1980..2107).
struct DosTime {
  uint16_t time = 0;
  uint16_t date = 0x21;
};
DosTime dos_time(int64_t unix_seconds);

// A small writer: stored and Deflate entries, ZIP64 when needed.
class Writer {
 public:
  enum class Method { Stored, Deflate };
  struct Options {
    Method method = Method::Deflate;
    int level = 6;                       // Deflate level
    uint16_t mod_time = 0, mod_date = 0x21;  // MS-DOS time and date (default 1980-01-01)
    // The same moment in Unix seconds, written as the extended timestamp ("UT", as Info-ZIP
    // writes it): the DOS fields name no time zone, and readers take this one instead. Left
    // out when unset or beyond its 32-bit range.
    std::optional<int64_t> unix_time;
    uint32_t unix_mode = 0644;           // stored in the external attributes (regular file added)
    // Without it an entry of 4 GiB or more is refused; with it the entry carries ZIP64 sizes
    // (even small ones) and the archive gets the ZIP64 end records.
    bool large_file = false;
  };
  // An entry whose bytes are already compressed (any method id), written as given; the
  // times, mode and large_file of `options` apply, its method and level do not.
  struct RawEntry {
    uint16_t method = 0;
    uint16_t flags = 0;                  // general purpose bits, beside the UTF-8 one
    uint32_t crc32 = 0;
    uint64_t uncompressed_size = 0;
    std::string_view compressed;
  };

  // Replace truncates an existing file; New fails when anything of that name exists (so a
  // book that appeared meanwhile is never overwritten).
  enum class Create { Replace, New };
  static Result<Writer> create(const fs::path& path, Create mode = Create::Replace);
  Writer(Writer&&) noexcept;
  Writer& operator=(Writer&&) noexcept;
  ~Writer();

  Status add(std::string_view name, std::string_view data, const Options& options);
  Status add(std::string_view name, std::string_view data) { return add(name, data, Options{}); }
  Status add_raw(std::string_view name, const RawEntry& raw, const Options& options);
  // Writes the central directory and closes the file. After any failed write the writer
  // refuses everything, so no archive with a hole in it is finished.
  Status finish();

 private:
  struct Impl;
  explicit Writer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kobarin::zip
