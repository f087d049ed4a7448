/*
 * Ends a running recording in one of three ways: a stop that saves it, a stop forced because it
 * can no longer be written, and a restart that discards the take. The recording is taken out of
 * the shared state under its lock before its clock and session are stopped, so when two callers
 * compete, one gets it and the other gets kNotRecording. The stopped session's result names the
 * file that goes to the library or the Trash.
 */
#include "recording/stop.h"

#include <chrono>
#include <filesystem>

#include "core/app.h"
#include "core/ops.h"
#include "core/state.h"
#include "core/state_notifier.h"
#include "core/track.h"
#include "klavora/base/files.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"
#include "library/fs_probe.h"
#include "library/library_ops.h"
#include "library/local_copies.h"
#include "library/thumbnails.h"
#include "queue/failure.h"
#include "recording/announce.h"
#include "recording/cursor_track.h"
#include "recording/recording_clock.h"
#include "recording/recording_windows.h"
#include "recording/start.h"
#include "windows/hud.h"

namespace klavora::app {
namespace {

constexpr const char* kTarget = "klavora_desktop_lib::recording";

std::optional<ActiveRecording> take_recording(AppState& state) {
  return state.active_recording.with([](std::optional<ActiveRecording>& active) {
    std::optional<ActiveRecording> out = std::move(active);
    // Moving from an optional leaves it engaged, so without the reset the state would still seem
    // to hold a recording and a new start would be refused.
    active.reset();
    return out;
  });
}

// "v" + the time now in hex; one millisecond later while the library already has that id.
std::string new_video_id(App& app) {
  std::uint64_t ms = now_ms();
  return app.state().items.with([&](const std::vector<CaptureItem>& items) {
    auto taken = [&](const std::string& id) {
      for (const auto& item : items)
        if (item.id == id) return true;
      return false;
    };
    std::string id = library::capture_id(CaptureKind::video, ms);
    while (taken(id)) id = library::capture_id(CaptureKind::video, ++ms);
    return id;
  });
}

double seconds_of(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

// The reason first, as the system put it ("No space left on device"), so that the one-line card keeps
// it; the whole text (which file could not be written) is in the log.
std::string cut_short_body(const std::string& reason) {
  // Cuts after the last ": ", so "/v/take.mp4: No space left on device" gives "No space left on
  // device". A reason ending in ": " would leave nothing, and the whole text is used instead.
  const auto colon = reason.rfind(": ");
  const std::string cause = colon == std::string::npos ? reason : reason.substr(colon + 2);
  return (cause.empty() ? reason : cause) + kRecordingCutShortSuffix;
}

// A failed write is only logged, so the stop goes on and the recording is still saved. The file is
// named after the item's id, which must therefore exist first.
void write_pointer_track(AppState& state, const std::string& id, const std::string& text) {
  const std::filesystem::path folder = state.data_dir / "cursor";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);  // a failure shows in the write below
  if (auto written = files::write_atomic(folder / (id + ".json"), text, 0600); !written)
    log::warn(kTarget, "pointer track not saved", {{"error", written.error()}});
}

Result<CaptureItem> stop_blocking(App& app, bool camera_was_on) {
  AppState& state = app.state();
  auto recording = take_recording(state);
  if (!recording) return fail(kNotRecording);

  stop_clock(app, *recording->timer_stop);
  state_changed(app);

  auto result = recording->session->stop();
  recording->session.reset();
  // The recording has already left the state, so a failed stop cannot be repeated: the caller gets
  // the error and no item is added.
  if (!result) {
    recording->cursor_track.reset();  // the sampler stops; its samples are dropped
    return fail(result.error().text());
  }

  CaptureItem item;
  item.id = new_video_id(app);
  item.kind = CaptureKind::video;
  item.path = result->path;
  item.file_name = result->path.has_filename() ? library::display_file_name(result->path) : std::string();
  // The item is dated from the start of the recording, although its id comes from the time of the
  // stop.
  item.created_at_ms = recording->started_at_ms;
  item.duration_secs = seconds_of(result->duration);
  item.bytes = result->bytes;
  item.width = result->width;
  item.height = result->height;
  if (auto brand = state.record_brand_id.get(); !brand.empty()) item.brand_id = std::move(brand);
  item.on_disk = true;

  if (recording->cursor_track) {
    auto text = recording->cursor_track->finish();
    recording->cursor_track.reset();
    if (text) write_pointer_track(state, item.id, *text);
  }

  library::add_item(app, item);
  library::spawn_make_thumb(app, item.id, item.path);
  announce_capture(app, item, kRecordingSavedTitle, kRecordingSavedBody);
  log::info(kTarget, "recording saved", {{"path", item.path.string()}, {"secs", *item.duration_secs}});
  if (result->cut_short) {
    // The recording ended before the user stopped it (the disk filled up): the notice says why.
    log::warn(kTarget, "recording ended early", {{"path", item.path.string()}, {"reason", *result->cut_short}});
    show_hud_msg(app, kRecordingCutShortTitle, cut_short_body(*result->cut_short), item.id, HudProgress::off,
                 kRecordingCutShortNoticeMs);
  }

  const capture::RecordOptions options = state.record_options.get();
  track(app, "app_recording_stopped",
        json::Json{{"mode", recording->kind},
                   {"duration", duration_bucket(*item.duration_secs)},
                   {"camera", camera_was_on},
                   {"mic", options.microphone},
                   {"system_audio", options.system_audio},
                   {"pauses", recording->pauses},
                   {"size", size_bucket(item.bytes)}});
  return item;
}

struct DiscardedTake {
  std::optional<capture::Region> region;
  std::optional<std::string> label;
  const char* kind;
};

Result<DiscardedTake> discard_take(App& app) {
  AppState& state = app.state();
  auto recording = take_recording(state);
  if (!recording) return fail(kNotRecording);
  stop_clock(app, *recording->timer_stop);
  track(app, "app_recording_restarted", json::Json{{"mode", recording->kind}});

  auto result = recording->session->stop();
  recording->session.reset();
  // Neither a failed stop nor a failed move to the Trash prevents the restart; both are only
  // logged. A failed stop gives no path, so there is nothing to move.
  if (!result) {
    log::warn(kTarget, "discarded take did not stop cleanly", {{"error", result.error().text()}});
  } else if (auto trashed = library::trash_capture_file(library::system_trash(), result->path); !trashed) {
    log::warn(kTarget, "discarded take stayed on disk", {{"path", result->path.string()}, {"error", trashed.error()}});
  }
  // Copied out before the reset below destroys the recording. The kind is a bare pointer, so its
  // text must outlive the recording.
  DiscardedTake take{recording->region, recording->label, recording->kind};
  recording.reset();  // the pointer track's sampler stops; nothing is written
  return take;
}

}  // namespace

// Upper limits are exclusive: 9.99 gives "<10s" and exactly 10 gives "10-30s". NaN fails each
// comparison and ends as "30m+".
std::string_view duration_bucket(double d) {
  if (d < 10) return "<10s";
  if (d < 30) return "10-30s";
  if (d < 60) return "30-60s";
  if (d < 120) return "1-2m";
  if (d < 300) return "2-5m";
  if (d < 600) return "5-10m";
  if (d < 1800) return "10-30m";
  return "30m+";
}

Result<CaptureItem> do_stop_recording(App& app) {
  AppState& state = app.state();
  close_toolbar(app);
  close_rec_frame(app);
  state.record_region.set(std::nullopt);
  // Reads and clears the flag in one step, so of two stops at once only one closes the camera. The
  // old value is handed on for the analytics event, because the flag is false by then.
  const bool camera_was_on = state.camera_on.exchange(false);
  if (camera_was_on) close_camera(app);
  return stop_blocking(app, camera_was_on);
}

void end_unwritable_recording(App& app, const std::weak_ptr<capture::RecordingSession>& session,
                              const std::string& reason) {
  const auto failed = session.lock();
  // Sessions are compared by identity, so a late report about an earlier recording is ignored
  // while a newer one runs.
  const bool current = failed && app.state().active_recording.with([&](const std::optional<ActiveRecording>& a) {
    return a && a->session == failed;
  });
  // Otherwise the user's own stop came first, and its notice said why.
  if (!current) return;
  log::warn(kTarget, "recording cannot be written; stopping it", {{"error", reason}});
  auto stopped = do_stop_recording(app);
  // The lock is released between the check above and the stop, so the user's own stop can still
  // come first; kNotRecording then means there is nothing to report.
  if (!stopped && stopped.error() != kNotRecording) {
    log::error(kTarget, "recording could not be saved", {{"error", stopped.error()}});
    show_hud_msg(app, kRecordingCutShortTitle, stopped.error(), std::nullopt, HudProgress::off,
                 kRecordingCutShortNoticeMs);
  }
}

// Unlike do_stop_recording, this leaves the camera and the frame window open for the next take.
Result<void> restart_recording(App& app) {
  close_toolbar(app);
  auto take = discard_take(app);
  if (!take) return fail(take.error());
  state_changed(app);
  // The factor turns milliseconds into nanoseconds: 120 becomes 120,000,000. The product is a
  // 32-bit unsigned number, so a pause of 4295 ms or more would wrap.
  async_sleep(0, kRestartPauseMs * 1'000'000u).wait();
  return do_start_recording(app, take->region, take->label, take->kind);
}

}  // namespace klavora::app
