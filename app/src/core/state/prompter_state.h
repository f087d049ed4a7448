#pragma once
// What the running program keeps of the teleprompter: whether its window is open, the last frame seen
// of that window in this run, and the lock that makes each load-change-store of prompter.json whole.
// AppState owns one; only the teleprompter module writes it.
#include <atomic>
#include <mutex>
#include <optional>

#include "core/state/prompter_frame.h"

namespace klavora::app::prompter {

class PrompterState {
 public:
  // True from a successful build of the window until its destruction; the global shortcuts read it.
  bool open() const { return open_.load(); }
  void set_open(bool open) { open_.store(open); }

  std::optional<Frame> frame() const {
    std::lock_guard lock(frame_mutex_);
    return frame_;
  }
  void set_frame(const Frame& frame) {
    std::lock_guard lock(frame_mutex_);
    frame_ = frame;
  }

  // Held across every read-change-write of prompter.json, so a save and the window's closing never
  // write over each other's change. Nothing else is locked inside.
  std::unique_lock<std::mutex> lock_file() { return std::unique_lock<std::mutex>(file_mutex_); }

 private:
  std::atomic<bool> open_{false};
  mutable std::mutex frame_mutex_;
  std::optional<Frame> frame_;  // starts empty, never emptied again
  std::mutex file_mutex_;
};

}  // namespace klavora::app::prompter
