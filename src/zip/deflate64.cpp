// Deflate64 ("enhanced Deflate", method 9), which no system library decodes. It is Deflate
// with a 64 KiB window, length code 285 meaning 3 + a 16-bit extra, and distance codes 30 and
// 31 (14 extra bits each). Streams from a Source into a Sink like the other decoders.

#include <cstring>
#include <vector>

#include "zip/format.h"

namespace kobarin::zip::detail {

namespace {

constexpr std::size_t kWindow = 65536;
constexpr int kMaxBits = 15;
// Gives a table of 512 entries.
constexpr int kFastBits = 9;

// A null text means the source itself failed, and its own error is reported instead.
struct Bad {
  const char* what;
};

// Takes bits from the low end of each byte first. Unread bits sit at the bottom of buf_, count_ of
// them, with zeros above.
class BitReader {
 public:
  explicit BitReader(Source& in) : in_(in) {}

  // Tries to hold at least `k` bits; false when the input ends first.
  bool fill(int k) {
    // At most 16 bits are asked for at once and a byte is added only while fewer are held, so
    // count_ stays at 23 or less and buf_ can't overflow.
    while (count_ < k) {
      if (n_ == 0) {
        // A piece from next() must not be empty, since its first byte is read right away.
        if (!in_.next(p_, n_)) {
          if (in_.failed()) throw Bad{nullptr};
          return false;
        }
      }
      buf_ |= uint64_t(*p_++) << count_;
      --n_;
      count_ += 8;
    }
    return true;
  }
  uint32_t bits(int k) {
    if (k == 0) return 0;
    if (!fill(k)) throw Bad{"unexpected end of data"};
    // With 10110 in the buffer, bits(3) returns 110, which is 6, and leaves 10.
    uint32_t v = uint32_t(buf_ & ((uint64_t(1) << k) - 1));
    buf_ >>= k;
    count_ -= k;
    return v;
  }
  uint32_t peek() const { return uint32_t(buf_); }
  int available() const { return count_; }
  void drop(int k) {
    buf_ >>= k;
    count_ -= k;
  }
  // Input is loaded in whole bytes, so the remainder is what is left of the current byte: of 13
  // bits held, 5 go and one full byte stays.
  void align() { drop(count_ % 8); }
  // Copies `size` raw bytes (after align()) into `dst`.
  void bytes(unsigned char* dst, std::size_t size) {
    // Bytes already in the bit buffer come earlier in the stream, so they must go out before the
    // direct copy.
    while (size > 0 && count_ >= 8) {
      *dst++ = static_cast<unsigned char>(bits(8));
      --size;
    }
    while (size > 0) {
      if (n_ == 0 && !in_.next(p_, n_)) {
        if (in_.failed()) throw Bad{nullptr};
        throw Bad{"unexpected end of data"};
      }
      std::size_t take = std::min(size, n_);
      std::memcpy(dst, p_, take);
      dst += take;
      p_ += take;
      n_ -= take;
      size -= take;
    }
  }

 private:
  Source& in_;
  const unsigned char* p_ = nullptr;
  std::size_t n_ = 0;
  uint64_t buf_ = 0;
  int count_ = 0;
};

// A canonical Huffman code: a table for codes of up to kFastBits bits, and the counting
// decoder for the longer ones.
class Huffman {
 public:
  void build(const uint8_t* lengths, int n) {
    std::memset(count_, 0, sizeof count_);
    for (int i = 0; i < n; ++i) ++count_[lengths[i]];
    count_[0] = 0;
    // Counts the codes still free at each length. Three codes of length 1 give 2 - 3 = -1 and are
    // refused; an incomplete set passes, and its unused codes fail in slow().
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
      left = (left << 1) - count_[len];
      if (left < 0) throw Bad{"invalid Huffman code"};
    }
    // Sorts symbols by code length, then by value. Lengths {2, 1, 0, 2} give symbols_ = {1, 0, 3},
    // with codes 0, 10 and 11.
    int offs[kMaxBits + 2];
    offs[1] = 0;
    for (int len = 1; len <= kMaxBits; ++len) offs[len + 1] = offs[len] + count_[len];
    symbols_.assign(std::size_t(offs[kMaxBits + 1]), 0);
    for (int i = 0; i < n; ++i)
      if (lengths[i]) symbols_[std::size_t(offs[lengths[i]]++)] = uint16_t(i);
    std::memset(fast_, 0, sizeof fast_);
    // Walk the codes in canonical order to fill the table with their bit-reversed forms.
    uint32_t code = 0;
    std::size_t index = 0;
    for (int len = 1; len <= kFastBits; ++len) {
      for (int k = 0; k < count_[len]; ++k, ++code, ++index) {
        uint32_t rev = 0;
        // Codes arrive top bit first but sit low bit first in the buffer. Code 10 becomes index 01
        // and fills entries 1, 5, 9 and so on, whatever bits follow it. An entry holds the symbol
        // above 4 bits of length, so 0 can only mean "no short code".
        for (int b = 0; b < len; ++b) rev |= ((code >> b) & 1u) << (len - 1 - b);
        for (uint32_t fill = rev; fill < (1u << kFastBits); fill += 1u << len)
          fast_[fill] = uint16_t((symbols_[index] << 4) | len);
      }
      code <<= 1;
    }
  }

  int decode(BitReader& br) const {
    br.fill(kFastBits);  // may hold fewer bits at the very end of the stream
    uint16_t e = fast_[br.peek() & ((1u << kFastBits) - 1)];
    // Near the end the missing bits read as zeros and could match a code too long for what is
    // left, so the length is checked too. Nothing has been dropped when slow() takes over.
    if (e != 0 && (e & 15) <= br.available()) {
      br.drop(e & 15);
      return e >> 4;
    }
    return slow(br);
  }

 private:
  // Keeps the first code of each length and its place in symbols_. With codes 0, 10 and 11, the
  // bits 1, 1 miss at length 1; at length 2 code is 3, first is 2 and index is 1, which gives
  // symbols_[2].
  int slow(BitReader& br) const {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      code |= int(br.bits(1));
      int count = count_[len];
      if (code - count < first) return symbols_[std::size_t(index + (code - first))];
      index += count;
      first += count;
      first <<= 1;
      code <<= 1;
    }
    throw Bad{"invalid Huffman code"};
  }

  int count_[kMaxBits + 1];
  std::vector<uint16_t> symbols_;
  uint16_t fast_[1u << kFastBits];
};

// Indexed by symbol - 257: symbol 265 has base 11 and one extra bit, so it means 11 or 12.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// The largest distance is 49153 + 16383 = 65536, exactly the window.
constexpr uint32_t kDistBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic block stores the lengths of its code-length code; those it leaves
// out stay 0.
constexpr uint8_t kCodeOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// win_ is both the history for matches and the output buffer: bytes from flushed_ to pos_ still
// have to reach the sink. total_ counts all output and, unlike pos_, never moves back.
class Inflater {
 public:
  Inflater(Source& in, Sink& out) : br_(in), out_(out), win_(4 * kWindow) {}

  // True at the stream's end, false when the sink asked to stop.
  bool run() {
    bool last = false;
    while (!last) {
      last = br_.bits(1) != 0;
      uint32_t type = br_.bits(2);
      bool go = type == 0   ? stored()
                : type == 1 ? fixed()
                : type == 2 ? dynamic()
                            : throw Bad{"invalid block type"};
      if (!go) return false;
    }
    return flush();
  }

 private:
  bool flush() {
    if (pos_ > flushed_ && !out_.put(win_.data() + flushed_, pos_ - flushed_)) return false;
    flushed_ = pos_;
    return true;
  }
  // Keeps room for the longest match behind the 64 KiB of history.
  bool make_room() {
    // After this pos_ is below 131072, and one step adds at most 65538 bytes, so writes stay
    // within the 262144 of win_.
    if (pos_ < 2 * kWindow) return true;
    // Must come before the move, which overwrites bytes not yet sent.
    if (!flush()) return false;
    std::memmove(win_.data(), win_.data() + pos_ - kWindow, kWindow);
    pos_ = flushed_ = kWindow;
    return true;
  }

  bool stored() {
    br_.align();
    uint32_t len = br_.bits(16), nlen = br_.bits(16);
    // The second number is the complement of the first: length 5 comes with 0xfffa.
    if ((len ^ 0xffff) != nlen) throw Bad{"invalid stored block"};
    if (!make_room()) return false;
    br_.bytes(win_.data() + pos_, len);
    pos_ += len;
    total_ += len;
    return true;
  }

  bool fixed() {
    // These codes are the same for each fixed block, so they are built once. Symbols 286 and 287
    // only complete the code; codes() refuses them.
    if (!fixed_ready_) {
      uint8_t l[288];
      for (int i = 0; i < 144; ++i) l[i] = 8;
      for (int i = 144; i < 256; ++i) l[i] = 9;
      for (int i = 256; i < 280; ++i) l[i] = 7;
      for (int i = 280; i < 288; ++i) l[i] = 8;
      fixed_lit_.build(l, 288);
      uint8_t d[32];
      std::memset(d, 5, sizeof d);
      fixed_dist_.build(d, 32);
      fixed_ready_ = true;
    }
    return codes(fixed_lit_, fixed_dist_);
  }

  bool dynamic() {
    int nlen = int(br_.bits(5)) + 257, ndist = int(br_.bits(5)) + 1, ncode = int(br_.bits(4)) + 4;
    // Keeps the lengths within the array: at most 286 here, and ndist can't pass 32.
    if (nlen > 286) throw Bad{"invalid code lengths"};
    uint8_t lengths[286 + 32] = {};
    for (int i = 0; i < ncode; ++i) lengths[kCodeOrder[i]] = uint8_t(br_.bits(3));
    Huffman lencode;
    lencode.build(lengths, 19);
    // The array held the code-length code until now, and old values must not pass for symbol
    // lengths.
    std::memset(lengths, 0, sizeof lengths);
    int i = 0;
    // Both sets of lengths form one run, so a repeat may cross from the first into the second.
    while (i < nlen + ndist) {
      int sym = lencode.decode(br_);
      if (sym < 16) {
        lengths[i++] = uint8_t(sym);
        continue;
      }
      int repeat;
      uint8_t value = 0;
      if (sym == 16) {
        if (i == 0) throw Bad{"invalid code lengths"};
        value = lengths[i - 1];
        repeat = 3 + int(br_.bits(2));
      } else if (sym == 17) {
        repeat = 3 + int(br_.bits(3));
      } else {
        repeat = 11 + int(br_.bits(7));
      }
      if (i + repeat > nlen + ndist) throw Bad{"invalid code lengths"};
      while (repeat--) lengths[i++] = value;
    }
    // Without this symbol the block could never end.
    if (lengths[256] == 0) throw Bad{"no end-of-block code"};
    lit_.build(lengths, nlen);
    dist_.build(lengths + nlen, ndist);
    return codes(lit_, dist_);
  }

  bool codes(const Huffman& lit, const Huffman& dist) {
    for (;;) {
      if (!make_room()) return false;
      int sym = lit.decode(br_);
      if (sym < 256) {
        win_[pos_++] = uint8_t(sym);
        ++total_;
        continue;
      }
      if (sym == 256) return true;
      sym -= 257;
      if (sym >= 29) throw Bad{"invalid length code"};
      std::size_t len = kLengthBase[sym] + br_.bits(kLengthExtra[sym]);
      int dsym = dist.decode(br_);
      if (dsym >= 32) throw Bad{"invalid distance code"};
      std::size_t d = kDistBase[dsym] + br_.bits(kDistExtra[dsym]);
      // Refuses a match that starts before the first output byte. pos_ wouldn't do here, since
      // make_room() resets it.
      if (d > total_ || d > kWindow) throw Bad{"invalid distance"};
      unsigned char* w = win_.data();
      if (d >= len) {
        std::memcpy(w + pos_, w + pos_ - d, len);
      } else {
        // Source and target overlap, so bytes just written are read again: after "ab", distance 2
        // and length 5 add "ababa". memcpy doesn't allow this.
        for (std::size_t k = 0; k < len; ++k) w[pos_ + k] = w[pos_ + k - d];
      }
      pos_ += len;
      total_ += len;
    }
  }

  BitReader br_;
  Sink& out_;
  std::vector<unsigned char> win_;
  std::size_t pos_ = 0, flushed_ = 0;
  uint64_t total_ = 0;
  bool fixed_ready_ = false;
  Huffman fixed_lit_, fixed_dist_, lit_, dist_;
};

}  // namespace

// A sink that stops early still gives success, with finished false. On an error finished is left
// as it was.
Status decode_deflate64(Source& in, Sink& out, bool& finished) {
  try {
    Inflater inflater(in, out);
    finished = inflater.run();
    return {};
  } catch (const Bad& bad) {
    return fail(bad.what ? bad.what : in.error());
  } catch (const std::exception&) {
    return fail("out of memory");
  }
}

}  // namespace kobarin::zip::detail
