#include "recording/pause.h"

#include "core/app.h"
#include "core/capture_actions.h"
#include "core/snapshot.h"
#include "core/state.h"
#include "core/track.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"
#include "klavora/base/task_pool.h"
#include "recording/cursor_track.h"
#include "recording/stop.h"

namespace klavora::app {
namespace {
constexpr const char* kTarget = "klavora_desktop_lib::recording";
}  // namespace

Result<void> do_set_paused(App& app, Pause pause) {
  const bool paused = pause == Pause::pause;
  // The lock is held across the session's call, which may close or open a segment.
  auto kind = app.state().active_recording.with([&](std::optional<ActiveRecording>& active) -> Result<const char*> {
    if (!active || !active->session) return fail(kNotRecording);
    auto changed = paused ? active->session->pause() : active->session->resume();
    if (!changed) return fail(changed.error().text());
    if (paused) ++active->pauses;
    if (active->cursor_track) active->cursor_track->set_paused(paused);
    return active->kind;
  });
  if (!kind) return fail(kind.error());
  track(app, paused ? "app_recording_paused" : "app_recording_resumed", json::Json{{"mode", *kind}});
  broadcast(app);
  return ok();
}

void toggle_pause(App& app) {
  blocking_pool().submit([&app] {
    auto paused = app.state().active_recording.with([](const std::optional<ActiveRecording>& active) -> std::optional<bool> {
      if (!active || !active->session) return std::nullopt;
      return active->session->is_paused();
    });
    if (!paused) return;
    if (auto done = do_set_paused(app, *paused ? Pause::resume : Pause::pause); !done)
      log::warn(kTarget, "pause shortcut failed", {{"error", done.error()}});
  });
}

}  // namespace klavora::app
