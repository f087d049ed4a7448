/*
 * Runs periodic rounds on threads of their own and ends them through a shared epoch number. Each
 * loop remembers the epoch in force when it was spawned and goes on while that is still current;
 * stop raises it, wakes the waiting loops and blocks until the count of live ones is zero. Each
 * thread holds the shared block itself.
 */
#include "core/background_loop.h"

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

}  // namespace

double clock_jitter(std::chrono::system_clock::time_point now) {
  auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  if (since_epoch < 0) return 0.0;
  auto sub_second_ns = since_epoch % 1'000'000'000;
  // With 123,456,789 ns past the second, 789 remains and the jitter is 0.789.
  return static_cast<double>(sub_second_ns % 1000) / 1000.0;
}

std::chrono::milliseconds paced_wait(std::chrono::milliseconds base, std::chrono::milliseconds spread, double jitter,
                                     std::chrono::milliseconds unit) {
  double total_ms = static_cast<double>(base.count()) + static_cast<double>(spread.count()) * jitter;
  if (total_ms < 0) total_ms = 0;
  auto whole_ms = static_cast<std::int64_t>(total_ms);
  // Base 60,000, spread 30,000 and jitter 0.789 come to about 83,670 ms, which a unit of 1,000
  // brings down to 83,000.
  if (unit.count() > 0) whole_ms -= whole_ms % unit.count();
  return std::chrono::milliseconds(whole_ms);
}

void BackgroundLoops::spawn(Pacing pacing, std::function<void()> round, WallClock clock) {
  std::shared_ptr<Shared> shared = shared_;
  std::uint64_t epoch = 0;
  {
    std::lock_guard lock(shared->mutex);
    epoch = shared->epoch;
    // Counted before the thread exists, so a stop right after spawn waits for this loop too.
    ++shared->live;
  }
  auto body = [pacing, round = std::move(round), clock = std::move(clock), epoch, shared] {
    // Waits `wait`; false when the loops of `epoch` were told to end meanwhile.
    auto wait_unless_stopped = [&](std::chrono::milliseconds wait) {
      std::unique_lock lock(shared->mutex);
      // The epoch is tested before sleeping as well, so a stop that came before this wait is not
      // missed.
      return !shared->changed.wait_for(lock, wait, [&] { return shared->epoch != epoch; });
    };
    auto stopped = [&] {
      std::lock_guard lock(shared->mutex);
      return shared->epoch != epoch;
    };
    auto jitter = [&] { return clock_jitter(clock()); };
    bool go_on = wait_unless_stopped(paced_wait(pacing.first_base, pacing.first_spread, jitter(), pacing.unit));
    while (go_on) {
      // Runs without the lock, so stop can raise the epoch during a round.
      round();
      if (stopped()) break;
      go_on = wait_unless_stopped(paced_wait(pacing.every_base, pacing.every_spread, jitter(), pacing.unit));
    }
    std::lock_guard lock(shared->mutex);
    --shared->live;
    shared->changed.notify_all();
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

// Must not be called from inside a round: that loop is still counted as live, so the call would
// wait for itself.
void BackgroundLoops::stop() {
  std::unique_lock lock(shared_->mutex);
  ++shared_->epoch;
  shared_->changed.notify_all();
  shared_->changed.wait(lock, [&] { return shared_->live == 0; });
}

std::size_t BackgroundLoops::running() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->live;
}

}  // namespace klavora::app
