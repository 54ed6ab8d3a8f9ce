/*
 * Builds the inputs for the page and thumbnail tests: workspace folders, zip books whose entries
 * are honest or lie about their size, raw PNG bytes, request URLs and small pictures encoded by
 * libvips. The book writers create the parent folder, add entries through zip::Writer and finish
 * it. Where a page is compressed by hand, zlib makes a bare Deflate stream that goes in as a raw
 * entry with its size and checksum stated separately. The picture helpers start libvips on first
 * use and answer with an empty optional when it fails.
 */
#include "page_support.h"

#include <gtest/gtest.h>
#include <mutex>
#include <vips/vips.h>
#include <zlib.h>

#include "support/temp.h"

namespace kobarin::test {

void make_workspace(const std::filesystem::path& dir) {
  write_text(dir / ".kobarin-config.json", "{}\n");
  std::filesystem::create_directories(dir / "library");
  std::filesystem::create_directories(dir / "translated");
}

// Entries are written in the order given, each with its own method. A failed assertion leaves only
// this helper, so the calling test runs on with an unfinished book unless it checks for a fatal
// failure.
void write_book(const std::filesystem::path& path, const std::vector<BookEntry>& entries) {
  std::filesystem::create_directories(path.parent_path());
  auto writer = zip::Writer::create(path);
  ASSERT_TRUE(writer.ok()) << writer.error();
  for (const auto& e : entries) {
    zip::Writer::Options options;
    options.method = e.method;
    auto added = writer->add(e.name, e.data, options);
    ASSERT_TRUE(added.ok()) << added.error();
  }
  auto done = writer->finish();
  ASSERT_TRUE(done.ok()) << done.error();
}

void write_bomb_book(const std::filesystem::path& path, const std::string& second) {
  std::string zeros(4u << 20, '\0');
  std::string packed(compressBound(uLong(zeros.size())), '\0');
  z_stream z{};
  // Negative window bits ask for Deflate data without zlib's header and trailer, which is the form
  // a zip entry holds.
  ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(zeros.data());
  z.avail_in = uInt(zeros.size());
  z.next_out = reinterpret_cast<Bytef*>(packed.data());
  z.avail_out = uInt(packed.size());
  // All the input is there and the output is sized for it, so one call must reach the end of the
  // stream; any other result means a cut page.
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  packed.resize(z.total_out);
  deflateEnd(&z);
  std::filesystem::create_directories(path.parent_path());
  auto writer = zip::Writer::create(path);
  ASSERT_TRUE(writer.ok()) << writer.error();
  zip::Writer::RawEntry raw;
  raw.method = 8;
  // The checksum covers just the first 1,000 zeros, to agree with the declared size. A reader that
  // stops at 1,000 bytes finds nothing wrong, so the surplus has to be noticed by its length.
  raw.crc32 = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), 1000));
  raw.uncompressed_size = 1000;
  raw.compressed = packed;
  ASSERT_TRUE(writer->add_raw("01.jpg", raw, {}).ok());
  ASSERT_TRUE(writer->add("02.jpg", second).ok());
  ASSERT_TRUE(writer->finish().ok());
}

void write_zeros_book(const std::filesystem::path& path, uint64_t size, bool stored) {
  std::filesystem::create_directories(path.parent_path());
  auto writer = zip::Writer::create(path);
  ASSERT_TRUE(writer.ok()) << writer.error();
  // The stored form does hold all `size` bytes in memory at once, so huge sizes belong to the
  // other branch.
  if (stored) {
    zip::Writer::Options options;
    options.method = zip::Writer::Method::Stored;
    ASSERT_TRUE(writer->add("01.png", std::string(size, '\0'), options).ok());
  } else {
    // Deflated piece by piece, so the test never holds the whole page.
    std::string packed;
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 1, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::string zeros(1u << 20, '\0');
    std::string out(1u << 16, '\0');
    uLong crc = crc32(0, nullptr, 0);
    // With 2.5 MiB the rounds take 1 MiB, 1 MiB and 0.5 MiB, and the last one finishes the stream.
    // A size of 0 goes straight to the finish with no input and still gives a valid empty stream.
    for (uint64_t left = size;;) {
      auto n = static_cast<uInt>(std::min<uint64_t>(left, zeros.size()));
      crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), n);
      left -= n;
      z.next_in = reinterpret_cast<Bytef*>(zeros.data());
      z.avail_in = n;
      int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
      int rc;
      // A full output buffer may mean that more is waiting, so deflate is called until it leaves
      // room. The result counts only at the finish, because an extra call without input may merely
      // report that it made no progress.
      do {
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = uInt(out.size());
        rc = deflate(&z, flush);
        packed.append(out.data(), out.size() - z.avail_out);
      } while (z.avail_out == 0);
      if (flush == Z_FINISH) {
        ASSERT_EQ(rc, Z_STREAM_END);
        break;
      }
    }
    deflateEnd(&z);
    zip::Writer::RawEntry raw;
    raw.method = 8;
    raw.crc32 = uint32_t(crc);
    raw.uncompressed_size = size;
    raw.compressed = packed;
    ASSERT_TRUE(writer->add_raw("01.png", raw, {}).ok());
  }
  ASSERT_TRUE(writer->add("02.jpg", "fine").ok());
  ASSERT_TRUE(writer->finish().ok());
}

std::string zeros_png(int width, int height, std::optional<std::pair<uint32_t, uint32_t>> declared) {
  // PNG numbers go highest byte first: 1000 becomes 00 00 03 E8.
  auto be32 = [](std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((v >> shift) & 0xFF));
  };
  // The length counts the data alone, while the checksum covers the type and the data.
  auto chunk = [&](std::string& png, const char* type, const std::string& data) {
    be32(png, uint32_t(data.size()));
    std::string body = type + data;
    png += body;
    be32(png, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
  };
  std::string png = "\x89PNG\r\n\x1a\n", ihdr;
  be32(ihdr, declared ? declared->first : uint32_t(width));
  be32(ihdr, declared ? declared->second : uint32_t(height));
  // The length is given because the bytes contain zeros, which would end a plain C string. They
  // say 8 bits a sample, greyscale, and the standard compression and filter, without interlacing.
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);
  chunk(png, "IHDR", ihdr);
  // Each row starts with a filter byte, 0 for none, hence width + 1. The rows follow the real
  // width and height even when the header declares others.
  std::string row(std::size_t(width) + 1, '\0'), out(1u << 16, '\0'), packed;
  z_stream z{};
  // Unlike the zip pages, IDAT data needs the zlib wrapper, so this is the plain deflateInit. The
  // stream is finished on the last row, which takes a height of at least 1.
  deflateInit(&z, 9);
  for (int y = 0; y < height; ++y) {
    z.next_in = reinterpret_cast<Bytef*>(row.data());
    z.avail_in = uInt(row.size());
    int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = uInt(out.size());
      deflate(&z, flush);
      packed.append(out.data(), out.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  return png;
}

std::string cbz_url(const std::string& path, std::optional<std::string> query) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "cbz://localhost/";
  // Bytes are taken unsigned so that those above 127 index the hex table properly. The slash is
  // encoded too: "a/é" gives "a%2F%C3%A9".
  for (unsigned char c : path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  // The query is added as it stands, so the caller encodes it; an empty one still adds the "?".
  if (query) out += "?" + *query;
  return out;
}

namespace {
void init_vips() {
  static std::once_flag once;
  std::call_once(once, [] { VIPS_INIT("kobarin-tests"); });
}
}  // namespace

std::optional<std::string> make_picture(const std::string& suffix, int width, int height, bool alpha) {
  init_vips();
  int bands = alpha ? 4 : 3;
  std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * bands);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      unsigned char* p = &pixels[(static_cast<size_t>(y) * width + x) * bands];
      // Red grows to the right and green downwards, so a test can tell where a pixel came from. At
      // width 100 the last column has red 99 * 255 / 100 = 252.
      p[0] = static_cast<unsigned char>(x * 255 / width);
      p[1] = static_cast<unsigned char>(y * 255 / height);
      p[2] = static_cast<unsigned char>((x + y) & 0xff);
      // The left half is fully transparent; at width 5 that is columns 0 and 1.
      if (alpha) p[3] = static_cast<unsigned char>(x < width / 2 ? 0 : 255);
    }
  VipsImage* image = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), width, height, bands, VIPS_FORMAT_UCHAR);
  if (!image) return std::nullopt;
  void* buffer = nullptr;
  size_t length = 0;
  int rc = vips_image_write_to_buffer(image, suffix.c_str(), &buffer, &length, nullptr);
  g_object_unref(image);
  if (rc != 0) {
    // libvips gathers its errors in one buffer, so it is emptied here to keep this failure out of
    // later messages.
    vips_error_clear();
    return std::nullopt;
  }
  std::string out(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return out;
}

std::optional<std::string> make_turned_jpeg(int width, int height, int orientation) {
  auto plain = make_picture(".jpg", width, height);
  if (!plain) return std::nullopt;
  VipsImage* image = vips_image_new_from_buffer(plain->data(), plain->size(), "", nullptr);
  if (!image) return std::nullopt;
  VipsImage* copy = nullptr;
  // The tag is set on a copy, as an image from the library may be shared. The pixels aren't
  // turned, only marked. libvips reads them from `plain` without copying it, so `plain` must live
  // until the write is done.
  int rc = vips_copy(image, &copy, nullptr);
  g_object_unref(image);
  if (rc != 0) return std::nullopt;
  vips_image_set_int(copy, "orientation", orientation);
  void* buffer = nullptr;
  size_t length = 0;
  rc = vips_image_write_to_buffer(copy, ".jpg", &buffer, &length, nullptr);
  g_object_unref(copy);
  if (rc != 0) return std::nullopt;
  std::string out(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return out;
}

std::optional<std::pair<int, int>> picture_size(const std::string& bytes) {
  init_vips();
  VipsImage* image = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  if (!image) {
    vips_error_clear();
    return std::nullopt;
  }
  // This is the size as stored: a 40 x 20 JPEG marked to be turned by a quarter still gives 40 and
  // 20.
  std::pair<int, int> size{vips_image_get_width(image), vips_image_get_height(image)};
  g_object_unref(image);
  return size;
}

std::optional<std::vector<double>> picture_pixel(const std::string& bytes, int x, int y) {
  init_vips();
  VipsImage* image = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  if (!image) {
    vips_error_clear();
    return std::nullopt;
  }
  double* values = nullptr;
  int n = 0;
  // A point outside the picture makes this fail, which gives none. The values come in an array
  // that the caller must free, one for each band.
  int rc = vips_getpoint(image, &values, &n, x, y, nullptr);
  g_object_unref(image);
  if (rc != 0) {
    vips_error_clear();
    return std::nullopt;
  }
  std::vector<double> out(values, values + n);
  g_free(values);
  return out;
}

}  // namespace kobarin::test
