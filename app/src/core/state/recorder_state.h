#pragma once
// What the recording feature keeps beside `active_recording`: the start under way, the clocks' turn
// on the tray title and their count, and the rectangles the pointer track treats as outside. AppState
// owns one; only recording/ (and the teleprompter, through set_ignored) writes it.
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "klavora/capture/types.h"

namespace klavora::app {

// Rectangles (global points) over which the pointer counts as outside every track. Each sampler
// thread holds the list too, so it outlives the state while a sampler winds down.
class IgnoredAreas {
 public:
  void set(std::vector<capture::Region> rects) {
    std::lock_guard lock(mutex_);
    rects_ = std::move(rects);
  }
  std::vector<capture::Region> get() const {
    std::lock_guard lock(mutex_);
    return rects_;
  }
  bool covers(double x, double y) const {
    std::lock_guard lock(mutex_);
    for (const auto& r : rects_)
      if (r.x <= x && x <= r.x + r.width && r.y <= y && y <= r.y + r.height) return true;
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<capture::Region> rects_;
};

struct RecorderState {
  // A start between its check and its store; set and cleared under the `active_recording` lock, so a
  // second start is refused while one runs.
  std::atomic<bool> start_in_flight{false};
  // Orders the clocks' title updates against stop_clock: a title is set only while its flag is clear.
  std::mutex clock_title;
  // Clock threads still running (tests wait for it to drop).
  std::atomic<std::size_t> live_clocks{0};
  std::shared_ptr<IgnoredAreas> ignored = std::make_shared<IgnoredAreas>();
};

}  // namespace klavora::app
