// Cover thumbnails through libvips: shrink-on-load keeps a large JPEG from being decoded at
// full size, and one library reads every page format a book may hold (JPEG, PNG, GIF, WebP,
// AVIF through libheif).

#include <cerrno>
#include <fcntl.h>
#include <mutex>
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

}  // namespace

Status make_thumbnail(const fs::path& source, const fs::path& target, int max_side, int quality) {
  if (!vips_ready()) return fail("The image library couldn't be started.");
  Ref<VipsSource> in;
  in.p = vips_source_new_from_file(source.c_str());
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
