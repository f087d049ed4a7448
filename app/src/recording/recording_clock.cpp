/*
 * Keeps the tray title in step with the recorded time from a detached thread, and lets a pause or
 * a stop change the title between two ticks. The stop flag is set under `recorder.clock_title` and
 * checked again under that lock before a time is written, so a stopped clock cannot put its time
 * back after the stop has cleared it. The thread ends when it sees the flag or finds no recording.
 */
#include "recording/recording_clock.h"

#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/app.h"
#include "core/state.h"
#include "core/state_notifier.h"
#include "klavora/base/log.h"
#include "klavora/base/task_pool.h"
#include "klavora/capture/backend.h"
#include "recording/recording_status.h"
#include "windows/tray.h"

namespace klavora::app {
namespace {

constexpr const char* kTarget = "klavora_desktop_lib::recording";

void run_clock(App& app, const std::shared_ptr<std::atomic<bool>>& timer_stop) {
  AppState& state = app.state();
  // With a 500 ms tick, tick 0 at about 0.5 s sets only the title, while tick 1 at about 1 s also
  // sends the status, as does every odd tick after it.
  for (std::uint64_t tick = 0;; ++tick) {
    std::this_thread::sleep_for(kClockTick);
    if (timer_stop->load()) break;
    struct Reading {
      std::uint64_t secs;
      bool paused;
    };
    // The reading is copied out so that the `active_recording` lock is released before
    // `clock_title` is taken; the two are not nested here.
    auto reading = state.active_recording.with([](const std::optional<ActiveRecording>& rec) -> std::optional<Reading> {
      if (!rec || !rec->session) return std::nullopt;
      auto secs = std::chrono::duration_cast<std::chrono::seconds>(rec->session->elapsed()).count();
      return Reading{secs > 0 ? static_cast<std::uint64_t>(secs) : 0, rec->session->is_paused()};
    });
    if (!reading) break;
    {
      std::lock_guard lock(state.recorder.clock_title);
      // A stop may have come between the check after the sleep and this lock, so the flag is read
      // again.
      if (timer_stop->load()) break;
      set_tray_title(app, clock_title(reading->secs, reading->paused ? ClockIcon::paused : ClockIcon::running));
    }
    // Once a second the views' clocks are set right: the recording's status only, not the whole state.
    if (tick % 2 == 1) send_recording_status(app);
  }
  set_tray_title(app, "");
}

}  // namespace

void show_clock_now(App& app, const capture::RecordingSession& session, const std::atomic<bool>& timer_stop) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(session.elapsed()).count();
  const ClockIcon icon = session.is_paused() ? ClockIcon::paused : ClockIcon::running;
  {
    std::lock_guard lock(app.state().recorder.clock_title);
    if (timer_stop.load()) return;
    set_tray_title(app, clock_title(secs > 0 ? static_cast<std::uint64_t>(secs) : 0, icon));
  }
  // The open views learn it too, without holding up the segment work that follows the change.
  blocking_pool().submit([&app] { state_changed(app); });
}

std::string clock_title(std::uint64_t recorded_secs, ClockIcon icon) {
  char digits[48];
  // For 3725 seconds, 3725 / 60 gives 62 and 3725 % 60 gives 5, so the digits read "62:05".
  std::snprintf(digits, sizeof digits, "%02llu:%02llu", static_cast<unsigned long long>(recorded_secs / 60),
                static_cast<unsigned long long>(recorded_secs % 60));
  return std::string(icon == ClockIcon::paused ? "\u23F8" : "\u25CF") + " " + digits;
}

void spawn_timer(App& app, std::shared_ptr<std::atomic<bool>> timer_stop) {
  std::atomic<std::size_t>& live = app.state().recorder.live_clocks;
  // Counted before the thread exists, so a clock that has not been scheduled yet is already
  // included; a failed start takes the count back.
  ++live;
  try {
    std::thread([&app, &live, timer_stop = std::move(timer_stop)] {
      run_clock(app, timer_stop);
      --live;
    }).detach();
  } catch (const std::system_error& e) {
    // The recording goes on without its clock in the tray.
    --live;
    log::warn(kTarget, "recording clock not started", {{"error", e.what()}});
  }
}

void stop_clock(App& app, std::atomic<bool>& timer_stop) {
  {
    std::lock_guard lock(app.state().recorder.clock_title);
    timer_stop.store(true);
  }
  set_tray_title(app, "");
}

std::size_t running_clocks(const AppState& state) { return state.recorder.live_clocks.load(); }

}  // namespace klavora::app
