/*
 * Builds the small files that tests read: zip archives from a list of entries, and JPEG and PNG
 * images of a chosen size. The images are assembled byte by byte in memory, with shared helpers
 * for big-endian numbers, and zlib supplies the PNG's checksums and compression.
 */
#include "library/fixtures.h"

#include <zlib.h>


namespace kobarin::test {

// Stops at the first error and returns it. The archive is complete only once finish() has
// succeeded.
Status make_cbz(const fs::path& path, const std::vector<FixtureEntry>& entries) {
  auto w = zip::Writer::create(path);
  if (!w) return w.take_error();
  for (const auto& e : entries) {
    zip::Writer::Options o;
    o.method = e.method;
    if (auto s = w->add(e.name, e.data, o); !s) return s;
  }
  return w->finish();
}

namespace {

void be16(std::string& out, int v) {
  out.push_back(char((v >> 8) & 0xff));
  out.push_back(char(v & 0xff));
}

void be32(std::string& out, uint32_t v) {
  be16(out, int(v >> 16));
  be16(out, int(v & 0xffff));
}

void png_chunk(std::string& out, const char* type, const std::string& data) {
  be32(out, uint32_t(data.size()));
  // The checksum covers type and data, while the length before them counts the data alone.
  std::string body = std::string(type, 4) + data;
  out += body;
  be32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

}  // namespace

// Every 8x8 block has DC difference 0 and an immediate end-of-block, so with one-code Huffman
// tables ("0" for DC category 0, "0" for EOB) each block is the two bits "00".
std::string tiny_jpeg(int width, int height) {
  std::string j = "\xFF\xD8";
  j += "\xFF\xDB";  // quantisation table 0, all ones
  // Segment lengths include their own two bytes: 2 + 1 table id + 64 values = 67.
  be16(j, 67);
  j.push_back(0);
  j.append(64, '\x01');
  j += "\xFF\xC0";  // baseline frame, one component
  be16(j, 11);
  j.push_back(8);
  be16(j, height);
  be16(j, width);
  j.push_back(1);
  j += std::string("\x01\x11\x00", 3);
  for (int cls = 0; cls < 2; ++cls) {  // DC then AC table 0, each one symbol 0 of length 1
    j += "\xFF\xC4";
    be16(j, 3 + 16 + 1);
    j.push_back(char(cls << 4));
    j.push_back(1);
    j.append(15, '\0');
    j.push_back(0);
  }
  j += "\xFF\xDA";
  be16(j, 8);
  j.push_back(1);
  j += std::string("\x01\x00\x00\x3F\x00", 5);
  long blocks = long((width + 7) / 8) * ((height + 7) / 8);
  long bits = blocks * 2;
  std::string scan(std::size_t((bits + 7) / 8), '\0');
  // An 8x8 image has one block, so 2 bits in one byte, and the six left over become 0x3F.
  if (bits % 8) scan.back() = char((1 << (8 - bits % 8)) - 1);  // pad with ones
  j += scan;
  j += "\xFF\xD9";
  return j;
}

std::string tiny_png(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  be32(ihdr, uint32_t(width));
  be32(ihdr, uint32_t(height));
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  png_chunk(png, "IHDR", ihdr);
  std::string raw;
  for (int y = 0; y < height; ++y) {
    // Each row starts with its filter type, 0 for none.
    raw.push_back(0);
    for (int x = 0; x < width; ++x) {
      raw.push_back(char(r));
      raw.push_back(char(g));
      raw.push_back(char(b));
    }
  }
  uLongf len = compressBound(uLong(raw.size()));
  std::string z(len, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()));
  // compress() has set len to the real size, below or at the bound.
  z.resize(len);
  png_chunk(png, "IDAT", z);
  png_chunk(png, "IEND", "");
  return png;
}

}  // namespace kobarin::test
