#pragma once
// A workaround for WebKitGTK 2.50: see-through pages drawn without GL compositing are shown from fresh
// pictures of the page. It can go once the oldest WebKitGTK we build against is 2.52.6 or newer, whose
// CPU backing store puts repainted parts in place of the old pixels (WebKit 317608@main).
#include <memory>

#include "gtk_shell.h"

namespace klavora::shell {

// From now on the window's page is shown from fresh pictures of it (main thread; once per window).
void show_fresh_pictures(const std::shared_ptr<GtkShell::WindowRecord>& record);

// A fresh picture of the shown window's page, now or after the one on its way (main thread).
void ask_for_fresh_picture(const std::shared_ptr<GtkShell::WindowRecord>& record);

// The window was hidden: its last picture goes, and the next showing starts from a new one.
void drop_fresh_picture(GtkShell::WindowRecord& record);

// WebKit hands pictures of a page over in device pixels without saying so: marks `picture` with the
// view's scale when its size shows that it is in device pixels.
void mark_picture_scale(cairo_surface_t* picture, GtkWidget* view);

}  // namespace klavora::shell
