#pragma once

#include "klavora/shell/shell.h"

namespace klavora::app {

class App;

// Shows the popover "tray" under the tray icon, or hides it when it is visible.
void toggle_popover(App& app);
// Hides the popover when it exists; errors are ignored.
void hide_popover_window(App& app);
// The popover's part of the window-event hook (main thread): it hides when it loses the focus, as a
// click anywhere outside it does.
void on_popover_window_event(App& app, const shell::WindowEventInfo& event);

}  // namespace klavora::app
