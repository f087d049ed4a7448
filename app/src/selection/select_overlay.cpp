/*
 * Opens, closes and watches the overlay window, and ties the Escape shortcut to that window's
 * life. Opening hides the popover, reads the work area, turns the flags into a route, builds the
 * window and then takes Escape. Neither way of closing touches the shortcut: it is given back when
 * the shell reports the window destroyed. No state is kept here; whether an overlay exists is
 * asked of the shell by its label.
 */
#include "selection/select_overlay.h"

#include "core/app.h"
#include "core/capture_actions.h"
#include "core/command_args.h"
#include "core/track.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"
#include "windows/popover.h"
#include "windows/work_area.h"

namespace klavora::app {
namespace {
constexpr const char* kTarget = "klavora_desktop_lib::selection";

// A refused shortcut is logged and not returned, so the overlay stays open even when Escape can't
// be held.
void register_escape(shell::Shell& shell) {
  if (auto held = shell.register_shortcut(escape_combo()); !held)
    log::warn(kTarget, "esc shortcut unavailable", {{"error", held.error()}});
}

}  // namespace

// `window` is tested before `full` in both halves, so false, true, true gives "select-window" and
// not "select-full".
SelectRoute select_route(bool record, bool full, bool window) {
  if (record) {
    if (window) return {"select-record-window", "recording", "window"};
    if (full) return {"select-record-full", "recording", "full"};
    return {"select-record", "recording", "area"};
  }
  if (window) return {"select-window", "screenshot", "window"};
  if (full) return {"select-full", "screenshot", "full"};
  return {"select", "screenshot", "area"};
}

shell::KeyCombo escape_combo() { return shell::KeyCombo{0, "Escape"}; }

// Without an overlay there would be no destroyed event to give Escape back, so nothing is
// registered then.
void hold_overlay_escape(App& app) {
  if (app.shell().has_window(kSelectWindow)) register_escape(app.shell());
}

Result<void> open_select_overlay_mode(App& app, bool record, bool full, bool window) {
  hide_popover_window(app);
  shell::Shell& shell = app.shell();

  // An open overlay keeps its route; it only comes to the front.
  if (shell.has_window(kSelectWindow)) {
    (void)shell.focus_window(kSelectWindow);
    // The new flags are dropped here, and neither the shortcut nor the tracking event is repeated
    // for the same window.
    return ok();
  }

  // Read before anything is built, so a failure leaves no window or shortcut behind; the popover
  // is already hidden by then.
  auto area = primary_work_area(app);
  if (!area) return fail(area.error());

  const SelectRoute route = select_route(record, full, window);
  shell::WindowOptions o;
  o.label = kSelectWindow;
  o.url = std::string("index.html#") + route.route;
  o.title = kSelectTitle;
  o.shadow = false;
  o.resizable = false;
  o.transparent = true;
  o.decorations = false;
  o.always_on_top = true;
  o.position = shell::Point{area->x, area->y};
  // The cast cuts fractions off: a work area 1279.5 points wide gives a window of 1279.
  o.width = static_cast<int>(area->width);
  o.height = static_cast<int>(area->height);
  o.focused = true;
  // Without a compositing manager the view's veil dims a still of the screen instead of the screen.
  o.still_backdrop = true;
  // Returning before Escape is registered keeps a failed window from leaving the shortcut held.
  if (auto built = shell.create_window(o); !built) return fail(built.error());
  (void)shell.focus_window(kSelectWindow);

  // Released by on_select_window_event once the window is destroyed.
  register_escape(shell);

  log::info(kTarget, "select overlay opened",
            {{"x", area->x},
             {"y", area->y},
             {"w", area->width},
             {"h", area->height},
             {"record", record},
             {"full", full},
             {"window", window}});
  track(app, "app_capture_begun", Json{{"kind", route.kind}, {"mode", route.mode}});
  return ok();
}

void close_select_overlay(App& app) {
  shell::Shell& shell = app.shell();
  if (shell.has_window(kSelectWindow)) (void)shell.close_window(kSelectWindow);
}

// A wait that runs out is only logged, so the caller goes on without learning of it.
void take_select_overlay_off_screen(App& app) {
  shell::Shell& shell = app.shell();
  if (!shell.has_window(kSelectWindow)) return;
  if (auto gone = shell.close_window_off_screen(kSelectWindow, kOverlayLeaveLimit); !gone)
    log::warn(kTarget, "select overlay still on the screen", {{"error", gone.error()}});
}

void on_select_window_event(App& app, const shell::WindowEventInfo& event) {
  if (event.label != kSelectWindow || event.event != shell::WindowEvent::destroyed) return;
  // A new overlay opened right after the old one closed already holds Escape again.
  if (app.shell().has_window(kSelectWindow)) return;
  (void)app.shell().unregister_shortcut(escape_combo());
}

}  // namespace klavora::app
