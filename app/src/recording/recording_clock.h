#pragma once
// The recording clock: while a recording runs, the tray item's label shows "● mm:ss" (or "⏸ mm:ss"
// while paused) from the session's own recorded time, and the recording's status alone (the event
// "recording-status") is sent once a second so the open views set their clocks right. One unnamed
// thread per recording, ended by its `timer_stop`.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace klavora::capture {
class RecordingSession;
}

namespace klavora::app {

class App;
struct AppState;

enum class ClockIcon { running, paused };

inline constexpr std::chrono::milliseconds kClockTick{500};

// "● 01:05": the icon, a space, the whole minutes (at least two digits, not wrapped at 60), ":", the
// seconds (two digits).
std::string clock_title(std::uint64_t recorded_secs, ClockIcon icon);

// The title a new recording starts with.
inline const std::string kFirstClockTitle = "\u25CF 00:00";

// Starts the clock thread of a recording and returns at once.
void spawn_timer(App& app, std::shared_ptr<std::atomic<bool>> timer_stop);

// Ends a recording's clock: sets its flag and clears the tray title. A clock that already read the
// flag as clear finishes setting its title before the title is cleared, so no running title is
// left behind; the clock itself leaves at its next tick.
void stop_clock(App& app, std::atomic<bool>& timer_stop);

// Shows the session's state in the tray at once (a pause or resume at its key press) and broadcasts,
// unless the clock has been stopped. Reads only what the session publishes: never waits for it.
void show_clock_now(App& app, const capture::RecordingSession& session, const std::atomic<bool>& timer_stop);

// Number of clock threads still running (tests wait for it to drop).
std::size_t running_clocks(const AppState& state);

}  // namespace klavora::app
