/*
 * Runs queued tasks on detached worker threads that share one queue, with the counters and queue
 * guarded by mutex_. submit queues a task and may start a thread; work waits, takes the oldest
 * task and runs it unlocked.
 */
#include "klavora/base/task_pool.h"

#include <thread>

#include "klavora/base/log.h"
#include "klavora/base/thread.h"

namespace klavora {

TaskPool::TaskPool(std::string name, std::size_t fixed, std::size_t grow_to)
    : name_(std::move(name)), grow_to_(std::max(fixed, grow_to)) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < fixed; ++i) spawn_locked();
}

TaskPool::~TaskPool() = default;

void TaskPool::spawn_locked() {
  ++threads_;
  std::thread([this] {
    set_thread_name(name_);
    work();
  }).detach();
}

void TaskPool::submit(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  // A woken worker counts as idle until it takes its task, so idle_ is compared with the queue
  // length, not with zero. In blocking_pool the first submit finds 0 < 1 and starts a thread.
  if (idle_ < queue_.size() && threads_ < grow_to_) spawn_locked();
  wake_.notify_one();
}

bool TaskPool::idle() {
  std::lock_guard lock(mutex_);
  return queue_.empty() && idle_ == threads_;
}

void TaskPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      wake_.wait(lock, [this] { return !queue_.empty(); });
      --idle_;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    run_task(task);
  }
}

void run_task(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    log::error("klavora_runtime", "task failed", {{"error", e.what()}});
  } catch (...) {
    log::error("klavora_runtime", "task failed", {{"error", "unknown exception"}});
  }
}

TaskPool& task_pool() {
  static auto* pool = new TaskPool("klavora-task", 4, 4);
  return *pool;
}

TaskPool& blocking_pool() {
  static auto* pool = new TaskPool("klavora-block", 0, 64);
  return *pool;
}

}  // namespace klavora
