/*
 * Keeps the last write error and the told flag under one mutex, and runs delayed retries on
 * detached threads that use a separate shared block. That block counts the live threads, so stop()
 * can wake a waiting one and block until the count is zero.
 */
#include "core/unsaved_file.h"

#include <system_error>
#include <thread>

namespace klavora::app {

std::string unsaved_reason(const std::string& error) {
  auto at = error.rfind(": ");
  // "a: b: disk full" gives "disk full"; an error ending in ": " would leave nothing, so it is
  // returned whole.
  std::string reason = at == std::string::npos ? error : error.substr(at + 2);
  return reason.empty() ? error : reason;
}

bool UnsavedFile::failed(std::string error, bool may_tell) {
  std::lock_guard lock(mutex_);
  error_ = std::move(error);
  // A silent failure leaves told_ unset, so it does not use up the run's one notice.
  if (!may_tell || told_) return false;
  told_ = true;
  return true;
}

bool UnsavedFile::written() {
  std::lock_guard lock(mutex_);
  const bool was = error_.has_value();
  error_.reset();
  told_ = false;
  return was;
}

std::optional<std::string> UnsavedFile::unsaved() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void UnsavedFile::retry_later(std::function<void()> retry) {
  std::shared_ptr<Shared> shared = shared_;
  {
    std::lock_guard lock(shared->mutex);
    if (shared->stopped || shared->waiting) return;
    shared->waiting = true;
    // Counted before the thread starts, so a stop() in between still waits for it.
    ++shared->live;
  }
  const std::chrono::milliseconds wait{retry_wait_ms_.load()};
  auto body = [shared, wait, retry = std::move(retry)] {
    bool stopped;
    {
      std::unique_lock lock(shared->mutex);
      stopped = shared->changed.wait_for(lock, wait, [&] { return shared->stopped; });
      // Cleared before retry() runs, or a retry that fails again could not queue the next one.
      shared->waiting = false;
    }
    if (!stopped) retry();
    // The count drops only after retry() returns, so a retry must not call stop(): it would wait
    // for itself.
    std::lock_guard lock(shared->mutex);
    --shared->live;
    shared->changed.notify_all();
  };
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    // No thread now: the next change or the program's end writes the file instead.
    std::lock_guard lock(shared->mutex);
    shared->waiting = false;
    --shared->live;
    shared->changed.notify_all();
  }
}

void UnsavedFile::stop() {
  std::unique_lock lock(shared_->mutex);
  shared_->stopped = true;
  shared_->changed.notify_all();
  shared_->changed.wait(lock, [&] { return shared_->live == 0; });
}

}  // namespace klavora::app
