#pragma once
// A state file whose last write failed (a full disk, a folder that cannot be written). Its owner keeps
// what is in memory, marks it unsaved here and writes it again, whole, on its next change, on a short
// timer and when the program leaves, until a write succeeds. The user is told once for each run of
// failures (from the last successful write, or from start, to the next one).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace klavora::app {

// How long the notice about a file that cannot be saved stays up.
inline constexpr std::uint64_t kUnsavedNoticeMs = 8000;

// The part of a file error the user reads: the system's words at its end ("No space left on
// device"), or the whole text when it has no such part.
std::string unsaved_reason(const std::string& error);

class UnsavedFile {
 public:
  static constexpr std::chrono::milliseconds kRetryWait{5000};

  UnsavedFile() = default;
  ~UnsavedFile() { stop(); }
  UnsavedFile(const UnsavedFile&) = delete;
  UnsavedFile& operator=(const UnsavedFile&) = delete;

  // After each write of the file, in its writer's turn. `failed` answers whether the user is to be
  // told now: the first time in a run of failures that it is asked with `may_tell` (a retry never
  // tells: it may run while the program leaves, when no window is left to show a notice). `written`
  // ends the run and answers whether the file had been unsaved.
  bool failed(std::string error, bool may_tell);
  bool written();
  // The error of the last failed write while the file is unsaved; none once a write succeeded.
  std::optional<std::string> unsaved() const;

  // Runs `retry` on a thread of its own after the retry wait, unless a retry is waiting already or
  // the timer was stopped. `retry` may call this again (the waiting retry has ended by then).
  void retry_later(std::function<void()> retry);
  // No retry starts from now on; a waiting one ends without running, a running one is waited for.
  // For the program's end (before its last write) and for tests that let their App go.
  void stop();
  // The wait before a retry (tests make it short).
  void set_retry_wait(std::chrono::milliseconds wait) { retry_wait_ms_ = wait.count(); }

 private:
  // Shared with the retry threads, so that it outlives every waiter.
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;
    bool waiting = false;
    std::size_t live = 0;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::atomic<long long> retry_wait_ms_{kRetryWait.count()};
  mutable std::mutex mutex_;
  std::optional<std::string> error_;
  bool told_ = false;
};

}  // namespace klavora::app
