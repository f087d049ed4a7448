#pragma once
// The selection overlay "select": a borderless, transparent, always-on-top window over the primary
// work area showing the front end's selection view in one of six routes. Escape is held as a global
// shortcut while it exists. open_select_overlay_mode and close_select_overlay are declared in
// core/capture_actions.h; this header adds what tests and the window-event hook need.
#include <chrono>
#include <string>

#include "klavora/shell/key_combo.h"
#include "klavora/shell/shell.h"

namespace klavora::app {

class App;

inline constexpr const char* kSelectWindow = "select";
inline constexpr const char* kSelectTitle = "Select area";

// The overlay's route for the three flags; `window` wins over `full`.
struct SelectRoute {
  const char* route;  // "select", "select-full", "select-window", "select-record", ...
  const char* kind;   // "screenshot" or "recording"
  const char* mode;   // "area", "full" or "window"
};
SelectRoute select_route(bool record, bool full, bool window);

// Closes the overlay and returns once it has left the screen: gone from the window system (its window
// manager's frame too) and what it covered painted again. Without a compositing manager the screen
// holds the overlay's last picture, its veil, until then; a screenshot taken earlier holds the veil.
// After `kOverlayLeaveLimit` the wait gives up (logged), and whatever is on the screen then is what a
// shot gets. Never on the main thread, which takes the window down.
inline constexpr std::chrono::milliseconds kOverlayLeaveLimit{5000};
void take_select_overlay_off_screen(App& app);

// Escape without modifiers.
shell::KeyCombo escape_combo();

// The window-event hook's share: when the overlay is destroyed (closed by us or by anyone else),
// Escape is given back.
void on_select_window_event(App& app, const shell::WindowEventInfo& event);

}  // namespace klavora::app
