#pragma once
// The image libraries, loaded the first time a picture is made rather than when the program
// starts. libvips alone brings about ninety shared libraries (every format it can read) and
// would cost each process of ours some 35 ms before main; most of them never make a picture.
// The headers give the types and signatures; no symbol of either library is linked.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <vips/vips.h>

namespace kobarin::platform {

// gdk-pixbuf with the GLib and GObject calls its users need.
struct PixbufApi {
  decltype(&::gdk_pixbuf_loader_new_with_type) loader_new_with_type;
  decltype(&::gdk_pixbuf_loader_set_size) loader_set_size;
  decltype(&::gdk_pixbuf_loader_write) loader_write;
  decltype(&::gdk_pixbuf_loader_close) loader_close;
  decltype(&::gdk_pixbuf_loader_get_pixbuf) loader_get_pixbuf;
  decltype(&::gdk_pixbuf_apply_embedded_orientation) apply_embedded_orientation;
  decltype(&::gdk_pixbuf_get_has_alpha) get_has_alpha;
  decltype(&::gdk_pixbuf_get_width) get_width;
  decltype(&::gdk_pixbuf_get_height) get_height;
  decltype(&::gdk_pixbuf_get_bits_per_sample) get_bits_per_sample;
  decltype(&::gdk_pixbuf_get_n_channels) get_n_channels;
  decltype(&::gdk_pixbuf_get_rowstride) get_rowstride;
  decltype(&::gdk_pixbuf_read_pixels) read_pixels;
  decltype(&::gdk_pixbuf_composite_color_simple) composite_color_simple;
  decltype(&::gdk_pixbuf_save_to_buffer) save_to_buffer;
  decltype(&::g_signal_connect_data) signal_connect_data;
  decltype(&::g_object_unref) object_unref;
  decltype(&::g_clear_error) clear_error;
  decltype(&::g_free) free;
};

// libvips, initialised for untrusted pictures made one at a time (see image_libs.cpp).
struct VipsApi {
  decltype(&::vips_error_buffer_copy) error_buffer_copy;
  decltype(&::vips_source_new_from_memory) source_new_from_memory;
  decltype(&::vips_image_new_from_source) image_new_from_source;
  decltype(&::vips_image_get_width) image_get_width;
  decltype(&::vips_image_get_height) image_get_height;
  decltype(&::vips_image_get_orientation) image_get_orientation;
  decltype(&::vips_jpegload_source) jpegload_source;
  decltype(&::vips_resize) resize;
  decltype(&::vips_thumbnail_source) thumbnail_source;
  decltype(&::vips_image_hasalpha) image_hasalpha;
  decltype(&::vips_array_double_newv) array_double_newv;
  decltype(&::vips_area_unref) area_unref;
  decltype(&::vips_flatten) flatten;
  decltype(&::vips_jpegsave_buffer) jpegsave_buffer;
  decltype(&::vips_pngsave_buffer) pngsave_buffer;
  decltype(&::g_object_unref) object_unref;
  decltype(&::g_free) free;
};

// Loaded on the first call, from any thread; null when the library or one of its calls is
// missing on this machine (callers then make no picture). Never unloaded.
const PixbufApi* pixbuf_api();
const VipsApi* vips_api();

}  // namespace kobarin::platform
