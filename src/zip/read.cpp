// Reading one entry: its local header, its compressed bytes (pread, so one Archive serves many
// threads at once), the method's decoder and the CRC-32 at the end.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <zlib.h>

#include "zip/zip.h"
#include "zip/format.h"

namespace kobarin::zip {

using namespace detail;

namespace detail {

uint32_t crc32_update(uint32_t crc, const void* data, std::size_t size) {
  auto* p = static_cast<const Bytef*>(data);
  while (size > 0) {
    uInt n = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
    crc = static_cast<uint32_t>(::crc32(crc, p, n));
    p += n;
    size -= n;
  }
  return crc;
}

Status pread_exact(int fd, void* buf, std::size_t size, uint64_t offset) {
  auto* p = static_cast<char*>(buf);
  while (size > 0) {
    ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) return fail("The archive ends too early.");
    p += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return {};
}

bool Source::next(const unsigned char*& data, std::size_t& size) {
  if (left_ == 0 || failed()) return false;
  if (memory_) {
    data = memory_;
    size = static_cast<std::size_t>(left_);
    left_ = 0;
    return true;
  }
  std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(left_, sizeof buf_));
  if (auto s = pread_exact(fd_, buf_, n, offset_); !s) {
    error_ = s.error();
    return false;
  }
  offset_ += n;
  left_ -= n;
  data = buf_;
  size = n;
  return true;
}

// The declared size only sets a first reservation, never more than a few megabytes, so a
// lying header cannot make us allocate; the string grows as bytes really arrive.
Sink::Sink(uint64_t limit, uint64_t expected) : limit_(limit) {
  out_.reserve(static_cast<std::size_t>(std::min<uint64_t>({expected, limit, 8u << 20})));
}

bool Sink::put(const void* data, std::size_t size) {
  uint64_t room = limit_ - out_.size();
  if (size > room) {
    out_.append(static_cast<const char*>(data), static_cast<std::size_t>(room));
    over_ = true;
    return false;
  }
  out_.append(static_cast<const char*>(data), size);
  return true;
}

Status decode_stored(Source& in, Sink& out, bool& finished) {
  const unsigned char* p;
  std::size_t n;
  while (in.next(p, n))
    if (!out.put(p, n)) return {};
  if (in.failed()) return fail(in.error());
  finished = true;
  return {};
}

}  // namespace detail

namespace {

const char* method_name(uint16_t method) {
  switch (method) {
    case 0: return "stored";
    case 8: return "Deflate";
    case 9: return "Deflate64";
    case 12: return "bzip2";
    case 14: return "LZMA";
    case 93: return "Zstandard";
    case 95: return "XZ";
    default: return nullptr;
  }
}

Error damaged(const Entry& e) { return fail("The archive entry \"" + e.name + "\" is damaged."); }

// Where the entry's compressed bytes begin after the local header `h` at the entry's offset;
// its name and extra lengths may differ from the central directory's.
Result<uint64_t> data_start(uint64_t file_size, const Entry& e, const unsigned char* h) {
  if (get32(h) != kLocalSig) return damaged(e);
  uint64_t start = e.local_header_offset + kLocalSize + get16(h + 26) + get16(h + 28);
  if (start > file_size || file_size - start < e.compressed_size) return damaged(e);
  return start;
}

Result<uint64_t> data_offset(const Archive::Impl& a, const Entry& e) {
  if (e.local_header_offset > a.file_size || a.file_size - e.local_header_offset < kLocalSize) return damaged(e);
  unsigned char h[kLocalSize];
  if (auto s = a.read_at(h, sizeof h, e.local_header_offset); !s) return s.take_error();
  return data_start(a.file_size, e, h);
}

// Small entries (ComicInfo.xml, most pages of a short book) are read with their local header
// in one go; the usual local extra field fits in the slack.
constexpr uint64_t kReadTogether = 256 << 10;
constexpr uint64_t kHeaderSlack = 64;

Status check_readable(const Entry& e) {
  if (e.encrypted()) return fail("The archive entry \"" + e.name + "\" is encrypted.");
  if (!method_name(e.method))
    return fail("The archive entry \"" + e.name + "\" uses an unsupported compression method (" +
                std::to_string(e.method) + ").");
  return {};
}

Status run_decoder(const Entry& e, Source& in, Sink& out, bool& finished) {
  switch (e.method) {
    case 0: return decode_stored(in, out, finished);
    case 8: return decode_deflate(in, out, finished);
    case 9: return decode_deflate64(in, out, finished);
    case 12: return decode_bzip2(in, out, finished);
    case 14: return decode_lzma(in, out, finished, (e.flags & 2) != 0, e.uncompressed_size);
    case 93: return decode_zstd(in, out, finished);
    case 95: return decode_xz(in, out, finished);
  }
  return fail("unsupported method");
}

// Runs the entry's decoder over `in`: up to `limit` bytes. `complete` tells whether the
// entry's end was reached, in which case size and CRC have been checked.
Result<std::string> decode_from(const Entry& e, Source& in, uint64_t limit, bool& complete) {
  // The declared size bounds the work as well as the memory: a bomb's first byte past it
  // ends the decoding, however far the stream would still expand.
  const bool whole = e.uncompressed_size <= limit;
  Sink out(whole ? e.uncompressed_size : limit, e.uncompressed_size);
  bool finished = false;
  auto status = run_decoder(e, in, out, finished);
  if (!status) {
    if (in.failed()) return fail(in.error());
    return fail("The archive entry \"" + e.name + "\" is damaged (" + status.error() + ").");
  }
  if (out.stopped() && whole)
    return fail("The archive entry \"" + e.name + "\" is damaged (it holds more than its declared " +
                std::to_string(e.uncompressed_size) + " bytes).");
  complete = finished && !out.stopped();
  if (out.stopped()) return std::move(out.bytes());
  if (!finished) return damaged(e);
  auto& bytes = out.bytes();
  if (bytes.size() != e.uncompressed_size) return damaged(e);
  if (crc32_update(0, bytes.data(), bytes.size()) != e.crc32)
    return fail("The archive entry \"" + e.name + "\" is damaged (checksum mismatch).");
  return std::move(bytes);
}

Result<std::string> decode(const Archive::Impl& a, const Entry& e, uint64_t limit, bool& complete) {
  if (auto s = check_readable(e); !s) return s.take_error();
  if (e.local_header_offset > a.file_size || a.file_size - e.local_header_offset < kLocalSize) return damaged(e);
  // Entries near the end of the file are already in memory; other small ones are read with
  // their local header in one go. Everything else streams from the file.
  if (const unsigned char* h = a.in_tail(e.local_header_offset, kLocalSize)) {
    auto start = data_start(a.file_size, e, h);
    if (!start) return start.take_error();
    if (const unsigned char* d = a.in_tail(*start, e.compressed_size)) {
      Source in(d, static_cast<std::size_t>(e.compressed_size));
      return decode_from(e, in, limit, complete);
    }
  } else if (e.compressed_size <= kReadTogether) {
    uint64_t want = kLocalSize + e.name.size() + kHeaderSlack + e.compressed_size;
    std::string together(static_cast<std::size_t>(std::min(want, a.file_size - e.local_header_offset)), '\0');
    if (auto s = pread_exact(a.fd, together.data(), together.size(), e.local_header_offset); !s) return s.take_error();
    auto* p = reinterpret_cast<const unsigned char*>(together.data());
    auto start = data_start(a.file_size, e, p);
    if (!start) return start.take_error();
    uint64_t skip = *start - e.local_header_offset;
    if (skip + e.compressed_size <= together.size()) {
      Source in(p + skip, static_cast<std::size_t>(e.compressed_size));
      return decode_from(e, in, limit, complete);
    }
  }
  auto start = data_offset(a, e);
  if (!start) return start.take_error();
  Source in(a.fd, *start, e.compressed_size);
  return decode_from(e, in, limit, complete);
}

}  // namespace

const unsigned char* Archive::Impl::in_tail(uint64_t offset, uint64_t size) const {
  if (offset < tail_offset || size > tail.size() || offset - tail_offset > tail.size() - size) return nullptr;
  return reinterpret_cast<const unsigned char*>(tail.data()) + (offset - tail_offset);
}

Status Archive::Impl::read_at(void* buf, std::size_t size, uint64_t offset) const {
  if (const unsigned char* p = in_tail(offset, size)) {
    std::memcpy(buf, p, size);
    return {};
  }
  return pread_exact(fd, buf, size, offset);
}

Result<std::string> Archive::read(const Entry& entry, uint64_t max_size) const {
  if (entry.uncompressed_size > max_size)
    return fail("The archive entry \"" + entry.name + "\" is too large to read.");
  // With room for the declared size the decoding either reaches the entry's end or fails.
  bool complete = false;
  return decode(*impl_, entry, max_size, complete);
}

Result<std::string> Archive::read_prefix(const Entry& entry, std::size_t limit) const {
  bool complete = false;
  return decode(*impl_, entry, limit, complete);
}

Result<Archive::Span> Archive::stored_span(const Entry& entry) const {
  if (auto s = check_readable(entry); !s) return s.take_error();
  if (entry.method != 0) return fail("The archive entry \"" + entry.name + "\" is compressed.");
  if (entry.compressed_size != entry.uncompressed_size) return damaged(entry);
  auto start = data_offset(*impl_, entry);
  if (!start) return start.take_error();
  return Span{*start, entry.compressed_size};
}

}  // namespace kobarin::zip
