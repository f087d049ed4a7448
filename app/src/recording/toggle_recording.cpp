// The record shortcut's (and the tray's "record" item's) task: cancel a countdown, stop the running
// recording, or open the recording overlay.
#include "core/app.h"
#include "core/capture_actions.h"
#include "core/state.h"
#include "klavora/base/log.h"
#include "klavora/base/task_pool.h"
#include "recording/permission_prompt.h"
#include "recording/recording_windows.h"
#include "recording/stop.h"
#include "windows/hud.h"

namespace klavora::app {
namespace {

constexpr const char* kTarget = "klavora_desktop_lib::recording";

Result<void> toggle_now(App& app) {
  AppState& state = app.state();
  const bool idle = state.active_recording.with([](const std::optional<ActiveRecording>& a) { return !a; });

  if (app.shell().has_window(kCountdownWindow)) {
    cancel_countdown(app);
    return ok();
  }
  if (!idle) {
    auto stopped = do_stop_recording(app);
    if (!stopped) return fail(stopped.error());
    return ok();
  }
  if (state.backend->permission_status() != capture::PermissionStatus::granted) {
    (void)prompt_for_permission(app);
    return ok();
  }
  return open_select_overlay_mode(app, true, true, false);
}

}  // namespace

void toggle_recording(App& app) {
  // Stopping and starting wait for the capture engine: that work belongs on the blocking pool.
  blocking_pool().submit([&app] {
    if (auto done = toggle_now(app); !done) {
      log::error(kTarget, "recording toggle failed", {{"error", done.error()}});
      show_hud_msg(app, "Klavora", done.error(), std::nullopt, HudProgress::off, kHudNoticeMs);
    }
  });
}

}  // namespace klavora::app
