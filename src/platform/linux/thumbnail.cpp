// Cover thumbnails and preview pages. For covers, JPEG and PNG pages, nearly every page there is, go through gdk-pixbuf
// (PNGs above 16 megapixels excepted, below),
// whose loaders decode a JPEG at a reduced scale and cost a third of libvips' time per cover
// here (bench/make_thumbs.cpp); GIF, WebP and AVIF, which gdk-pixbuf can't read as
// installed, go through libvips. The type is taken from the bytes, and each library is
// given only the decoders named here. Preview pages, made larger than covers, all go through
// libvips, which shrinks a JPEG as it decodes it too. Each library is loaded when the first
// picture it makes is asked for (image_libs.h).

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>
#include <string_view>
#include <fcntl.h>
#include <unistd.h>

#include "platform/linux/image_libs.h"
#include "platform/platform.h"

namespace kobarin::platform {
namespace {

std::string take_vips_error(const VipsApi& vips) {
  char* text = vips.error_buffer_copy();
  std::string out = text ? text : "";
  vips.free(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out.empty() ? std::string("The picture couldn't be converted.") : out;
}

// Owns one reference of a GObject.
template <class T>
struct Ref {
  explicit Ref(decltype(&::g_object_unref) unref) : unref_(unref) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (p) unref_(p);
  }
  T* p = nullptr;

 private:
  decltype(&::g_object_unref) unref_;
};

Status write_all(const fs::path& target, const void* data, size_t size) {
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(os_error_text(errno));
  auto bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      return fail(os_error_text(err));
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return fail(os_error_text(errno));
  return {};
}

enum class Kind { Jpeg, Png, Other };

Kind sniff(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xFF\xD8\xFF") return Kind::Jpeg;
  if (bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1A\n", 8)) return Kind::Png;
  return Kind::Other;
}

// gdk-pixbuf's PNG loader builds the whole picture before it scales it: a PNG is decoded by it
// only up to this size (64 MiB of pixels); a larger one goes through libvips, which reads it in
// order and shrinks it as it goes (an 8000 x 8000 PNG: 74 MiB instead of 196 MiB, see
// bench/hostile.sh). Its JPEG loader decodes at 1/2 to 1/8 of the size, so JPEG needs no such bound.
constexpr int64_t kFullDecodePixels = int64_t{4096} * 4096;

bool too_many_pixels(int64_t width, int64_t height) { return width > 0 && height > 0 && width * height > kMaxPicturePixels; }

// Width and height from a PNG's header chunk, which the format puts first.
std::optional<std::pair<int64_t, int64_t>> png_size(std::string_view bytes) {
  if (bytes.size() < 24 || bytes.substr(12, 4) != "IHDR") return std::nullopt;
  auto be32 = [&](std::size_t at) {
    int64_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  return std::pair{be32(16), be32(20)};
}

struct FitRequest {
  const PixbufApi* pixbuf;
  int max_side;
  bool too_large = false;
};

void scale_to_fit(GdkPixbufLoader* loader, int width, int height, gpointer request_ptr) {
  auto& request = *static_cast<FitRequest*>(request_ptr);
  int max_side = request.max_side;
  if (width <= 0 || height <= 0) return;
  // The loader tells the size before it makes room for a single pixel; a size of 0 stops it.
  if (too_many_pixels(width, height)) {
    request.too_large = true;
    request.pixbuf->loader_set_size(loader, 0, 0);
    return;
  }
  int w = width >= height ? max_side : std::max(1, static_cast<int>((int64_t{width} * max_side + height / 2) / height));
  int h = height > width ? max_side : std::max(1, static_cast<int>((int64_t{height} * max_side + width / 2) / width));
  request.pixbuf->loader_set_size(loader, w, h);
}

std::string take_gerror(const PixbufApi& px, GError*& error) {
  std::string text = error && error->message ? error->message : "The picture couldn't be converted.";
  px.clear_error(&error);
  return text;
}

Status pixbuf_thumbnail(std::string_view bytes, Kind kind, const fs::path& target, int max_side, int quality) {
  const PixbufApi* api = pixbuf_api();
  if (!api) return fail("The image library couldn't be started.");
  const PixbufApi& px = *api;
  GError* error = nullptr;
  GdkPixbufLoader* loader = px.loader_new_with_type(kind == Kind::Jpeg ? "jpeg" : "png", &error);
  if (!loader) return fail(take_gerror(px, error));
  Ref<GdkPixbufLoader> loader_ref(px.object_unref);
  loader_ref.p = loader;
  FitRequest fit{&px, max_side};
  px.signal_connect_data(loader, "size-prepared", G_CALLBACK(scale_to_fit), &fit, nullptr, GConnectFlags(0));
  bool ok = px.loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
  // Closing is required even after a failed write; its own error then adds nothing.
  GError* close_error = nullptr;
  bool closed = px.loader_close(loader, ok ? &error : &close_error);
  px.clear_error(&close_error);
  if (fit.too_large) {
    px.clear_error(&error);
    return fail(std::string(kPictureTooLarge));
  }
  if (!ok || !closed) return fail(take_gerror(px, error));
  GdkPixbuf* loaded = px.loader_get_pixbuf(loader);
  if (!loaded) return fail("The picture couldn't be converted.");
  Ref<GdkPixbuf> upright(px.object_unref);
  upright.p = px.apply_embedded_orientation(loaded);
  GdkPixbuf* picture = upright.p ? upright.p : loaded;
  Ref<GdkPixbuf> flat(px.object_unref);
  if (px.get_has_alpha(picture)) {
    // JPEG has no transparency; transparent parts show as white paper.
    int w = px.get_width(picture), h = px.get_height(picture);
    flat.p = px.composite_color_simple(picture, w, h, GDK_INTERP_NEAREST, 255, std::max(w, h) + 1, 0xFFFFFF, 0xFFFFFF);
    if (!flat.p) return fail("The picture couldn't be converted.");
    picture = flat.p;
  }
  gchar* buffer = nullptr;
  gsize length = 0;
  std::string q = std::to_string(quality);
  if (!px.save_to_buffer(picture, &buffer, &length, "jpeg", &error, "quality", q.c_str(), nullptr))
    return fail(take_gerror(px, error));
  Status written = write_all(target, buffer, length);
  px.free(buffer);
  return written;
}

}  // namespace

Status make_thumbnail(const fs::path& source, const fs::path& target, int max_side, int quality) {
  auto bytes = read_file(source);
  if (!bytes) return bytes.take_error();
  Kind kind = sniff(*bytes);
  if (kind == Kind::Png) {
    auto size = png_size(*bytes);
    if (!size) return fail("The picture couldn't be converted.");
    if (too_many_pixels(size->first, size->second)) return fail(std::string(kPictureTooLarge));
    if (size->first * size->second > kFullDecodePixels) kind = Kind::Other;
  }
  if (kind != Kind::Other) return pixbuf_thumbnail(*bytes, kind, target, max_side, quality);
  const VipsApi* api = vips_api();
  if (!api) return fail("The image library couldn't be started.");
  const VipsApi& vips = *api;
  {
    // The header alone, read before any pixel: what the picture would cost decoded.
    Ref<VipsSource> head_source(vips.object_unref);
    head_source.p = vips.source_new_from_memory(bytes->data(), bytes->size());
    if (!head_source.p) return fail(take_vips_error(vips));
    Ref<VipsImage> head(vips.object_unref);
    head.p = vips.image_new_from_source(head_source.p, "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    if (!head.p) return fail(take_vips_error(vips));
    if (too_many_pixels(vips.image_get_width(head.p), vips.image_get_height(head.p)))
      return fail(std::string(kPictureTooLarge));
  }
  Ref<VipsSource> in(vips.object_unref);
  in.p = vips.source_new_from_memory(bytes->data(), bytes->size());
  if (!in.p) return fail(take_vips_error(vips));
  Ref<VipsImage> thumb(vips.object_unref);
  // The bounding box is square, so the longer side becomes max_side whatever the shape.
  if (vips.thumbnail_source(in.p, &thumb.p, max_side, "height", max_side, nullptr) != 0)
    return fail(take_vips_error(vips));
  VipsImage* flat_input = thumb.p;
  Ref<VipsImage> flat(vips.object_unref);
  if (vips.image_hasalpha(thumb.p)) {
    // JPEG has no transparency; transparent parts show as white paper.
    VipsArrayDouble* white = vips.array_double_newv(1, 255.0);
    int rc = vips.flatten(thumb.p, &flat.p, "background", white, nullptr);
    vips.area_unref(VIPS_AREA(white));
    if (rc != 0) return fail(take_vips_error(vips));
    flat_input = flat.p;
  }
  void* buffer = nullptr;
  size_t length = 0;
  if (vips.jpegsave_buffer(flat_input, &buffer, &length, "Q", quality, "strip", TRUE, nullptr) != 0)
    return fail(take_vips_error(vips));
  Status written = write_all(target, buffer, length);
  vips.free(buffer);
  return written;
}

namespace {

// The page formats the preview shows besides JPEG and PNG: GIF, WebP and HEIF (AVIF among them).
// libvips picks its reader by the bytes as well; this keeps every other reader it has (TIFF,
// its own formats, text matrices) away from what a book holds.
bool other_page_format(std::string_view b) {
  if (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a") return true;
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return true;
  return b.size() >= 12 && b.substr(4, 4) == "ftyp";
}

// libvips' message is of no use to the caller, which says only that the page can't be shown;
// taking it empties the library's buffer.
Result<ShrunkPage> not_a_picture(const VipsApi& vips) {
  take_vips_error(vips);
  return fail(std::string(kNotAPicture));
}

// A JPEG the right way up is decoded at 1/2, 1/4 or 1/8 of its size where that still leaves it
// at least `width` wide, and resized from there: libvips' thumbnail keeps a factor of two over
// for the resize and so decoded a 1200 x 1700 scan whole for a 384-pixel column (23-33 ms a page
// here against 15-20). The height is the page's in proportion, rounded.
VipsImage* shrink_upright_jpeg(const VipsApi& vips, VipsSource* in, const ShrunkPage& page, int width) {
  int shrink = 1;
  while (shrink < 8 && page.page_width / (shrink * 2) >= width) shrink *= 2;
  Ref<VipsImage> loaded(vips.object_unref);
  if (vips.jpegload_source(in, &loaded.p, "shrink", shrink, "access", VIPS_ACCESS_SEQUENTIAL, nullptr) != 0) return nullptr;
  const int height = std::max<int>(1, static_cast<int>((int64_t{page.page_height} * width * 2 + page.page_width) / (2 * int64_t{page.page_width})));
  VipsImage* out = nullptr;
  if (vips.resize(loaded.p, &out, double(width) / vips.image_get_width(loaded.p), "vscale",
                  double(height) / vips.image_get_height(loaded.p), nullptr) != 0)
    return nullptr;
  return out;
}

}  // namespace

bool prepare_page_shrinking() { return vips_api() != nullptr; }

Result<ShrunkPage> shrink_page(std::string_view page, int width) {
  if (width < 1 || width > kMaxShownWidth) return fail("The width asked for is out of range.");
  const Kind kind = sniff(page);
  if (kind == Kind::Other && !other_page_format(page)) return fail(std::string(kNotAPicture));
  const VipsApi* api = vips_api();
  if (!api) return fail("The image library couldn't be started.");
  const VipsApi& vips = *api;
  ShrunkPage out;
  int orientation = 1;
  {
    // The header alone: the page's size, upright, and what it would cost decoded.
    Ref<VipsSource> head_source(vips.object_unref);
    head_source.p = vips.source_new_from_memory(page.data(), page.size());
    if (!head_source.p) return not_a_picture(vips);
    Ref<VipsImage> head(vips.object_unref);
    head.p = vips.image_new_from_source(head_source.p, "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    if (!head.p) return not_a_picture(vips);
    out.page_width = vips.image_get_width(head.p);
    out.page_height = vips.image_get_height(head.p);
    if (out.page_width <= 0 || out.page_height <= 0) return not_a_picture(vips);
    if (too_many_pixels(out.page_width, out.page_height)) return fail(std::string(kPictureTooLarge));
    orientation = vips.image_get_orientation(head.p);
    if (orientation >= 5 && orientation <= 8) std::swap(out.page_width, out.page_height);
  }
  out.width = out.page_width;
  out.height = out.page_height;
  if (out.page_width <= width) return out;
  Ref<VipsSource> in(vips.object_unref);
  in.p = vips.source_new_from_memory(page.data(), page.size());
  if (!in.p) return not_a_picture(vips);
  Ref<VipsImage> shrunk(vips.object_unref);
  if (kind == Kind::Jpeg && orientation <= 1) {
    shrunk.p = shrink_upright_jpeg(vips, in.p, out, width);
    if (!shrunk.p) return not_a_picture(vips);
  } else if (vips.thumbnail_source(in.p, &shrunk.p, width, "height", VIPS_MAX_COORD, "size", VIPS_SIZE_DOWN, nullptr) != 0) {
    // (the width alone bounds it: the box is as tall as a picture can be; never made larger)
    return not_a_picture(vips);
  }
  out.width = vips.image_get_width(shrunk.p);
  out.height = vips.image_get_height(shrunk.p);
  out.jpeg = kind == Kind::Jpeg;
  void* buffer = nullptr;
  size_t length = 0;
  // The pixels are decoded as the picture is encoded: a page damaged past its header fails here.
  int rc = out.jpeg ? vips.jpegsave_buffer(shrunk.p, &buffer, &length, "Q", 90, "strip", TRUE, nullptr)
                    : vips.pngsave_buffer(shrunk.p, &buffer, &length, "strip", TRUE, nullptr);
  if (rc != 0) return not_a_picture(vips);
  out.bytes.assign(static_cast<const char*>(buffer), length);
  vips.free(buffer);
  return out;
}

}  // namespace kobarin::platform
