/*
 * Passes the tray title on to the shell unchanged, even when empty.
 */
#include "windows/tray.h"

#include "core/app.h"

namespace klavora::app {

void set_tray_title(App& app, const std::string& title) { app.shell().set_tray_title(title); }

}  // namespace klavora::app
