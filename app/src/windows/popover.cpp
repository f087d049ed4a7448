/*
 * Shows and hides the tray popover, which must exist already, since nothing here builds it.
 * toggle_popover places a hidden popover by the last tray click, shows and focuses it, then
 * records the opening and calls refresh_remote. Giving it the focus matters: losing that focus is
 * what makes on_popover_window_event hide it.
 */
#include "windows/popover.h"

#include <algorithm>

#include "account/remote_captures.h"
#include "core/app.h"
#include "core/track.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"

namespace klavora::app {
namespace {
constexpr const char* kPopover = "tray";
constexpr const char* kTarget = "klavora_desktop_lib::tray";
}  // namespace

void toggle_popover(App& app) {
  auto& shell = app.shell();
  if (!shell.has_window(kPopover)) return;
  // A visibility that can't be read counts as hidden, so the popover is shown.
  if (shell.window_visible(kPopover).value_or(false)) {
    (void)shell.hide_window(kPopover);
    return;
  }
  // Centred under the point where the tray item was last clicked, kept inside the work area.
  auto anchor = shell.tray_anchor();
  auto frame = shell.window_frame(kPopover);
  if (!anchor || !frame) {
    log::warn(kTarget, "could not position popover under the tray icon", {{"error", "no tray click seen yet"}});
  } else if (auto area = shell.work_area(*anchor); !(area.width > 0) || !(area.height > 0)) {
    // No monitor holds the point and none is the primary one: nothing to keep the popover inside.
    log::warn(kTarget, "could not position popover under the tray icon", {{"error", "no monitor at the tray icon"}});
  } else {
    double x = anchor->x - frame->width / 2;
    double y = anchor->y;
    // With a popover 360 wide, a click at x 1900 and an area from 0 to 1920, 1900 - 180 = 1720 is
    // clamped to 1560. The inner max keeps the upper bound from falling below the lower one, which
    // std::clamp forbids, when the popover is wider than the area.
    x = std::clamp(x, area.x, std::max(area.x, area.x + area.width - frame->width));
    y = std::clamp(y, area.y, std::max(area.y, area.y + area.height - frame->height));
    if (auto r = shell.move_window(kPopover, {x, y}); !r)
      log::warn(kTarget, "could not position popover under the tray icon", {{"error", r.error()}});
  }
  (void)shell.show_window(kPopover);
  (void)shell.focus_window(kPopover);
  track(app, "app_popover_opened", json::Json::object());
  refresh_remote(app);
}

void hide_popover_window(App& app) {
  if (app.shell().has_window(kPopover)) (void)app.shell().hide_window(kPopover);
}

void on_popover_window_event(App& app, const shell::WindowEventInfo& event) {
  if (event.label == kPopover && event.event == shell::WindowEvent::unfocused) hide_popover_window(app);
}

}  // namespace klavora::app
