#include "recording/start.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/app.h"
#include "core/extensions.h"
#include "core/ops.h"
#include "core/state.h"
#include "core/state_notifier.h"
#include "core/track.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"
#include "klavora/base/task_pool.h"
#include "klavora/capture/backend.h"
#include "library/library_ops.h"
#include "recording/cursor_track.h"
#include "recording/recording_clock.h"
#include "recording/recording_windows.h"
#include "recording/stop.h"
#include "windows/hud.h"
#include "windows/popover.h"
#include "windows/tray.h"

namespace klavora::app {
namespace {

constexpr const char* kTarget = "klavora_desktop_lib::recording";

// Notification daemons (by the application id the capture engine gives their windows) kept out of a
// recording while `hide_notifications` is on.
constexpr const char* kNotificationApps[] = {
    "Dunst", "Xfce4-notifyd", "Notify-osd", "Mate-notification-daemon", "Notification-daemon", "lxqt-notificationd"};

// Releases an unfinished start's claim when the start fails.
class StartClaim {
 public:
  explicit StartClaim(AppState& state) : state_(&state) {}
  ~StartClaim() {
    if (!state_) return;
    state_->active_recording.with(
        [&](const std::optional<ActiveRecording>&) { state_->recorder.start_in_flight = false; });
  }
  // The claim ends together with storing the recording (under the same lock).
  void store(ActiveRecording recording) {
    state_->active_recording.with([&](std::optional<ActiveRecording>& active) {
      active = std::move(recording);
      state_->recorder.start_in_flight = false;
    });
    state_ = nullptr;
  }
  StartClaim(const StartClaim&) = delete;
  StartClaim& operator=(const StartClaim&) = delete;

 private:
  AppState* state_;
};

enum class Refused { no, yes };

struct StartFailure {
  std::string text;
  Refused refused = Refused::no;
};

// Removes the empty file the claim made for the recording (only while it is still empty).
void drop_claimed_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) == 0 && !ec)
    std::filesystem::remove(path, ec);
}

Result<void, StartFailure> start_blocking(App& app, const std::optional<capture::Region>& region,
                                          const std::optional<std::string>& label, const char* kind) {
  AppState& state = app.state();

  // 1. Nothing records and no other start is under way.
  const bool claimed = state.active_recording.with([&](const std::optional<ActiveRecording>& active) {
    return !active && !state.recorder.start_in_flight.exchange(true);
  });
  if (!claimed) return tl::unexpected(StartFailure{kAlreadyRecording, Refused::yes});
  StartClaim claim(state);

  // 2. Screen permission.
  if (state.backend->permission_status() != capture::PermissionStatus::granted) {
    (void)state.backend->request_permission();
    state_changed(app);
    return tl::unexpected(StartFailure{capture::permission_needed_text()});
  }

  // 3.–4. The target on the main display.
  auto display = main_display_id(state);
  if (!display) return tl::unexpected(StartFailure{display.error()});
  capture::CaptureTarget target = region ? capture::CaptureTarget(capture::RegionTarget{*display, *region})
                                         : capture::CaptureTarget(capture::DisplayTarget{*display});

  // 5. The recordings folder.
  const std::filesystem::path folder = library::movies_dir(state);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return tl::unexpected(StartFailure{ec.message() + ": cannot create " + folder.string()});

  // 6.–7. The output file, claimed so that no existing file is ever replaced.
  std::this_thread::sleep_for(std::chrono::milliseconds(kBeforeNameMs));
  auto file = library::claim_capture_file(app, CaptureKind::video,
                                          label ? std::optional<std::string_view>(*label) : std::nullopt);
  if (!file) return tl::unexpected(StartFailure{file.error()});
  const std::filesystem::path path = file->path;

  // 8.–11. This recording's options.
  capture::RecordOptions options = state.record_options.get();
  state.record_region.set(region);
  if (state.camera_on.load()) {
    if (region) {
      pin_camera_into(app, *region);
      std::this_thread::sleep_for(std::chrono::milliseconds(kAfterCameraPinMs));
    }
    auto bubble = camera_window_id(state);
    options.include_window_ids.clear();
    if (bubble) options.include_window_ids.push_back(*bubble);
  }
  if (state.hide_notifications.load())
    for (const char* id : kNotificationApps) options.exclude_bundle_ids.emplace_back(id);

  // 12. The capture engine. It never writes over an existing file, so the claim's empty placeholder
  // makes way for it now; the free name was chosen by the claim.
  drop_claimed_file(path);
  auto session = state.backend->start_recording(target, options, path);
  if (!session) return tl::unexpected(StartFailure{session.error().text()});

  // 13.–15. The running recording.
  ActiveRecording recording;
  recording.session = std::move(*session);
  recording.timer_stop = std::make_shared<std::atomic<bool>>(false);
  recording.started_at_ms = now_ms();
  const bool trails = state.trails.load();
  const bool highlight = state.highlight.load();
  if (trails || highlight) {
    if (auto area = trail_area(state, target))
      recording.cursor_track =
          CursorTrack::start(*area, trails, highlight, state.recorder.ignored, app.extensions().pointer_source);
  }
  recording.region = region;
  recording.label = label;
  recording.kind = kind;
  recording.pauses = 0;
  auto timer_stop = recording.timer_stop;
  // A pause or resume shows in the tray the moment the session's state changes, not at the clock's next tick.
  recording.session->set_state_listener(
      [&app, timer_stop, weak = std::weak_ptr<capture::RecordingSession>(recording.session)] {
        if (auto session = weak.lock()) show_clock_now(app, *session, *timer_stop);
      });
  const std::shared_ptr<capture::RecordingSession> session_ref = recording.session;
  claim.store(std::move(recording));
  // A recording that can no longer be written (a full disk) ends at once, as a stop would end it. Told on
  // the engine's thread: the stop runs on the blocking pool.
  session_ref->set_failure_listener(
      [&app, weak = std::weak_ptr<capture::RecordingSession>(session_ref)](const std::string& reason) {
        blocking_pool().submit([&app, weak, reason] { end_unwritable_recording(app, weak, reason); });
      });

  // 16.–19. Clock, toolbar and frame.
  set_tray_title(app, kFirstClockTitle);
  spawn_timer(app, timer_stop);
  if (auto toolbar = open_toolbar(app); !toolbar)
    log::warn(kTarget, "recording toolbar failed to open", {{"error", toolbar.error()}});
  if (region) open_rec_frame(app, *region);

  // 20.–22.
  state_changed(app);
  log::info(kTarget, "recording started",
            {{"path", path.string()},
             {"target", capture::debug(target)},
             {"mic", options.microphone},
             {"system_audio", options.system_audio}});
  track(app, "app_recording_started",
        json::Json{{"mode", kind},
                   {"camera", state.camera_on.load()},
                   {"mic", options.microphone},
                   {"system_audio", options.system_audio},
                   {"trails", state.trails.load()},
                   {"highlight", state.highlight.load()},
                   {"hide_notifications", state.hide_notifications.load()},
                   {"fps", options.fps}});
  return {};
}

}  // namespace

Result<std::uint32_t> main_display_id(AppState& state) {
  auto displays = state.backend->displays();
  if (!displays) return fail(displays.error().text());
  for (const auto& d : *displays)
    if (d.is_main) return d.id;
  return fail(kNoMainDisplay);
}

Result<void> do_start_recording(App& app, std::optional<capture::Region> region, std::optional<std::string> label,
                                const char* kind) {
  hide_popover_window(app);
  auto started = start_blocking(app, region, label, kind);
  if (started) return ok();
  // A refused start leaves the running (or starting) recording's frame alone.
  if (started.error().refused == Refused::no) close_rec_frame(app);
  // The overlay or the countdown that asked for it is gone by now: the notice is what the user sees.
  log::warn(kTarget, "recording start failed", {{"error", started.error().text}});
  show_hud_msg(app, "Klavora", started.error().text, std::nullopt, HudProgress::off, kHudNoticeMs);
  return fail(started.error().text);
}

}  // namespace klavora::app
