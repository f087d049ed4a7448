#pragma once
// Decoding a checked PNG into a GdkPixbuf (for the clipboard's converted image formats).
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>
#include <string_view>

#include "klavora/shell/png_image.h"

namespace klavora::shell {

struct PixbufUnref {
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, PixbufUnref>;

// As decode_png, keeping the pixels. Any thread.
Result<PixbufPtr> decode_png_pixbuf(std::string_view bytes, const PngLimits& limits = {});

}  // namespace klavora::shell
