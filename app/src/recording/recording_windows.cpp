// Weak definitions: the windows module's versions replace them when linked in.
#include "recording/recording_windows.h"

#include "core/app.h"
#include "core/capture_actions.h"
#include "core/state.h"
#include "core/track.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"
#include "selection/work_area.h"

namespace klavora::app {
namespace {

constexpr const char* kTarget = "klavora_desktop_lib::recording";

void close_if_open(App& app, const char* label) {
  if (app.shell().has_window(label)) (void)app.shell().close_window(label);
}

}  // namespace

__attribute__((weak)) Result<void> open_toolbar(App& app) {
  auto& shell = app.shell();
  if (shell.has_window(kToolbarWindow)) return ok();
  const shell::Rect area = shell.work_area(std::nullopt);
  shell::WindowOptions o;
  o.label = kToolbarWindow;
  o.url = "index.html#toolbar";
  o.title = "Recording";
  o.shadow = false;
  o.resizable = false;
  o.transparent = true;
  o.decorations = false;
  o.always_on_top = true;
  o.focused = false;
  o.all_workspaces = true;
  o.width = 600;
  o.height = 56;
  o.position = shell::Point{area.x + (area.width - 600) / 2, area.y + area.height - 56 - 18};
  return shell.create_window(o);
}

__attribute__((weak)) void close_toolbar(App& app) { close_if_open(app, kToolbarWindow); }

__attribute__((weak)) void open_rec_frame(App& app, const capture::Region& region) {
  auto& shell = app.shell();
  if (shell.has_window(kFrameWindow)) return;
  shell::WindowOptions o;
  o.label = kFrameWindow;
  o.url = "index.html#frame";
  o.title = "Recording area";
  o.shadow = false;
  o.resizable = false;
  o.transparent = true;
  o.decorations = false;
  o.always_on_top = true;
  o.focused = false;
  o.accept_focus = false;
  o.all_workspaces = true;
  o.click_through = true;
  o.position = shell::Point{region.x - 2, region.y - 2};
  o.width = static_cast<int>(region.width + 4);
  o.height = static_cast<int>(region.height + 4);
  if (auto built = shell.create_window(o); !built)
    log::warn(kTarget, "recording frame failed to open", {{"error", built.error()}});
}

__attribute__((weak)) void close_rec_frame(App& app) { close_if_open(app, kFrameWindow); }

__attribute__((weak)) void close_countdown(App& app) { close_if_open(app, kCountdownWindow); }

__attribute__((weak)) Result<void> open_countdown(App& app, const std::optional<capture::Region>& region) {
  close_countdown(app);
  auto area = primary_work_area(app);
  if (!area) return fail(area.error());
  const double cx = region ? region->x + region->width / 2 : area->x + area->width / 2;
  const double cy = region ? region->y + region->height / 2 : area->y + area->height / 2;
  shell::WindowOptions o;
  o.label = kCountdownWindow;
  o.url = "index.html#countdown";
  o.title = "Recording in 3";
  o.shadow = false;
  o.resizable = false;
  o.transparent = true;
  o.decorations = false;
  o.always_on_top = true;
  o.focused = true;
  o.position = shell::Point{cx - 240, cy - 240};
  o.width = 480;
  o.height = 480;
  return app.shell().create_window(o);
}

__attribute__((weak)) void cancel_countdown(App& app) {
  app.state().pending_record.set(std::nullopt);
  close_countdown(app);
  close_rec_frame(app);
  drop_camera_on_cancel(app);
  track(app, "app_countdown_cancelled", json::Json::object());
}

__attribute__((weak)) void close_camera(App& app) { close_if_open(app, kCameraWindow); }

__attribute__((weak)) std::optional<std::uint32_t> camera_window_id(AppState& state) {
  auto windows = state.backend->windows();
  if (!windows) return std::nullopt;
  for (const auto& w : *windows)
    if (w.on_screen && w.bundle_id == capture::kOwnAppId && w.title == std::string("Camera")) return w.id;
  return std::nullopt;
}

__attribute__((weak)) void pin_camera_into(App&, const capture::Region&) {
  log::debug(kTarget, "camera bubble placement not available yet");
}

}  // namespace klavora::app
