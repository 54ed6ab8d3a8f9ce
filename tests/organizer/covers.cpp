/*
 * Makes the pictures that cover tests feed to the code under test. JPEG covers are computed from a
 * seed and encoded by libvips, so the same seed gives the same scene at any size. Bitmaps are laid
 * out by hand instead, giving tests exact control over each grey and over the storage order.
 */
#include "organizer/covers.h"

#include <algorithm>
#include <cmath>
#include <vips/vips.h>

namespace kobarin::test {
namespace {

// The caller must have sized the string already: nothing is appended. Writing 54 in four bytes
// gives 36 00 00 00 in hex.
void put_le(std::string& out, std::size_t at, uint32_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) out[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

}  // namespace

std::string cover_jpeg(int seed, int width, int height) {
  static const bool ready = VIPS_INIT("kobarin-tests") == 0;
  if (!ready) return {};
  // A coarse grid of values chosen by the seed, drawn smooth: a picture with large features,
  // as covers have, and no two neighbouring columns alike.
  constexpr int kGrid = 7;
  double grid[kGrid][kGrid];
  uint32_t state = 2654435761u * static_cast<uint32_t>(seed + 1);
  for (auto& row : grid)
    for (double& cell : row) {
      // Unsigned arithmetic wraps, so the sequence is the same on each run; dropping the low 8
      // bits leaves 24, which puts the cell in 0 to just under 1.
      state = state * 1664525u + 1013904223u;
      cell = (state >> 8) / double(1 << 24);
    }
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      double u = (x + 0.5) / width * (kGrid - 1), v = (y + 0.5) / height * (kGrid - 1);
      // Capping at 5 keeps i + 1 and j + 1 inside the seven grid points, even if rounding brought
      // u or v up to 6.
      int i = std::min(static_cast<int>(u), kGrid - 2), j = std::min(static_cast<int>(v), kGrid - 2);
      double fu = u - i, fv = v - j;
      double value = (grid[j][i] * (1 - fu) + grid[j][i + 1] * fu) * (1 - fv) +
                     (grid[j + 1][i] * (1 - fu) + grid[j + 1][i + 1] * fu) * fv;
      auto grey = static_cast<unsigned char>(std::clamp(value, 0.0, 1.0) * 255);
      unsigned char* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
      p[0] = grey;
      p[1] = grey;
      p[2] = static_cast<unsigned char>(255 - grey);
    }
  VipsImage* image = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), width, height, 3, VIPS_FORMAT_UCHAR);
  if (!image) return {};
  void* buffer = nullptr;
  size_t length = 0;
  int rc = vips_image_write_to_buffer(image, ".jpg", &buffer, &length, "Q", 90, nullptr);
  g_object_unref(image);
  if (rc != 0) return {};
  // The encoded bytes are copied out first because the buffer has to be released with g_free.
  std::string out(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return out;
}

// Needs at least eight rows of nine values. Rows are padded to a multiple of four bytes: 27
// becomes 28 at 24 bits, while 36 stays at 32 bits, where the fourth byte of each pixel remains 0.
std::string grey_bmp(const std::vector<std::vector<uint8_t>>& rows, bool top_down, int bits) {
  const std::size_t pixel = bits / 8, row = (9 * pixel + 3) / 4 * 4, header = 54;
  std::string out(header + row * 8, '\0');
  out[0] = 'B';
  out[1] = 'M';
  put_le(out, 10, header, 4);
  put_le(out, 14, 40, 4);
  put_le(out, 18, 9, 4);
  put_le(out, 22, top_down ? static_cast<uint32_t>(-8) : 8u, 4);
  put_le(out, 26, 1, 2);
  put_le(out, 28, static_cast<uint32_t>(bits), 2);
  for (std::size_t y = 0; y < 8; ++y) {
    std::size_t stored = top_down ? y : 7 - y;
    for (std::size_t x = 0; x < 9; ++x)
      for (std::size_t b = 0; b < 3; ++b) out[header + stored * row + x * pixel + b] = static_cast<char>(rows[y][x]);
  }
  return out;
}

}  // namespace kobarin::test
