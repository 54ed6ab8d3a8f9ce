// Opening an archive: the end records (ZIP64 included) and the central directory. Nothing
// else of the file is read here.

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zip/zip.h"
#include "zip/format.h"

namespace kobarin::zip {

using namespace detail;

namespace {

struct EndRecord {
  uint64_t entries = 0;
  uint64_t cd_size = 0;
  uint64_t cd_offset = 0;
  uint64_t end_offset = 0;  // where the central directory must end at the latest
  // How much later than its locator says the ZIP64 end record was found: bytes in front of
  // the archive, which the directory must show as well.
  uint64_t end64_shift = 0;
};

Error damaged_end64() { return fail("The archive's ZIP64 end record is damaged."); }

Error not_a_zip() { return fail("The file is not a ZIP archive."); }
Error damaged_directory() { return fail("The archive's directory is damaged."); }

// The end-of-central-directory record sits in the last 22 + 65,535 bytes (its comment).
// Most archives have no comment, so a short tail is tried first.
// The first read takes enough of the tail to hold, for a typical book, the central directory
// and the last entries as well.
constexpr uint64_t kFirstTail = 8 << 10;

Result<EndRecord> find_end_in(Archive::Impl& a, uint64_t tail_len);

Result<EndRecord> find_end(Archive::Impl& a) {
  if (a.file_size < kEndSize) return not_a_zip();
  uint64_t short_tail = std::min<uint64_t>(a.file_size, kFirstTail);
  auto r = find_end_in(a, short_tail);
  uint64_t full_tail = std::min<uint64_t>(a.file_size, kEndSize + 0xffff);
  if (r || full_tail <= short_tail) return r;
  return find_end_in(a, full_tail);
}

Result<EndRecord> find_end_in(Archive::Impl& a, uint64_t tail_len) {
  const uint64_t file_size = a.file_size;
  a.tail.assign(tail_len, '\0');
  a.tail_offset = file_size - tail_len;
  if (auto s = pread_exact(a.fd, a.tail.data(), tail_len, a.tail_offset); !s) {
    a.tail.clear();
    return s.take_error();
  }
  const std::string& tail = a.tail;
  auto* t = reinterpret_cast<const unsigned char*>(tail.data());
  // The record whose comment reaches exactly to the end of the file wins; a signature inside
  // a comment rarely manages that. Failing that, one followed by trailing bytes will do.
  std::size_t found = tail_len;
  for (int exact = 1; exact >= 0 && found == tail_len; --exact) {
    for (std::size_t i = tail_len - kEndSize + 1; i-- > 0;) {
      if (get32(t + i) != kEndSig) continue;
      std::size_t end = i + kEndSize + get16(t + i + 20);
      if (exact ? end == tail_len : end <= tail_len) {
        found = i;
        break;
      }
    }
  }
  if (found != tail_len) {
    std::size_t i = found;
    const unsigned char* e = t + i;
    EndRecord r;
    uint64_t pos = file_size - tail_len + i;
    r.entries = get16(e + 10);
    r.cd_size = get32(e + 12);
    r.cd_offset = get32(e + 16);
    r.end_offset = pos;
    bool want64 = r.entries == 0xffff || r.cd_size == 0xffffffffu || r.cd_offset == 0xffffffffu;
    unsigned char loc[kEnd64LocatorSize];
    if (pos >= kEnd64LocatorSize &&
        a.read_at(loc, sizeof loc, pos - kEnd64LocatorSize).ok() && get32(loc) == kEnd64LocatorSig) {
      uint64_t rec_pos = get64(loc + 8);
      unsigned char rec[kEnd64Size];
      auto record_at = [&](uint64_t at) {
        return at <= pos - kEnd64LocatorSize && pos - kEnd64LocatorSize - at >= kEnd64Size &&
               a.read_at(rec, sizeof rec, at).ok() && get32(rec) == kEnd64Sig;
      };
      // With bytes in front of the archive the locator's offset is off by as many; the record
      // (without extensible data) then still sits right before the locator.
      if (!record_at(rec_pos)) {
        if (pos < kEnd64LocatorSize + kEnd64Size) return damaged_end64();
        uint64_t found_at = pos - kEnd64LocatorSize - kEnd64Size;
        if (found_at <= rec_pos || !record_at(found_at)) return damaged_end64();
        r.end64_shift = found_at - rec_pos;
        rec_pos = found_at;
      }
      r.entries = get64(rec + 32);
      r.cd_size = get64(rec + 40);
      r.cd_offset = get64(rec + 48);
      r.end_offset = rec_pos;
    } else if (want64) {
      return fail("The archive's ZIP64 end record is missing.");
    }
    if (r.cd_offset > r.end_offset || r.cd_size > r.end_offset - r.cd_offset) return damaged_directory();
    return r;
  }
  return not_a_zip();
}

// Replaces the 32-bit fields that hold the ZIP64 marker by the values of the ZIP64 extra field.
Status apply_zip64_extra(Entry& e, const unsigned char* extra, std::size_t len, bool need_usize,
                         bool need_csize, bool need_offset) {
  std::size_t i = 0;
  while (i + 4 <= len) {
    uint16_t id = get16(extra + i);
    uint16_t size = get16(extra + i + 2);
    if (i + 4 + size > len) break;
    if (id == kZip64ExtraId) {
      const unsigned char* p = extra + i + 4;
      std::size_t left = size;
      auto take = [&](uint64_t& field) {
        if (left < 8) return false;
        field = get64(p);
        p += 8;
        left -= 8;
        return true;
      };
      if (need_usize && !take(e.uncompressed_size)) return damaged_directory();
      if (need_csize && !take(e.compressed_size)) return damaged_directory();
      if (need_offset && !take(e.local_header_offset)) return damaged_directory();
      return {};
    }
    i += 4 + size;
  }
  if (need_usize || need_csize || need_offset) return damaged_directory();
  return {};
}

// "./ComicInfo.xml", as bsdtar writes the names of a folder packed as ".", names the entry
// "ComicInfo.xml" (so unzip, 7-Zip and Python read it). The entry "./" itself stays.
void drop_leading_dot_slashes(std::string& name) {
  std::size_t skip = 0;
  while (name.size() - skip > 2 && name.compare(skip, 2, "./") == 0) skip += 2;
  name.erase(0, skip);
}

Result<std::vector<Entry>> parse_directory(const std::string& cd, uint64_t count, uint64_t shift) {
  std::vector<Entry> out;
  out.reserve(std::min<uint64_t>(count, cd.size() / kCentralSize));
  auto* p = reinterpret_cast<const unsigned char*>(cd.data());
  std::size_t pos = 0;
  for (uint64_t n = 0; n < count; ++n) {
    if (cd.size() - pos < kCentralSize || get32(p + pos) != kCentralSig) return damaged_directory();
    const unsigned char* h = p + pos;
    std::size_t name_len = get16(h + 28), extra_len = get16(h + 30), comment_len = get16(h + 32);
    if (cd.size() - pos - kCentralSize < name_len + extra_len + comment_len) return damaged_directory();
    Entry e;
    e.flags = get16(h + 8);
    e.method = get16(h + 10);
    e.mod_time = get16(h + 12);
    e.mod_date = get16(h + 14);
    e.crc32 = get32(h + 16);
    e.compressed_size = get32(h + 20);
    e.uncompressed_size = get32(h + 24);
    e.external_attributes = get32(h + 38);
    e.local_header_offset = get32(h + 42);
    e.name.assign(cd.data() + pos + kCentralSize, name_len);
    drop_leading_dot_slashes(e.name);
    if (auto s = apply_zip64_extra(e, h + kCentralSize + name_len, extra_len,
                                   e.uncompressed_size == 0xffffffffu, e.compressed_size == 0xffffffffu,
                                   e.local_header_offset == 0xffffffffu);
        !s)
      return s.take_error();
    if (e.local_header_offset > UINT64_MAX - shift) return damaged_directory();
    e.local_header_offset += shift;
    out.push_back(std::move(e));
    pos += kCentralSize + name_len + extra_len + comment_len;
  }
  return out;
}

// Where the central directory really lies. Some self-extracting and padding tools put bytes
// in front of an archive without adjusting its offsets; the directory then ends right where
// the end record begins, as many bytes later than recorded. That shift is taken (as other
// ZIP readers do) only when nothing valid is at the recorded place, a central header is at
// the shifted one, and the first entry's local header is found there too.
Result<uint64_t> directory_shift(const Archive::Impl& a, const EndRecord& end, std::string& cd) {
  auto* p = reinterpret_cast<const unsigned char*>(cd.data());
  if (end.entries == 0 || (cd.size() >= 4 && get32(p) == kCentralSig)) {
    if (end.end64_shift != 0) return damaged_end64();
    return uint64_t(0);
  }
  uint64_t moved = end.end_offset - end.cd_size;
  if (moved <= end.cd_offset) return damaged_directory();
  if (end.end64_shift != 0 && moved - end.cd_offset != end.end64_shift) return damaged_end64();
  std::string there(cd.size(), '\0');
  if (auto s = a.read_at(there.data(), there.size(), moved); !s) return s.take_error();
  uint64_t shift = moved - end.cd_offset;
  auto first = parse_directory(there, 1, shift);
  if (!first) return damaged_directory();
  uint64_t local = first->front().local_header_offset;
  unsigned char sig[4];
  if (local > a.file_size || a.file_size - local < kLocalSize || !a.read_at(sig, 4, local).ok() ||
      get32(sig) != kLocalSig)
    return damaged_directory();
  cd = std::move(there);
  return shift;
}

}  // namespace

Archive::Impl::~Impl() {
  if (fd >= 0) ::close(fd);
}

Archive::Archive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

Result<Archive> Archive::open(const fs::path& path) {
  auto impl = std::make_unique<Impl>();
  impl->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (impl->fd < 0) return fail(os_error_text(errno));
  struct stat st;
  if (::fstat(impl->fd, &st) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return not_a_zip();
  impl->file_size = static_cast<uint64_t>(st.st_size);
  auto end = find_end(*impl);
  if (!end) return end.take_error();
  std::string cd(end->cd_size, '\0');
  if (auto s = impl->read_at(cd.data(), cd.size(), end->cd_offset); !s) return s.take_error();
  auto shift = directory_shift(*impl, *end, cd);
  if (!shift) return shift.take_error();
  auto entries = parse_directory(cd, end->entries, *shift);
  if (!entries) return entries.take_error();
  impl->entries = std::move(*entries);
  return Archive(std::move(impl));
}

const std::vector<Entry>& Archive::entries() const { return impl_->entries; }

const Entry* Archive::find(std::string_view name) const {
  for (const auto& e : impl_->entries)
    if (e.name == name) return &e;
  return nullptr;
}

int Archive::fd() const { return impl_->fd; }

}  // namespace kobarin::zip
