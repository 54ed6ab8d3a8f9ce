// Writing archives: local header and data per entry, then the central directory and the end
// records. ZIP64 fields appear only where a size, offset or count needs them (or the entry
// asks for large-file form).

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>

#include "zip/zip.h"
#include "zip/format.h"

namespace kobarin::zip {

using namespace detail;

// Builds an archive in one forward pass, never going back to patch bytes already written.
// Writer::create opens the file; Writer::add takes the CRC-32 and compresses if asked, and both it
// and add_raw end in Impl::add, which writes the local header and data and keeps a Written record.
// finish() turns those records into the directory, so a file closed without it has none. The
// running offset in Impl supplies the positions of the entries and the directory.
DosTime dos_time(int64_t unix_seconds) {
  // 1980-01-01 and 2107-12-31 23:59:58 are the ends of the DOS range.
  constexpr int64_t kMin = 315532800, kMax = 4354819198;
  unix_seconds = std::clamp(unix_seconds, kMin, kMax);
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm;
  gmtime_r(&t, &tm);
  DosTime d;
  // Seconds are stored halved to fit five bits, so odd ones round down: 59 becomes 29, read back
  // as 58.
  d.time = uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  // The year takes seven bits counted from 1980, so the clamp above keeps it within 0 to 127.
  // 1980-01-01 gives (0 << 9) | (1 << 5) | 1 = 33.
  d.date = uint16_t(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  return d;
}

namespace {

constexpr uint32_t kMax32 = 0xffffffffu;

// What finish() needs to repeat an entry in the central directory; offset is where its local
// header starts.
struct Written {
  std::string name;
  uint16_t method, flags, time, date, version;
  uint32_t crc, external;
  uint64_t csize, usize, offset;
  bool zip64_sizes;
  std::string timestamp;  // the extended-timestamp field, or empty
};

constexpr uint16_t kTimestampExtraId = 0x5455;

// The extended-timestamp field with the modification time only; the central directory's copy
// is the same, as the local one carries no other times.
std::string timestamp_extra(std::optional<int64_t> unix_time) {
  std::string field;
  // The field holds signed 32-bit seconds; a time outside that range is left out rather than
  // wrapped.
  if (!unix_time || *unix_time < INT32_MIN || *unix_time > INT32_MAX) return field;
  put16(field, kTimestampExtraId);
  // One flag byte and four time bytes; with the four-byte header the whole field takes 9 bytes.
  put16(field, 5);
  field += char(1);  // the modification time is present
  put32(field, static_cast<uint32_t>(static_cast<int32_t>(*unix_time)));
  return field;
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Valid UTF-8 (no overlongs, no surrogates); only then may the UTF-8 flag be set.
bool is_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    // The lead byte's high bits give the sequence length; 0 marks a stray continuation byte or a
    // lead of 0xf8 and above.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    // Keeps the lead byte's payload bits: 0xc3 0xa9 has length 2, so 0xc3 & 0x1f = 3, and the loop
    // makes (3 << 6) | 0x29 = 0xe9.
    uint32_t cp = len == 1 ? c : c & (0x7f >> len);
    for (int k = 1; k < len; ++k) {
      unsigned char d = s[i + k];
      if ((d & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3f);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
        (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    i += len;
  }
  return true;
}

Result<std::string> deflate_raw(std::string_view data, int level) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  // Negative window bits give raw Deflate without zlib's header and checksum, the form
  // decode_deflate expects.
  if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return fail("The ZIP writer could not start Deflate.");
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  // zlib counts in 32 bits: feed large pages in pieces.
  std::size_t in_left = data.size(), out_left = out.size();
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    uInt in_now = static_cast<uInt>(std::min<std::size_t>(in_left, 1u << 30));
    uInt out_now = static_cast<uInt>(std::min<std::size_t>(out_left, 1u << 30));
    z.avail_in = in_now;
    z.avail_out = out_now;
    // Z_FINISH may be passed only once the piece covers all remaining input. With 2.5 GiB, pieces
    // of 1 GiB go in unfinished until at most 1 GiB is left.
    rc = deflate(&z, in_left == in_now ? Z_FINISH : Z_NO_FLUSH);
    // zlib advances next_in and next_out itself; only the 64-bit remainders are kept here, less
    // whatever this call really used.
    in_left -= in_now - z.avail_in;
    out_left -= out_now - z.avail_out;
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      deflateEnd(&z);
      return fail("The ZIP writer could not compress an entry.");
    }
  }
  out.resize(out.size() - out_left);
  deflateEnd(&z);
  return out;
}

}  // namespace

struct Writer::Impl {
  int fd = -1;
  uint64_t offset = 0;
  bool finished = false;
  bool any_zip64 = false;
  // Set when a write fails. The file may then end in a partial entry, so add() and finish() both
  // refuse to go on.
  bool broken = false;
  std::vector<Written> entries;

  ~Impl() {
    if (fd >= 0) ::close(fd);
  }

  Status write_all(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::write(fd, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        broken = true;
        return fail(os_error_text(errno));
      }
      data.remove_prefix(static_cast<std::size_t>(n));
      // Counted per partial write, so offset stays equal to the file position even after a short
      // write.
      offset += static_cast<uint64_t>(n);
    }
    return {};
  }

  Status add(std::string_view name, const RawEntry& raw, const Options& o) {
    if (fd < 0 || finished) return fail("The ZIP archive is already finished.");
    if (broken) return fail("The ZIP archive could not be written completely.");
    // The headers store the name length in 16 bits, and name.back() below needs a non-empty name.
    if (name.empty() || name.size() > 0xffff) return fail("The ZIP entry name is empty or too long.");
    bool zip64 = o.large_file;
    // The comparison includes 0xffffffff itself, because that value in a size field is the ZIP64
    // marker.
    if (raw.uncompressed_size >= kMax32 || raw.compressed.size() >= kMax32) {
      if (!o.large_file) return fail("Large file option has not been set");
    }
    Written w;
    w.name = std::string(name);
    w.method = raw.method;
    w.flags = raw.flags;
    if (!is_ascii(name) && is_utf8(name)) w.flags |= kFlagUtf8;
    w.time = o.mod_time;
    w.date = o.mod_date;
    w.version = zip64 ? 45 : 20;
    w.crc = raw.crc32;
    uint32_t mode = o.unix_mode;
    bool dir = name.back() == '/';
    // A mode without file type bits gets its type from the name: a trailing slash means a
    // directory.
    if ((mode & S_IFMT) == 0) mode |= dir ? S_IFDIR : S_IFREG;
    // The Unix mode sits in the high half and 0x10 is the DOS directory attribute: a file with
    // mode 0644 gives 0x81a40000.
    w.external = (mode << 16) | (dir ? 0x10 : 0);
    w.csize = raw.compressed.size();
    w.usize = raw.uncompressed_size;
    // Must be taken before write_all moves the offset past the header.
    w.offset = offset;
    w.zip64_sizes = zip64;
    w.timestamp = timestamp_extra(o.unix_time);

    std::string h;
    put32(h, kLocalSig);
    put16(h, w.version);
    put16(h, w.flags);
    put16(h, w.method);
    put16(h, w.time);
    put16(h, w.date);
    put32(h, w.crc);
    put32(h, zip64 ? kMax32 : uint32_t(w.csize));
    put32(h, zip64 ? kMax32 : uint32_t(w.usize));
    put16(h, uint16_t(name.size()));
    // The ZIP64 field takes 4 header bytes and two 8-byte sizes, so with a timestamp the length is
    // 20 + 9 = 29.
    put16(h, uint16_t((zip64 ? 20 : 0) + w.timestamp.size()));
    h.append(name);
    if (zip64) {
      put16(h, kZip64ExtraId);
      put16(h, 16);
      put64(h, w.usize);
      put64(h, w.csize);
    }
    h.append(w.timestamp);
    if (auto s = write_all(h); !s) return s;
    if (auto s = write_all(raw.compressed); !s) return s;
    any_zip64 = any_zip64 || zip64;
    // Recorded only after header and data are both written, so the directory never lists an
    // incomplete entry.
    entries.push_back(std::move(w));
    return {};
  }

  Status finish() {
    if (fd < 0 || finished) return fail("The ZIP archive is already finished.");
    if (broken) return fail("The ZIP archive could not be written completely.");
    // Set before writing, so a failed finish() cannot be repeated and append a second directory.
    finished = true;
    uint64_t cd_start = offset;
    std::string cd;
    for (const auto& w : entries) {
      bool big_sizes = w.zip64_sizes;
      bool big_offset = w.offset >= kMax32;
      std::string extra;
      if (big_sizes || big_offset) {
        put16(extra, kZip64ExtraId);
        // The field carries just the values whose 32-bit fields hold the marker, uncompressed size
        // first, then compressed size, then offset. Readers such as apply_zip64_extra match them
        // by that order, so these conditions must agree with the markers below.
        put16(extra, uint16_t((big_sizes ? 16 : 0) + (big_offset ? 8 : 0)));
        if (big_sizes) {
          put64(extra, w.usize);
          put64(extra, w.csize);
        }
        if (big_offset) put64(extra, w.offset);
      }
      extra.append(w.timestamp);
      uint16_t version = (big_sizes || big_offset) ? 45 : w.version;
      put32(cd, kCentralSig);
      put16(cd, uint16_t((3 << 8) | version));  // made by Unix, so the mode bits count
      put16(cd, version);
      put16(cd, w.flags);
      put16(cd, w.method);
      put16(cd, w.time);
      put16(cd, w.date);
      put32(cd, w.crc);
      put32(cd, big_sizes ? kMax32 : uint32_t(w.csize));
      put32(cd, big_sizes ? kMax32 : uint32_t(w.usize));
      put16(cd, uint16_t(w.name.size()));
      put16(cd, uint16_t(extra.size()));
      put16(cd, 0);  // comment
      put16(cd, 0);  // disk
      put16(cd, 0);  // internal attributes
      put32(cd, w.external);
      put32(cd, big_offset ? kMax32 : uint32_t(w.offset));
      cd.append(w.name);
      cd.append(extra);
      any_zip64 = any_zip64 || big_offset;
    }
    // Taken before the end records are appended to the same buffer, since they don't count as
    // directory bytes.
    uint64_t cd_size = cd.size();
    uint64_t count = entries.size();
    // A count of 65,535 is itself the marker, so 65,534 entries is the most the plain record can
    // state.
    bool zip64_end = any_zip64 || count >= 0xffff || cd_start >= kMax32 || cd_size >= kMax32;
    if (zip64_end) {
      uint64_t end64_at = cd_start + cd_size;
      put32(cd, kEnd64Sig);
      // The stored size leaves out the signature and this size field itself: 56 - 12 = 44.
      put64(cd, kEnd64Size - 12);
      put16(cd, (3 << 8) | 45);
      put16(cd, 45);
      put32(cd, 0);
      put32(cd, 0);
      put64(cd, count);
      put64(cd, count);
      put64(cd, cd_size);
      put64(cd, cd_start);
      put32(cd, kEnd64LocatorSig);
      put32(cd, 0);
      // The ZIP64 end record directly follows the directory, and this locator must directly
      // precede the plain end record, where find_end_in looks for it.
      put64(cd, end64_at);
      put32(cd, 1);
    }
    put32(cd, kEndSig);
    put16(cd, 0);
    put16(cd, 0);
    put16(cd, zip64_end ? 0xffff : uint16_t(count));
    put16(cd, zip64_end ? 0xffff : uint16_t(count));
    put32(cd, zip64_end ? kMax32 : uint32_t(cd_size));
    put32(cd, zip64_end ? kMax32 : uint32_t(cd_start));
    // With no comment the record ends exactly at the end of the file, which find_end_in tries
    // first.
    put16(cd, 0);
    if (auto s = write_all(cd); !s) return s;
    int fd_now = fd;
    // Cleared before closing, so the destructor won't close the descriptor again, even when
    // close() reports an error.
    fd = -1;
    if (::close(fd_now) != 0) return fail(os_error_text(errno));
    return {};
  }
};

Writer::Writer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;
Writer::~Writer() = default;

Result<Writer> Writer::create(const fs::path& path, Create mode) {
  auto impl = std::make_unique<Impl>();
  // Create::New fails if the file exists; otherwise an existing file is emptied. Either way
  // writing starts at position 0, as offset assumes.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == Create::New ? O_EXCL : O_TRUNC);
  impl->fd = ::open(path.c_str(), flags, 0644);
  if (impl->fd < 0) return fail(os_error_text(errno));
  return Writer(std::move(impl));
}

Status Writer::add(std::string_view name, std::string_view data, const Options& options) {
  // Checked here too, so that an oversized entry is refused before any time goes into its checksum
  // and compression.
  if (data.size() >= kMax32 && !options.large_file) return fail("Large file option has not been set");
  RawEntry raw;
  // The checksum covers the uncompressed bytes, which is what decode_from compares after decoding.
  raw.crc32 = crc32_update(0, data.data(), data.size());
  raw.uncompressed_size = data.size();
  std::string compressed;
  if (options.method == Method::Deflate) {
    auto c = deflate_raw(data, options.level);
    if (!c) return c.take_error();
    compressed = std::move(*c);
    raw.method = 8;
    raw.compressed = compressed;
  } else {
    raw.method = 0;
    raw.compressed = data;
  }
  return impl_->add(name, raw, options);
}

// The method, sizes and CRC-32 are written as given, without decoding the data to compare them, so
// the caller must supply matching values.
Status Writer::add_raw(std::string_view name, const RawEntry& raw, const Options& options) {
  return impl_->add(name, raw, options);
}

Status Writer::finish() { return impl_->finish(); }

}  // namespace kobarin::zip
