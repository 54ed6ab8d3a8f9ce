// The tiny picture behind a cover's difference hash, made in-process by gdk-pixbuf (the
// library that already decodes JPEG thumbnails): its JPEG loader decodes at a reduced scale,
// so a 9 x 8 picture of a thumbnail costs a fraction of a millisecond and no child process.
// The loader is asked for four times the size in each direction and each pixel of the small
// picture is the average of its 4 x 4 block: one picture at two sizes then comes out nearly
// the same, where a direct scale to 9 x 8 would sample a few pixels and flip comparisons.

#include <cstdint>

#include "platform/linux/image_libs.h"
#include "platform/platform.h"

namespace kobarin::platform {
namespace {

struct Size {
  const PixbufApi* pixbuf;
  int width, height;
};

void put_le(std::string& out, std::size_t at, uint32_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) out[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

constexpr int kBlock = 4;

// The plain Windows bitmap every reader knows: 24 bits, bottom-up, rows padded to 4 bytes,
// each pixel the average of a kBlock x kBlock block of the picture.
std::string rgb_to_bmp(const guchar* rgb, int width, int height, int stride, int channels) {
  const std::size_t row = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
  const std::size_t header = 54, data = row * static_cast<std::size_t>(height);
  std::string out(header + data, '\0');
  out[0] = 'B';
  out[1] = 'M';
  put_le(out, 2, static_cast<uint32_t>(header + data), 4);
  put_le(out, 10, header, 4);
  put_le(out, 14, 40, 4);
  put_le(out, 18, static_cast<uint32_t>(width), 4);
  put_le(out, 22, static_cast<uint32_t>(height), 4);
  put_le(out, 26, 1, 2);
  put_le(out, 28, 24, 2);
  put_le(out, 34, static_cast<uint32_t>(data), 4);
  for (int y = 0; y < height; ++y) {
    char* dst = out.data() + header + row * static_cast<std::size_t>(height - 1 - y);
    for (int x = 0; x < width; ++x) {
      unsigned sum[3] = {0, 0, 0};
      for (int dy = 0; dy < kBlock; ++dy) {
        const guchar* src = rgb + static_cast<std::size_t>(y * kBlock + dy) * stride;
        for (int dx = 0; dx < kBlock; ++dx)
          for (int c = 0; c < 3; ++c) sum[c] += src[channels * (x * kBlock + dx) + c];
      }
      constexpr unsigned n = kBlock * kBlock;
      dst[3 * x] = static_cast<char>((sum[2] + n / 2) / n);
      dst[3 * x + 1] = static_cast<char>((sum[1] + n / 2) / n);
      dst[3 * x + 2] = static_cast<char>((sum[0] + n / 2) / n);
    }
  }
  return out;
}

void exact_size(GdkPixbufLoader* loader, int, int, gpointer size_ptr) {
  auto* size = static_cast<Size*>(size_ptr);
  size->pixbuf->loader_set_size(loader, size->width, size->height);
}

}  // namespace

std::optional<std::string> small_bmp(std::string_view jpeg, int width, int height, const fs::path&,
                                     const std::string&) {
  if (width <= 0 || height <= 0) return std::nullopt;
  const PixbufApi* px = pixbuf_api();
  if (!px) return std::nullopt;
  GdkPixbufLoader* loader = px->loader_new_with_type("jpeg", nullptr);
  if (!loader) return std::nullopt;
  Size size{px, width * kBlock, height * kBlock};
  px->signal_connect_data(loader, "size-prepared", G_CALLBACK(exact_size), &size, nullptr, GConnectFlags(0));
  bool ok = px->loader_write(loader, reinterpret_cast<const guchar*>(jpeg.data()), jpeg.size(), nullptr);
  // Closing is required even after a failed write.
  ok = px->loader_close(loader, nullptr) && ok;
  GdkPixbuf* picture = ok ? px->loader_get_pixbuf(loader) : nullptr;
  std::optional<std::string> out;
  if (picture && px->get_width(picture) == size.width && px->get_height(picture) == size.height &&
      px->get_bits_per_sample(picture) == 8 && px->get_n_channels(picture) >= 3)
    out = rgb_to_bmp(px->read_pixels(picture), width, height, px->get_rowstride(picture), px->get_n_channels(picture));
  px->object_unref(loader);
  return out;
}

}  // namespace kobarin::platform
