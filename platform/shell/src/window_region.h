#pragma once
// X Shape for the shell's windows: the region of a WindowShape and its application to a window.
#include <cairo.h>
#include <gtk/gtk.h>

#include "klavora/shell/window_shape.h"

namespace klavora::shell {

// The shape as a region of whole pixels (window coordinates, points); the caller destroys it.
// Rounded corners and ellipses follow the curve row by row, as X shapes are made of rectangles.
cairo_region_t* shape_region(const WindowShape& shape);

// The pixels of a picture of the page that are at least half opaque, in points (an ARGB32 surface,
// maybe at a device scale); the caller destroys it.
cairo_region_t* painted_region(cairo_surface_t* picture);

// Cuts the window to the pixels of `picture` (a picture of its whole page) that are at least half opaque,
// unless `painted` (the cut last taken from a picture, or null) is that cut already; `painted` then holds
// the window's cut.
void shape_to_picture(GtkWidget* window, cairo_region_t*& painted, cairo_surface_t* picture);

// Cuts the window's visible part (its bounding region) to `shape`, or makes it whole again with none.
// The input region stays as it is (an empty one keeps the window click-through).
void apply_shape(GtkWidget* window, const WindowShape* shape);
void apply_shape(GtkWidget* window, cairo_region_t* region);

}  // namespace klavora::shell
