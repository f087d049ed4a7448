#pragma once
// Windows shaped to what their page paints (without a compositing manager, the see-through parts of
// the page must be cut out of the window).
#include <memory>

#include <cairo.h>

#include "gtk_shell.h"

namespace klavora::shell {

// Shapes the window to what its page paints, now and as the page changes, until the shape is replaced
// or the window goes (main thread). A page shown from fresh pictures (fresh_pictures.h) is shaped from
// those, which come whenever the page is drawn; any other page is looked at every 400 ms while shown.
void follow_page(const std::shared_ptr<GtkShell::WindowRecord>& record);

// Shapes a following window to the pixels of `picture` (a picture of its whole page) that are at least
// half opaque, unless that is the shape it has (main thread).
void shape_to_picture(GtkShell::WindowRecord& record, cairo_surface_t* picture);

}  // namespace klavora::shell
