#pragma once
// A PNG of one colour, made with gdk-pixbuf (for tests that hand the program an image).
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>

namespace klavora::testing {

// The image encoded as PNG; takes the pixbuf (unreferenced here).
inline std::string png_bytes(GdkPixbuf* pixbuf) {
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  std::string bytes(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return bytes;
}

inline std::string solid_png(int width, int height, guint32 rgba = 0x3366ccff) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, rgba);
  return png_bytes(pixbuf);
}

}  // namespace klavora::testing
