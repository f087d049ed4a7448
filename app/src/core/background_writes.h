#pragma once
// Threads that write files of the data folder on their own (the thumbnails and the index saves that
// follow them). They are counted while they run, so that the program lets them finish before it
// leaves instead of ending them half-way (a write cut off leaves a temporary file in the data folder),
// and once the program is leaving no new one starts.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace klavora::app {

class BackgroundWrites {
 public:
  BackgroundWrites() = default;
  BackgroundWrites(const BackgroundWrites&) = delete;
  BackgroundWrites& operator=(const BackgroundWrites&) = delete;

  // A writer starts; false once the program is leaving (the writer then starts nothing). A writer
  // that entered owes one `leave`.
  bool enter() {
    std::lock_guard lock(mutex_);
    if (closing_) return false;
    ++running_;
    return true;
  }
  // The writer's last touch of the program.
  void leave() {
    std::lock_guard lock(mutex_);
    --running_;
    idle_.notify_all();  // under the lock: the waiter cannot go on (and free this) before it is let go
  }
  // Whether the program is leaving: a writer with more to do stops before its next write.
  bool closing() const {
    std::lock_guard lock(mutex_);
    return closing_;
  }
  // No writer enters from now on; waits up to `limit` for the running ones to end. Answers whether
  // none is left.
  bool finish(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    closing_ = true;
    return idle_.wait_for(lock, limit, [this] { return running_ == 0; });
  }
  std::size_t running() const {
    std::lock_guard lock(mutex_);
    return running_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
  bool closing_ = false;
};

}  // namespace klavora::app
