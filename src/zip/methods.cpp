// The compression methods served by system libraries: Deflate (zlib), bzip2, LZMA and XZ
// (liblzma), Zstandard. Each one streams: a chunk in, at most a buffer out, until the
// stream's end or until the sink has enough.

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "zip/format.h"

namespace kobarin::zip::detail {

namespace {

constexpr std::size_t kOutChunk = 64 * 1024;

// The largest LZMA dictionary we accept: 7-Zip's own presets stay far below it, and a forged
// header asking for gigabytes gets an error instead of the memory.
constexpr uint64_t kMaxLzmaDict = 512ull << 20;
constexpr uint64_t kXzMemLimit = kMaxLzmaDict + (64ull << 20);

}  // namespace

Status decode_deflate(Source& in, Sink& out, bool& finished) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return fail("inflate could not start");
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
  unsigned char buf[kOutChunk];
  const unsigned char* p = nullptr;
  std::size_t n = 0;
  bool pending = false;  // a full output buffer may leave output inside zlib
  for (;;) {
    if (z.avail_in == 0 && !pending) {
      if (!in.next(p, n)) return fail(in.failed() ? in.error() : "unexpected end of data");
      z.next_in = const_cast<Bytef*>(p);
      z.avail_in = static_cast<uInt>(n);
    }
    z.next_out = buf;
    z.avail_out = sizeof buf;
    int rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
      return fail(z.msg ? z.msg : "invalid Deflate data");
    pending = z.avail_out == 0;
    if (!out.put(buf, sizeof buf - z.avail_out)) return {};
    if (rc == Z_STREAM_END) {
      finished = true;
      return {};
    }
  }
}

Status decode_bzip2(Source& in, Sink& out, bool& finished) {
  bz_stream b;
  std::memset(&b, 0, sizeof b);
  if (BZ2_bzDecompressInit(&b, 0, 0) != BZ_OK) return fail("bzip2 could not start");
  std::unique_ptr<bz_stream, int (*)(bz_stream*)> guard(&b, BZ2_bzDecompressEnd);
  char buf[kOutChunk];
  const unsigned char* p = nullptr;
  std::size_t n = 0;
  bool pending = false;
  for (;;) {
    if (b.avail_in == 0 && !pending) {
      if (!in.next(p, n)) return fail(in.failed() ? in.error() : "unexpected end of data");
      b.next_in = reinterpret_cast<char*>(const_cast<unsigned char*>(p));
      b.avail_in = static_cast<unsigned>(n);
    }
    b.next_out = buf;
    b.avail_out = sizeof buf;
    int rc = BZ2_bzDecompress(&b);
    if (rc != BZ_OK && rc != BZ_STREAM_END) return fail("invalid bzip2 data");
    pending = b.avail_out == 0;
    if (!out.put(buf, sizeof buf - b.avail_out)) return {};
    if (rc == BZ_STREAM_END) {
      finished = true;
      return {};
    }
  }
}

namespace {

Status run_lzma(lzma_stream& s, Source& in, Sink& out, bool& finished) {
  unsigned char buf[kOutChunk];
  const unsigned char* p = nullptr;
  std::size_t n = 0;
  bool input_done = false;
  for (;;) {
    if (s.avail_in == 0 && !input_done) {
      if (in.next(p, n)) {
        s.next_in = p;
        s.avail_in = n;
      } else if (in.failed()) {
        return fail(in.error());
      } else {
        input_done = true;
      }
    }
    s.next_out = buf;
    s.avail_out = sizeof buf;
    lzma_ret rc = lzma_code(&s, input_done ? LZMA_FINISH : LZMA_RUN);
    if (!out.put(buf, sizeof buf - s.avail_out)) return {};
    if (rc == LZMA_STREAM_END) {
      finished = true;
      return {};
    }
    if (rc == LZMA_MEMLIMIT_ERROR || rc == LZMA_MEM_ERROR) return fail("needs too much memory");
    if (rc == LZMA_BUF_ERROR) return fail("unexpected end of data");
    if (rc != LZMA_OK) return fail("invalid LZMA data");
  }
}

}  // namespace

// The entry begins with its own small header: version (2 bytes), properties size (2 bytes)
// and the LZMA properties (5 bytes: lc/lp/pb and the dictionary size).
Status decode_lzma(Source& in, Sink& out, bool& finished, bool end_marker, uint64_t size) {
  unsigned char head[9];
  std::size_t have = 0;
  const unsigned char* p = nullptr;
  std::size_t n = 0;
  while (have < sizeof head) {
    if (!in.next(p, n)) return fail(in.failed() ? in.error() : "unexpected end of data");
    std::size_t take = std::min(n, sizeof head - have);
    std::memcpy(head + have, p, take);
    have += take;
    if (have == sizeof head) {
      p += take;
      n -= take;
    }
  }
  if (get16(head + 2) != 5) return fail("unsupported LZMA properties");
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, head + 4, 5) != LZMA_OK) return fail("invalid LZMA properties");
  auto* opt = static_cast<lzma_options_lzma*>(filters[0].options);
  std::unique_ptr<void, void (*)(void*)> opt_guard(opt, free);
  // No match reaches further back than the bytes produced, and we stop within one output
  // chunk past the sink's limit: a short read (a ComicInfo prefix) needs no 8 MiB dictionary.
  uint64_t enough = out.limit() + 2 * kOutChunk;
  if (enough < opt->dict_size) opt->dict_size = static_cast<uint32_t>(std::max<uint64_t>(enough, 4096));
  if (opt->dict_size > kMaxLzmaDict) return fail("needs too much memory");
  // Without the end-marker flag the stream stops at the entry's size; with it, at the marker.
  opt->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  uint64_t known = end_marker ? LZMA_VLI_UNKNOWN : size;
  opt->ext_size_low = static_cast<uint32_t>(known);
  opt->ext_size_high = static_cast<uint32_t>(known >> 32);
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&s, filters) != LZMA_OK) return fail("LZMA could not start");
  std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> guard(&s, lzma_end);
  s.next_in = p;
  s.avail_in = n;
  return run_lzma(s, in, out, finished);
}

Status decode_xz(Source& in, Sink& out, bool& finished) {
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&s, kXzMemLimit, 0) != LZMA_OK) return fail("XZ could not start");
  std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> guard(&s, lzma_end);
  return run_lzma(s, in, out, finished);
}

Status decode_zstd(Source& in, Sink& out, bool& finished) {
  std::unique_ptr<ZSTD_DStream, std::size_t (*)(ZSTD_DStream*)> d(ZSTD_createDStream(), ZSTD_freeDStream);
  if (!d) return fail("Zstandard could not start");
  // Frames asking for a window above 256 MiB are refused rather than given the memory.
  ZSTD_DCtx_setParameter(d.get(), ZSTD_d_windowLogMax, 28);
  unsigned char buf[kOutChunk];
  const unsigned char* p = nullptr;
  std::size_t n = 0;
  ZSTD_inBuffer ib{nullptr, 0, 0};
  std::size_t last = 1;
  bool pending = false;
  for (;;) {
    if (ib.pos == ib.size && !pending) {
      if (!in.next(p, n)) {
        if (in.failed()) return fail(in.error());
        if (last == 0) {
          finished = true;
          return {};
        }
        return fail("unexpected end of data");
      }
      ib = {p, n, 0};
    }
    ZSTD_outBuffer ob{buf, sizeof buf, 0};
    last = ZSTD_decompressStream(d.get(), &ob, &ib);
    if (ZSTD_isError(last)) return fail(ZSTD_getErrorName(last));
    pending = ob.pos == ob.size && last != 0;  // 0: the frame is complete and flushed
    if (!out.put(buf, ob.pos)) return {};
  }
}

}  // namespace kobarin::zip::detail
