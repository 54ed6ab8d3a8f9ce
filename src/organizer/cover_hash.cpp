/*
 * Boils a book's cover down to 64 bits, so that two covers can be compared by counting the bits
 * that differ. The platform layer shrinks the cover's thumbnail to a 9 x 8 BMP, and each bit then
 * says whether a pixel is brighter than its right-hand neighbour. Results sit in one process-wide
 * map behind a mutex, looked up before the work and filled after it.
 */
#include <bit>
#include <mutex>
#include <unordered_map>

#include "library/summaries.h"
#include "library/thumbs.h"
#include "organizer/organizer.h"
#include "platform/platform.h"

namespace kobarin::organizer {
namespace {

// Every cover hashed in this process, failures included, so an unchanged book is never
// hashed twice. Held only for one lookup or one insertion.
struct Hashes {
  std::mutex mutex;
  std::unordered_map<SummaryKey, std::optional<uint64_t>, SummaryKeyHash> map;
};
Hashes& HASHES() {
  static Hashes* hashes = new Hashes;
  return *hashes;
}

uint32_t le32(std::string_view b, std::size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}

std::string hex(uint64_t v) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), digits[v & 15]);
    v >>= 4;
  } while (v);
  return out;
}

}  // namespace

std::optional<uint64_t> bmp_difference_hash(std::string_view bmp) {
  if (bmp.size() < 30 || bmp.substr(0, 2) != "BM") return std::nullopt;
  const int32_t width = static_cast<int32_t>(le32(bmp, 18));
  const int64_t height = static_cast<int32_t>(le32(bmp, 22));
  const unsigned bits = uint8_t(bmp[28]) | unsigned(uint8_t(bmp[29])) << 8;
  if (width != kHashWidth || (height != kHashHeight && height != -kHashHeight) || bits < 24) return std::nullopt;
  const uint64_t data = le32(bmp, 10);
  const uint64_t pixel = bits / 8;
  // BMP rows are padded to four bytes: nine pixels take 27 bytes at 24 bits, stored as 28, and
  // exactly 36 at 32 bits.
  const uint64_t row = (kHashWidth * pixel + 3) / 4 * 4;
  uint64_t hash = 0;
  for (int y = 0; y < kHashHeight; ++y) {
    // Bottom-up unless the height says top-down.
    const uint64_t stored = height > 0 ? kHashHeight - 1 - y : y;
    const uint64_t start = data + stored * row;
    if (start + kHashWidth * pixel > bmp.size()) return std::nullopt;
    int64_t brightness[kHashWidth];
    for (int x = 0; x < kHashWidth; ++x) {
      const uint64_t at = start + x * pixel;
      // Pixels are stored blue, green, red. The weights add up to 1000, and as brightnesses are
      // only compared with each other, no division is needed.
      brightness[x] = 114 * uint8_t(bmp[at]) + 587 * uint8_t(bmp[at + 1]) + 299 * uint8_t(bmp[at + 2]);
    }
    // Nine pixels give eight comparisons, so the eight rows fill the 64 bits exactly.
    for (int x = 0; x + 1 < kHashWidth; ++x) hash = hash << 1 | (brightness[x] > brightness[x + 1] ? 1 : 0);
  }
  return hash;
}

std::optional<uint64_t> cover_hash(const fs::path& book, uint64_t size, uint64_t mtime, const fs::path& folder) {
  SummaryKey key{book.string(), size, mtime};
  {
    std::lock_guard lock(HASHES().mutex);
    if (auto it = HASHES().map.find(key); it != HASHES().map.end()) return it->second;
  }
  // The lock is free while the picture is made, so two threads may hash the same book at once; the
  // later insertion then replaces the earlier.
  std::optional<uint64_t> hash;
  if (auto thumb = cover_thumb(book.string()))
    if (auto bmp = platform::small_bmp(*thumb, kHashWidth, kHashHeight, folder, hex(size ^ mtime)))
      hash = bmp_difference_hash(*bmp);
  std::lock_guard lock(HASHES().mutex);
  HASHES().map.insert_or_assign(key, hash);
  return hash;
}

}  // namespace kobarin::organizer
