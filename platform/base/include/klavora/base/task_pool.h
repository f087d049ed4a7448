#pragma once
// The program's asynchronous run time: a fixed set of worker threads for short tasks, and a blocking
// pool that grows on demand (up to a cap) for work that waits: recording start and stop, captures,
// dialogs, permission requests. Tasks are never cancelled; the pools live for the whole process.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace klavora {

class TaskPool {
 public:
  // `fixed` threads start at once; with `grow_to` > `fixed` more start while every thread is busy.
  TaskPool(std::string name, std::size_t fixed, std::size_t grow_to);
  ~TaskPool();  // the pool is meant to live for the process; destroying it leaves running tasks detached
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void submit(std::function<void()> task);
  // Whether no task is queued or running now (a snapshot: another may be submitted right after).
  bool idle();

 private:
  void spawn_locked();
  void work();

  std::string name_;
  std::size_t grow_to_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
};

// The process-wide pools.
// Runs one task on the calling thread; an exception it throws is logged, never let out.
void run_task(const std::function<void()>& task);

TaskPool& task_pool();      // short asynchronous tasks
TaskPool& blocking_pool();  // tasks that wait

}  // namespace klavora
