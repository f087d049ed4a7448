/*
 * Draws the tray glyph with cairo on an in-memory surface and returns it encoded as PNG bytes, so
 * no image file is needed.
 */
#include "windows/tray_icon.h"

#include <cairo.h>

#include <cmath>

namespace klavora::app {

std::string tray_icon_png() {
  constexpr int kSize = 44;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  cairo_set_line_width(cr, 3);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  const double cx = 22, cy = 24;
  for (double r : {5.0, 10.5, 16.0}) {
    cairo_new_sub_path(cr);
    // Cairo's y axis points down, so the arc from pi to 2 pi runs over the top. With half the line
    // width added, the largest ring spans x from 22 - 17.5 = 4.5 to 39.5, inside the 44 pixels.
    cairo_arc(cr, cx, cy, r, M_PI, 2 * M_PI);
    cairo_stroke(cr);
  }
  cairo_move_to(cr, 4, cy + 3);
  cairo_line_to(cr, 40, cy + 3);
  cairo_stroke(cr);
  // The pointer arrow under the bar.
  cairo_move_to(cr, 19, 30);
  cairo_line_to(cr, 19, 42);
  cairo_line_to(cr, 22.5, 38.5);
  cairo_line_to(cr, 26.5, 41.5);
  cairo_line_to(cr, 28, 39.5);
  cairo_line_to(cr, 24.5, 36.5);
  cairo_line_to(cr, 28.5, 35);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_destroy(cr);

  std::string png;
  cairo_surface_write_to_png_stream(
      surface,
      [](void* closure, const unsigned char* data, unsigned int length) {
        // Cairo may deliver the PNG in several pieces, so each is appended, with its length
        // because the bytes can include zeros.
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(surface);
  return png;
}

}  // namespace klavora::app
