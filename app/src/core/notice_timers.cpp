/*
 * Runs each timer as a detached thread waiting on a condition variable. A timer remembers the
 * epoch it started in; stopping raises the epoch, which ends the waits, then blocks until no timer
 * is live.
 */
#include "core/notice_timers.h"

#include <chrono>
#include <thread>

namespace klavora::app {

void NoticeTimers::start(std::uint64_t duration_ms, std::function<void()> expired) {
  std::shared_ptr<Shared> shared = shared_;
  std::uint64_t epoch;
  {
    std::lock_guard lock(shared->mutex);
    epoch = shared->epoch;
    ++shared->live;
  }
  std::thread([shared, duration_ms, epoch, expired = std::move(expired)] {
    bool stopped;
    {
      std::unique_lock lock(shared->mutex);
      stopped = shared->changed.wait_for(lock, std::chrono::milliseconds(duration_ms),
                                         [&] { return shared->epoch != epoch; });
    }
    // Called without the lock but still counted as live: stop() waits for a running callback, and
    // a callback calling stop() would wait for itself forever.
    if (!stopped) expired();
    std::lock_guard lock(shared->mutex);
    --shared->live;
    shared->changed.notify_all();
  }).detach();
}

void NoticeTimers::stop() {
  std::unique_lock lock(shared_->mutex);
  ++shared_->epoch;
  shared_->changed.notify_all();
  shared_->changed.wait(lock, [&] { return shared_->live == 0; });
}

}  // namespace klavora::app
