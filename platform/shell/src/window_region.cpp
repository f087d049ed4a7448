#include "window_region.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

namespace klavora::shell {
namespace {

int whole(double v) { return static_cast<int>(std::lround(v)); }

void add_piece(cairo_region_t* region, const ShapePiece& p) {
  const int left = whole(p.x), top = whole(p.y), right = whole(p.x + p.width), bottom = whole(p.y + p.height);
  if (!(right > left) || !(bottom > top)) return;
  const double width = right - left, height = bottom - top;
  auto row = [&](int y, double inset) {
    const int l = left + whole(inset), r = right - whole(inset);
    if (r > l) {
      cairo_rectangle_int_t rect{l, y, r - l, 1};
      cairo_region_union_rectangle(region, &rect);
    }
  };
  if (p.ellipse) {
    const double a = width / 2, b = height / 2;
    for (int y = top; y < bottom; ++y) {
      const double dy = (y + 0.5 - top - b) / b;
      row(y, a - a * std::sqrt(std::max(0.0, 1 - dy * dy)));
    }
    return;
  }
  const double r = std::clamp(p.radius, 0.0, std::min(width, height) / 2);
  const int band = static_cast<int>(std::ceil(r));
  for (int y = top; y < bottom; ++y) {
    const double from_top = y + 0.5 - top, from_bottom = bottom - (y + 0.5);
    const double d = std::min(from_top, from_bottom);
    if (d >= r || (y - top >= band && bottom - y > band)) {
      // The straight middle: one rectangle for every row up to the lower corners.
      int end = bottom - band;
      if (end <= y) end = y + 1;
      cairo_rectangle_int_t rect{left, y, right - left, end - y};
      cairo_region_union_rectangle(region, &rect);
      y = end - 1;
      continue;
    }
    const double dy = r - d;
    row(y, r - std::sqrt(std::max(0.0, r * r - dy * dy)));
  }
}

}  // namespace

cairo_region_t* shape_region(const WindowShape& shape) {
  cairo_region_t* region = cairo_region_create();
  for (const auto& piece : shape.pieces) add_piece(region, piece);
  return region;
}

cairo_region_t* painted_region(cairo_surface_t* picture) {
  cairo_region_t* region = cairo_region_create();
  if (cairo_surface_get_type(picture) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(picture) != CAIRO_FORMAT_ARGB32)
    return region;
  cairo_surface_flush(picture);
  double sx = 1, sy = 1;
  cairo_surface_get_device_scale(picture, &sx, &sy);
  const int step = std::max(1, static_cast<int>(std::lround(sx)));
  const int width = cairo_image_surface_get_width(picture) / step;
  const int height = cairo_image_surface_get_height(picture) / step;
  const int stride = cairo_image_surface_get_stride(picture);
  const unsigned char* data = cairo_image_surface_get_data(picture);
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<size_t>(y) * step * stride);
    int run = -1;
    for (int x = 0; x <= width; ++x) {
      const bool opaque = x < width && (row[x * step] >> 24) >= 128;
      if (opaque && run < 0) run = x;
      if (!opaque && run >= 0) {
        cairo_rectangle_int_t rect{run, y, x - run, 1};
        cairo_region_union_rectangle(region, &rect);
        run = -1;
      }
    }
  }
  return region;
}

// The window's bounding shape is set on the X window itself, never through GDK: GDK, once told of a
// shape, sent X the shape it had been given the time before (a page that grew kept its old outline and
// was cut off; one that shrank left its old outline on the screen, black where it had become
// see-through), and it leaves out of the window's drawing whatever lies outside the shape it knows, so a
// page painting beyond its old outline would never be drawn. A window not made yet (no X window) is
// shaped through GTK, which sets it once when the window is made.
void apply_shape(GtkWidget* window, cairo_region_t* region) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) {
    gtk_widget_shape_combine_region(window, region);
    return;
  }
  Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
  const Window xid = GDK_WINDOW_XID(gdk_window);
  GdkDisplay* gdk_display = gdk_window_get_display(gdk_window);
  gdk_x11_display_error_trap_push(gdk_display);
  if (!region) {
    XShapeCombineMask(display, xid, ShapeBounding, 0, 0, None, ShapeSet);
  } else {
    const int scale = gdk_window_get_scale_factor(gdk_window);
    const int count = cairo_region_num_rectangles(region);
    std::vector<XRectangle> rects;
    rects.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      cairo_rectangle_int_t r;
      cairo_region_get_rectangle(region, i, &r);
      rects.push_back(XRectangle{static_cast<short>(r.x * scale), static_cast<short>(r.y * scale),
                                 static_cast<unsigned short>(r.width * scale),
                                 static_cast<unsigned short>(r.height * scale)});
    }
    XShapeCombineRectangles(display, xid, ShapeBounding, 0, 0, rects.data(), count, ShapeSet, YXBanded);
  }
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
}

void shape_to_picture(GtkWidget* window, cairo_region_t*& painted, cairo_surface_t* picture) {
  cairo_region_t* now = painted_region(picture);
  if (painted && cairo_region_equal(painted, now)) {
    cairo_region_destroy(now);
    return;
  }
  apply_shape(window, now);
  if (painted) cairo_region_destroy(painted);
  painted = now;
}

void apply_shape(GtkWidget* window, const WindowShape* shape) {
  if (!shape) {
    apply_shape(window, static_cast<cairo_region_t*>(nullptr));
    return;
  }
  cairo_region_t* region = shape_region(*shape);
  apply_shape(window, region);
  cairo_region_destroy(region);
}

}  // namespace klavora::shell
