#pragma once
// Tasks that must not overtake one another. Each lane runs its tasks one at a time, in the order they
// were submitted, on the short-task pool; different lanes run side by side. The dispatcher gives each
// asynchronous command its own lane, so two calls of one command (two saves of one file, two changes
// of the settings) change the state in the order the page made them.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace klavora {
class TaskPool;
}

namespace klavora::app {

class TaskLanes {
 public:
  explicit TaskLanes(TaskPool& pool) : pool_(pool) {}
  TaskLanes(const TaskLanes&) = delete;
  TaskLanes& operator=(const TaskLanes&) = delete;
  ~TaskLanes() { wait_idle(); }

  // Runs `task` on the pool after every task submitted before it with the same `lane`.
  void submit(const void* lane, std::function<void()> task);
  // Waits until no lane has a task queued or running.
  void wait_idle();

 private:
  struct Lane {
    std::deque<std::function<void()>> queue;
    bool running = false;
  };
  void drain(Lane& lane);

  TaskPool& pool_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::map<const void*, Lane> lanes_;  // a lane, once made, stays (its address is kept by its drain)
  std::size_t running_ = 0;
};

}  // namespace klavora::app
