/*
 * Pauses, resumes and splits the running recording. The blocking calls work on shared pointers
 * copied out of `active_recording`, so the segment switch runs with that lock released while the
 * copies keep the session and the pointer track alive. The shortcut's toggle only picks the
 * direction and then takes the same path as an explicit pause or resume.
 */
#include "recording/pause.h"

#include <memory>
#include <optional>

#include "core/app.h"
#include "core/capture_actions.h"
#include "core/state.h"
#include "core/state_notifier.h"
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

namespace {

struct Running {
  std::shared_ptr<capture::RecordingSession> session;
  std::shared_ptr<CursorTrack> cursor_track;
  const char* kind = "screen";
};

// The running recording's parts, copied under the lock.
std::optional<Running> running(AppState& state) {
  return state.active_recording.with([](const std::optional<ActiveRecording>& active) -> std::optional<Running> {
    if (!active || !active->session) return std::nullopt;
    return Running{active->session, active->cursor_track, active->kind};
  });
}

}  // namespace

Result<void> do_set_paused(App& app, Pause pause) {
  const bool paused = pause == Pause::pause;
  auto rec = running(app.state());
  if (!rec) return fail(kNotRecording);
  // The pointer track is switched first, because the session call below blocks until the segment
  // switch is done.
  if (rec->cursor_track) rec->cursor_track->set_paused(paused);
  // The session's state and clock change at once (its listener updates the tray); the call returns once
  // the segment switch behind it is done.
  auto changed = paused ? rec->session->pause() : rec->session->resume();
  if (!changed) {
    // The session's own answer is used, not the opposite of the request: a failed call does not
    // tell which state it left behind.
    if (rec->cursor_track) rec->cursor_track->set_paused(rec->session->is_paused());
    return fail(changed.error().text());
  }
  if (paused) {
    app.state().active_recording.with([&](std::optional<ActiveRecording>& active) {
      // The recording may have ended or been replaced during the blocking call, so the pause is
      // counted only if the same session is still the active one.
      if (active && active->session == rec->session) ++active->pauses;
    });
  }
  track(app, paused ? "app_recording_paused" : "app_recording_resumed", json::Json{{"mode", rec->kind}});
  state_changed(app);
  return ok();
}

Result<void> continue_in_new_segment(App& app) {
  auto rec = running(app.state());
  // Nothing to split counts as success, so callers need not check for a recording first.
  if (!rec || rec->session->is_paused()) return ok();
  if (auto paused = rec->session->pause(); !paused) return fail(paused.error().text());
  if (auto resumed = rec->session->resume(); !resumed) return fail(resumed.error().text());
  return ok();
}

void toggle_pause(App& app) {
  blocking_pool().submit([&app] {
    auto paused =
        app.state().active_recording.with([](const std::optional<ActiveRecording>& active) -> std::optional<bool> {
          if (!active || !active->session) return std::nullopt;
          return active->session->is_paused();
        });
    if (!paused) return;
    if (auto done = do_set_paused(app, *paused ? Pause::resume : Pause::pause); !done)
      log::warn(kTarget, "pause shortcut failed", {{"error", done.error()}});
  });
}

}  // namespace klavora::app
