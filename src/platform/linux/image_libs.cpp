#include "platform/linux/image_libs.h"

#include <dlfcn.h>

#include <mutex>

namespace kobarin::platform {
namespace {

// The libraries' ABI names, as the packages install them.
constexpr const char* kPixbufLibrary = "libgdk_pixbuf-2.0.so.0";
constexpr const char* kVipsLibrary = "libvips.so.42";

// Looks `name` up in the library and what it brought with it (GLib, GObject).
template <class Fn>
bool bind(void* library, Fn& slot, const char* name) {
  slot = reinterpret_cast<Fn>(::dlsym(library, name));
  return slot != nullptr;
}

void* open_library(const char* soname) {
  // RTLD_NODELETE: the functions handed out stay valid for the life of the process.
  return ::dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
}

bool load_pixbuf(PixbufApi& a) {
  void* l = open_library(kPixbufLibrary);
  if (!l) return false;
  return bind(l, a.loader_new_with_type, "gdk_pixbuf_loader_new_with_type") &&
         bind(l, a.loader_set_size, "gdk_pixbuf_loader_set_size") &&
         bind(l, a.loader_write, "gdk_pixbuf_loader_write") && bind(l, a.loader_close, "gdk_pixbuf_loader_close") &&
         bind(l, a.loader_get_pixbuf, "gdk_pixbuf_loader_get_pixbuf") &&
         bind(l, a.apply_embedded_orientation, "gdk_pixbuf_apply_embedded_orientation") &&
         bind(l, a.get_has_alpha, "gdk_pixbuf_get_has_alpha") && bind(l, a.get_width, "gdk_pixbuf_get_width") &&
         bind(l, a.get_height, "gdk_pixbuf_get_height") &&
         bind(l, a.get_bits_per_sample, "gdk_pixbuf_get_bits_per_sample") &&
         bind(l, a.get_n_channels, "gdk_pixbuf_get_n_channels") &&
         bind(l, a.get_rowstride, "gdk_pixbuf_get_rowstride") && bind(l, a.read_pixels, "gdk_pixbuf_read_pixels") &&
         bind(l, a.composite_color_simple, "gdk_pixbuf_composite_color_simple") &&
         bind(l, a.save_to_buffer, "gdk_pixbuf_save_to_buffer") &&
         bind(l, a.signal_connect_data, "g_signal_connect_data") && bind(l, a.object_unref, "g_object_unref") &&
         bind(l, a.clear_error, "g_clear_error") && bind(l, a.free, "g_free");
}

bool load_vips(VipsApi& a) {
  void* l = open_library(kVipsLibrary);
  if (!l) return false;
  decltype(&::vips_version) version;
  decltype(&::vips_init) init;
  decltype(&::vips_block_untrusted_set) block_untrusted_set;
  decltype(&::vips_cache_set_max) cache_set_max;
  decltype(&::vips_concurrency_set) concurrency_set;
  decltype(&::g_log_set_handler) log_set_handler;
  bool bound = bind(l, version, "vips_version") && bind(l, init, "vips_init") &&
               bind(l, block_untrusted_set, "vips_block_untrusted_set") &&
               bind(l, cache_set_max, "vips_cache_set_max") && bind(l, concurrency_set, "vips_concurrency_set") &&
               bind(l, log_set_handler, "g_log_set_handler") &&
               bind(l, a.error_buffer_copy, "vips_error_buffer_copy") &&
               bind(l, a.source_new_from_memory, "vips_source_new_from_memory") &&
               bind(l, a.image_new_from_source, "vips_image_new_from_source") &&
               bind(l, a.image_get_width, "vips_image_get_width") &&
               bind(l, a.image_get_height, "vips_image_get_height") &&
               bind(l, a.image_get_orientation, "vips_image_get_orientation") &&
               bind(l, a.jpegload_source, "vips_jpegload_source") && bind(l, a.resize, "vips_resize") &&
               bind(l, a.thumbnail_source, "vips_thumbnail_source") &&
               bind(l, a.image_hasalpha, "vips_image_hasalpha") &&
               bind(l, a.array_double_newv, "vips_array_double_newv") && bind(l, a.area_unref, "vips_area_unref") &&
               bind(l, a.flatten, "vips_flatten") && bind(l, a.jpegsave_buffer, "vips_jpegsave_buffer") &&
               bind(l, a.pngsave_buffer, "vips_pngsave_buffer") &&
               bind(l, a.object_unref, "g_object_unref") && bind(l, a.free, "g_free");
  if (!bound) return false;
  // What VIPS_INIT checks: the library found is the ABI these headers describe.
  if (version(3) - version(5) != VIPS_LIBRARY_CURRENT - VIPS_LIBRARY_AGE) return false;
  if (init("kobarin") != 0) return false;
  // Pages come from the internet: keep the loaders libvips itself marks as unsafe for
  // untrusted input out of reach, whatever a file's bytes claim to be.
  block_untrusted_set(TRUE);
  // Every thumbnail is made once; caching operations would only hold memory.
  cache_set_max(0);
  // Many covers are made at once, each on its own request thread; a worker pool per
  // picture would only add threads.
  concurrency_set(1);
  // Decoder warnings (odd colour profiles, truncated data) are not the user's business.
  log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
                  [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
  return true;
}

}  // namespace

const PixbufApi* pixbuf_api() {
  static std::once_flag once;
  static PixbufApi api;
  static bool ready = false;
  std::call_once(once, [] { ready = load_pixbuf(api); });
  return ready ? &api : nullptr;
}

const VipsApi* vips_api() {
  static std::once_flag once;
  static VipsApi api;
  static bool ready = false;
  std::call_once(once, [] { ready = load_vips(api); });
  return ready ? &api : nullptr;
}

}  // namespace kobarin::platform
