#pragma once
// Data reachable only through its lock: `with` runs a function on the value while holding the mutex;
// `get` copies it out. Locks are taken one at a time; nothing is held across network calls.
#include <mutex>
#include <utility>

namespace klavora::app {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }
  template <class F>
  decltype(auto) with(F&& f) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // For the few places that must hold the lock across a step (a file write under `settings`).
  std::unique_lock<std::mutex> lock() const { return std::unique_lock<std::mutex>(mutex_); }
  T& unsafe_ref() { return value_; }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace klavora::app
