// Cover thumbnails. JPEG and PNG pages, nearly every page there is, go through gdk-pixbuf,
// whose loaders decode a JPEG at a reduced scale and cost a third of libvips' time per cover
// here (bench/make_thumbs.cpp); GIF, WebP and AVIF, which gdk-pixbuf can't read as
// installed, go through libvips. The type is taken from the bytes, and each library is
// given only the decoders named here.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <fcntl.h>
#include <mutex>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>
#include <vips/vips.h>

#include "platform/platform.h"

namespace kobarin::platform {
namespace {

bool vips_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    if (VIPS_INIT("kobarin") != 0) return;
    // Pages come from the internet: keep the loaders libvips itself marks as unsafe for
    // untrusted input out of reach, whatever a file's bytes claim to be.
    vips_block_untrusted_set(TRUE);
    // Every thumbnail is made once; caching operations would only hold memory.
    vips_cache_set_max(0);
    // Many covers are made at once, each on its own request thread; a worker pool per
    // picture would only add threads.
    vips_concurrency_set(1);
    // Decoder warnings (odd colour profiles, truncated data) are not the user's business.
    g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
                      [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    ready = true;
  });
  return ready;
}

std::string take_vips_error() {
  char* text = vips_error_buffer_copy();
  std::string out = text ? text : "";
  g_free(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out.empty() ? std::string("The picture couldn't be converted.") : out;
}

// Owns one reference of a GObject.
template <class T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (p) g_object_unref(p);
  }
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

void scale_to_fit(GdkPixbufLoader* loader, int width, int height, gpointer max_side_ptr) {
  int max_side = *static_cast<int*>(max_side_ptr);
  if (width <= 0 || height <= 0) return;
  int w = width >= height ? max_side : std::max(1, static_cast<int>((int64_t{width} * max_side + height / 2) / height));
  int h = height > width ? max_side : std::max(1, static_cast<int>((int64_t{height} * max_side + width / 2) / width));
  gdk_pixbuf_loader_set_size(loader, w, h);
}

std::string take_gerror(GError*& error) {
  std::string text = error && error->message ? error->message : "The picture couldn't be converted.";
  g_clear_error(&error);
  return text;
}

Status pixbuf_thumbnail(std::string_view bytes, Kind kind, const fs::path& target, int max_side, int quality) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(kind == Kind::Jpeg ? "jpeg" : "png", &error);
  if (!loader) return fail(take_gerror(error));
  Ref<GdkPixbufLoader> loader_ref;
  loader_ref.p = loader;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(scale_to_fit), &max_side);
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
  // Closing is required even after a failed write; its own error then adds nothing.
  GError* close_error = nullptr;
  bool closed = gdk_pixbuf_loader_close(loader, ok ? &error : &close_error);
  g_clear_error(&close_error);
  if (!ok || !closed) return fail(take_gerror(error));
  GdkPixbuf* loaded = gdk_pixbuf_loader_get_pixbuf(loader);
  if (!loaded) return fail("The picture couldn't be converted.");
  Ref<GdkPixbuf> upright;
  upright.p = gdk_pixbuf_apply_embedded_orientation(loaded);
  GdkPixbuf* picture = upright.p ? upright.p : loaded;
  Ref<GdkPixbuf> flat;
  if (gdk_pixbuf_get_has_alpha(picture)) {
    // JPEG has no transparency; transparent parts show as white paper.
    int w = gdk_pixbuf_get_width(picture), h = gdk_pixbuf_get_height(picture);
    flat.p = gdk_pixbuf_composite_color_simple(picture, w, h, GDK_INTERP_NEAREST, 255, std::max(w, h) + 1, 0xFFFFFF,
                                               0xFFFFFF);
    if (!flat.p) return fail("The picture couldn't be converted.");
    picture = flat.p;
  }
  gchar* buffer = nullptr;
  gsize length = 0;
  std::string q = std::to_string(quality);
  if (!gdk_pixbuf_save_to_buffer(picture, &buffer, &length, "jpeg", &error, "quality", q.c_str(), nullptr))
    return fail(take_gerror(error));
  Status written = write_all(target, buffer, length);
  g_free(buffer);
  return written;
}

}  // namespace

Status make_thumbnail(const fs::path& source, const fs::path& target, int max_side, int quality) {
  auto bytes = read_file(source);
  if (!bytes) return bytes.take_error();
  if (Kind kind = sniff(*bytes); kind != Kind::Other) return pixbuf_thumbnail(*bytes, kind, target, max_side, quality);
  if (!vips_ready()) return fail("The image library couldn't be started.");
  Ref<VipsSource> in;
  in.p = vips_source_new_from_memory(bytes->data(), bytes->size());
  if (!in.p) return fail(take_vips_error());
  Ref<VipsImage> thumb;
  // The bounding box is square, so the longer side becomes max_side whatever the shape.
  if (vips_thumbnail_source(in.p, &thumb.p, max_side, "height", max_side, nullptr) != 0) return fail(take_vips_error());
  VipsImage* flat_input = thumb.p;
  Ref<VipsImage> flat;
  if (vips_image_hasalpha(thumb.p)) {
    // JPEG has no transparency; transparent parts show as white paper.
    VipsArrayDouble* white = vips_array_double_newv(1, 255.0);
    int rc = vips_flatten(thumb.p, &flat.p, "background", white, nullptr);
    vips_area_unref(VIPS_AREA(white));
    if (rc != 0) return fail(take_vips_error());
    flat_input = flat.p;
  }
  void* buffer = nullptr;
  size_t length = 0;
  if (vips_jpegsave_buffer(flat_input, &buffer, &length, "Q", quality, "strip", TRUE, nullptr) != 0)
    return fail(take_vips_error());
  Status written = write_all(target, buffer, length);
  g_free(buffer);
  return written;
}

}  // namespace kobarin::platform
