#pragma once
// One writer per state file, newest copy wins. The owner of the data changes it under its own lock
// and, still under that lock, takes a copy and a stamp; it writes the copy after letting the lock go.
// Writers of one file take turns, and a copy older than the one on disk already is dropped, so a slow
// write never holds the data's lock and never puts an older state back.
#include <atomic>
#include <cstdint>
#include <mutex>

namespace klavora::app {

class StateFileWriter {
 public:
  // Numbers a copy; call it under the data's lock, with the copy.
  std::uint64_t stamp() { return issued_.fetch_add(1) + 1; }

  // Runs `write` for the copy with this stamp unless a newer copy was written already. Answers
  // whether it ran.
  template <class Write>
  bool write(std::uint64_t stamp, Write&& write) {
    std::lock_guard lock(mutex_);
    if (stamp <= written_) return false;
    write();
    written_ = stamp;
    return true;
  }

 private:
  std::atomic<std::uint64_t> issued_{0};
  std::mutex mutex_;
  std::uint64_t written_ = 0;
};

}  // namespace klavora::app
