#pragma once
// Windows shaped to what their page paints (without a compositing manager, the see-through parts of
// the page must be cut out of the window).
#include <memory>

#include "gtk_shell.h"

namespace klavora::shell {

// Shapes the window to what its page paints, now and as the page changes, until the shape is replaced
// or the window goes (main thread). A page shown from fresh pictures (fresh_pictures.h) is shaped from
// those, which come whenever the page is drawn; any other page is looked at every 400 ms while shown.
void follow_page(const std::shared_ptr<GtkShell::WindowRecord>& record);

}  // namespace klavora::shell
