#pragma once
// The timers that hide notice cards: one waiting thread per notice shown, owned by the program's
// state so that all of them can be sent home at once (`stop`), for tests and an orderly shut-down.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace klavora::app {

class NoticeTimers {
 public:
  NoticeTimers() = default;
  ~NoticeTimers() { stop(); }
  NoticeTimers(const NoticeTimers&) = delete;
  NoticeTimers& operator=(const NoticeTimers&) = delete;

  // Runs `expired` on a thread of its own after `duration_ms`, unless stopped first.
  void start(std::uint64_t duration_ms, std::function<void()> expired);
  // Wakes every waiting timer and lets it end without running `expired`; returns when none is left.
  // Timers started afterwards run normally.
  void stop();

 private:
  // Shared with the timer threads, so that it outlives every waiter.
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t epoch = 0;
    std::size_t live = 0;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace klavora::app
