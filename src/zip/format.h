#pragma once
// Record layouts and little-endian helpers shared by the ZIP reader and writer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kobarin::zip::detail {

inline constexpr uint32_t kLocalSig = 0x04034b50;
inline constexpr uint32_t kCentralSig = 0x02014b50;
inline constexpr uint32_t kEndSig = 0x06054b50;
inline constexpr uint32_t kEnd64Sig = 0x06064b50;
inline constexpr uint32_t kEnd64LocatorSig = 0x07064b50;
inline constexpr uint16_t kZip64ExtraId = 0x0001;

inline constexpr std::size_t kLocalSize = 30;
inline constexpr std::size_t kCentralSize = 46;
inline constexpr std::size_t kEndSize = 22;
inline constexpr std::size_t kEnd64Size = 56;
inline constexpr std::size_t kEnd64LocatorSize = 20;

inline constexpr uint16_t kFlagEncrypted = 1;
inline constexpr uint16_t kFlagUtf8 = 1u << 11;

inline uint16_t get16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t get32(const unsigned char* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t get64(const unsigned char* p) { return uint64_t(get32(p)) | (uint64_t(get32(p + 4)) << 32); }

inline void put16(std::string& out, uint16_t v) {
  out.push_back(char(v & 0xff));
  out.push_back(char(v >> 8));
}
inline void put32(std::string& out, uint32_t v) {
  put16(out, uint16_t(v & 0xffff));
  put16(out, uint16_t(v >> 16));
}
inline void put64(std::string& out, uint64_t v) {
  put32(out, uint32_t(v & 0xffffffffu));
  put32(out, uint32_t(v >> 32));
}

uint32_t crc32_update(uint32_t crc, const void* data, std::size_t size);

// Exactly `size` bytes at `offset`, or an error (a short read means the file ends early).
Status pread_exact(int fd, void* buf, std::size_t size, uint64_t offset);

// Pulls the compressed bytes of one entry from the file, one chunk at a time.
class Source {
 public:
  Source(int fd, uint64_t offset, uint64_t length) : fd_(fd), offset_(offset), left_(length) {}
  // Bytes already in memory: handed out as one chunk, without a copy.
  Source(const unsigned char* data, std::size_t length) : left_(length), memory_(data) {}
  // The next chunk; false when the entry's bytes are used up or reading failed (see error()).
  bool next(const unsigned char*& data, std::size_t& size);
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  uint64_t offset_ = 0;
  uint64_t left_;
  const unsigned char* memory_ = nullptr;
  std::string error_;
  unsigned char buf_[65536];
};

// Collects decompressed bytes up to a limit; put() answers false once the limit is passed,
// which tells the decoder to stop.
class Sink {
 public:
  explicit Sink(uint64_t limit, uint64_t expected);
  bool put(const void* data, std::size_t size);
  bool stopped() const { return over_; }
  uint64_t limit() const { return limit_; }
  std::string& bytes() { return out_; }

 private:
  std::string out_;
  uint64_t limit_;
  bool over_ = false;
};

// One decoder per method: reads from `in` until the compressed stream ends, or the sink asks
// to stop. `finished` tells whether the stream's own end was reached.
Status decode_stored(Source& in, Sink& out, bool& finished);
Status decode_deflate(Source& in, Sink& out, bool& finished);
Status decode_deflate64(Source& in, Sink& out, bool& finished);
Status decode_bzip2(Source& in, Sink& out, bool& finished);
Status decode_lzma(Source& in, Sink& out, bool& finished, bool end_marker, uint64_t size);
Status decode_zstd(Source& in, Sink& out, bool& finished);
Status decode_xz(Source& in, Sink& out, bool& finished);

}  // namespace kobarin::zip::detail

#include <vector>
#include "zip/zip.h"

namespace kobarin::zip {

struct Archive::Impl {
  int fd = -1;
  uint64_t file_size = 0;
  std::vector<Entry> entries;
  // The end of the file as read when it was opened: the end records, and for most books the
  // whole central directory and the last entries too, so they cost no further read.
  std::string tail;
  uint64_t tail_offset = 0;

  // The bytes at [offset, offset + size): from the tail when it holds them, else from the file.
  Status read_at(void* buf, std::size_t size, uint64_t offset) const;
  // The tail's bytes at [offset, offset + size), or null when the tail doesn't hold them all.
  const unsigned char* in_tail(uint64_t offset, uint64_t size) const;
  ~Impl();
};

}  // namespace kobarin::zip
