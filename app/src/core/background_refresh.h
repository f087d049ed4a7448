#pragma once
// A value that is read slowly (from a device, a disk) and shown from memory: readers take the last
// reading, and a new reading runs on the blocking pool when one is due — never two at once, never
// sooner than `min_interval` after the last one began. `wait_idle` lets the owner outlive its readings.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace klavora {
class TaskPool;
}

namespace klavora::app {

class RefreshGate {
 public:
  explicit RefreshGate(std::chrono::milliseconds min_interval) : min_interval_(min_interval) {}
  RefreshGate(const RefreshGate&) = delete;
  RefreshGate& operator=(const RefreshGate&) = delete;
  ~RefreshGate() { wait_idle(); }

  // True when a reading may start now; the caller then owes one `done`.
  bool try_begin() {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (running_ || (began_ && now - last_ < min_interval_)) return false;
    running_ = true;
    began_ = true;
    last_ = now;
    return true;
  }
  void done() {
    std::lock_guard lock(mutex_);
    running_ = false;
    idle_.notify_all();
  }
  // Makes the next try_begin succeed (when no reading runs): what was read may be out of date.
  void invalidate() {
    std::lock_guard lock(mutex_);
    began_ = false;
  }
  void wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return !running_; });
  }

 private:
  const std::chrono::milliseconds min_interval_;
  std::mutex mutex_;
  std::condition_variable idle_;
  bool running_ = false;
  bool began_ = false;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace klavora::app
