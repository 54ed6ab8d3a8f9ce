// The name of a cover thumbnail: a hash of what identifies one version of a book file.

#include <atomic>
#include <chrono>
#include <cstdio>

#include "library/thumbs.h"

namespace kobarin {
namespace {

// b must stay within 1 to 63, since a shift by 64 is undefined; the callers pass constants from 13
// to 32.
inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
  v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
  v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
  v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
}

}  // namespace

SipHasher::SipHasher(uint64_t k0, uint64_t k1, int c_rounds, int d_rounds)
    : v0_(k0 ^ 0x736f6d6570736575ull),
      v1_(k1 ^ 0x646f72616e646f6dull),
      v2_(k0 ^ 0x6c7967656e657261ull),
      v3_(k1 ^ 0x7465646279746573ull),
      c_(c_rounds),
      d_(d_rounds) {}

// The word enters v3 before the rounds and v0 after them; both steps are part of SipHash and
// change every key if altered.
void SipHasher::compress(uint64_t m) {
  v3_ ^= m;
  for (int i = 0; i < c_; ++i) sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

// Bytes gather in tail_, lowest first, until eight make a word. Between calls ntail_ is 0 to 7, so
// how the input is divided over calls doesn't matter: "ab" then "c" hashes as "abc".
void SipHasher::write(std::string_view bytes) {
  length_ += bytes.size();
  for (char ch : bytes) {
    // Without the unsigned step, a byte from 0x80 up could sign-extend and overwrite the higher
    // bytes.
    tail_ |= static_cast<uint64_t>(static_cast<unsigned char>(ch)) << (8 * ntail_);
    if (++ntail_ == 8) {
      compress(tail_);
      tail_ = 0;
      ntail_ = 0;
    }
  }
}

// Shifting the bytes out lowest first gives the same hash whatever the machine's byte order.
void SipHasher::write_u64(uint64_t v) {
  char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(v >> (8 * i));
  write(std::string_view(b, 8));
}

void SipHasher::write_u32(uint32_t v) {
  char b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (8 * i));
  write(std::string_view(b, 4));
}

uint64_t SipHasher::finish() const {
  // Works on copies, so the hasher stays unchanged and can take more bytes afterwards.
  uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // At most seven bytes wait in tail_, which leaves the top byte free for the length modulo 256:
  // after 300 bytes it holds 44.
  uint64_t m = tail_ | ((length_ & 0xff) << 56);
  v3 ^= m;
  for (int i = 0; i < c_; ++i) sip_round(v0, v1, v2, v3);
  v0 ^= m;
  v2 ^= 0xff;
  for (int i = 0; i < d_; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::string thumb_key(std::string_view path, uint64_t size, std::optional<FileTime> mtime) {
  SipHasher h(0, 0, 1, 3);
  // The path's bytes end with a byte no UTF-8 text holds, so the size can't run into them.
  h.write(path);
  h.write(std::string_view("\xff", 1));
  h.write_u64(size);
  // The flag keeps a missing time apart from a time of zero.
  h.write_u64(mtime ? 1 : 0);
  if (mtime) {
    h.write_u64(static_cast<uint64_t>(mtime->seconds));
    h.write_u32(mtime->nanoseconds);
  }
  // Sixteen digits and the closing NUL.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h.finish()));
  return text;
}

std::optional<std::string> thumb_stamp() {
  static std::atomic<int64_t> last{0};
  int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  if (now < 0) return std::nullopt;
  // Two threads can read the same nanosecond; the later one takes the next number.
  int64_t prev = last.load(std::memory_order_relaxed);
  int64_t next;
  do {
    // With last at 100, a clock reading of 100 or 90 gives 101, so a clock set back can't repeat a
    // number. A failed exchange reloads prev, and next is worked out anew.
    next = now > prev ? now : prev + 1;
  } while (!last.compare_exchange_weak(prev, next, std::memory_order_relaxed));
  return std::to_string(next);
}

}  // namespace kobarin
