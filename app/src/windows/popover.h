#pragma once

namespace klavora::app {

class App;

// Shows the popover "tray" under the tray icon, or hides it when it is visible.
void toggle_popover(App& app);
// Hides the popover when it exists; errors are ignored.
void hide_popover_window(App& app);

}  // namespace klavora::app
