#include "account/background_loop.h"

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <utility>

#include "klavora/base/log.h"
#include "klavora/base/thread.h"

namespace klavora::app {
namespace {

constexpr std::string_view kTarget = "klavora_desktop_lib::background";

// Every loop waits here, so that all of them can be sent home at once.
struct Loops {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t epoch = 0;  // raised by stop_background_loops
  std::size_t live = 0;
};

// Never destroyed: loops still wait on it while the process exits, and a condition variable must
// not be torn down under its waiters.
Loops& loops() {
  static Loops* l = new Loops;
  return *l;
}

// Waits `wait`; false when the loops of `epoch` were told to end meanwhile.
bool wait_unless_stopped(std::chrono::milliseconds wait, std::uint64_t epoch) {
  Loops& l = loops();
  std::unique_lock lock(l.mutex);
  return !l.changed.wait_for(lock, wait, [&] { return l.epoch != epoch; });
}

bool stopped(std::uint64_t epoch) {
  Loops& l = loops();
  std::lock_guard lock(l.mutex);
  return l.epoch != epoch;
}

void ended() {
  Loops& l = loops();
  std::lock_guard lock(l.mutex);
  --l.live;
  l.changed.notify_all();
}

}  // namespace

double clock_jitter(std::chrono::system_clock::time_point now) {
  auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  if (since_epoch < 0) return 0.0;
  auto sub_second_ns = since_epoch % 1'000'000'000;
  return static_cast<double>(sub_second_ns % 1000) / 1000.0;
}

std::chrono::milliseconds paced_wait(std::chrono::milliseconds base, std::chrono::milliseconds spread, double jitter,
                                     std::chrono::milliseconds unit) {
  double total_ms = static_cast<double>(base.count()) + static_cast<double>(spread.count()) * jitter;
  if (total_ms < 0) total_ms = 0;
  auto whole_ms = static_cast<std::int64_t>(total_ms);
  if (unit.count() > 0) whole_ms -= whole_ms % unit.count();
  return std::chrono::milliseconds(whole_ms);
}

void spawn_background_loop(Pacing pacing, std::function<void()> round, WallClock clock) {
  std::uint64_t epoch = 0;
  {
    Loops& l = loops();
    std::lock_guard lock(l.mutex);
    epoch = l.epoch;
    ++l.live;
  }
  auto body = [pacing, round = std::move(round), clock = std::move(clock), epoch] {
    auto jitter = [&] { return clock_jitter(clock()); };
    bool go_on = wait_unless_stopped(paced_wait(pacing.first_base, pacing.first_spread, jitter(), pacing.unit), epoch);
    while (go_on) {
      round();
      if (stopped(epoch)) break;
      go_on = wait_unless_stopped(paced_wait(pacing.every_base, pacing.every_spread, jitter(), pacing.unit), epoch);
    }
    ended();
  };
  try {
    spawn_detached("", std::move(body));
  } catch (const std::exception& e) {
    // A background loop that cannot run is a broken program.
    log::error(kTarget, "background thread failed to start", {{"error", e.what()}});
    log::flush();
    std::abort();
  }
}

void stop_background_loops() {
  Loops& l = loops();
  std::unique_lock lock(l.mutex);
  ++l.epoch;
  l.changed.notify_all();
  l.changed.wait(lock, [&] { return l.live == 0; });
}

std::size_t background_loops_running() {
  Loops& l = loops();
  std::lock_guard lock(l.mutex);
  return l.live;
}

}  // namespace klavora::app
