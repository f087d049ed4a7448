/*
 * Runs each lane through at most one pool job, which drains the lane's queue until it is empty.
 */
#include "core/task_lanes.h"

#include "klavora/base/task_pool.h"

namespace klavora::app {

void TaskLanes::submit(const void* lane, std::function<void()> task) {
  std::lock_guard lock(mutex_);
  Lane& l = lanes_[lane];
  l.queue.push_back(std::move(task));
  if (l.running) return;
  l.running = true;
  ++running_;
  // Capturing the reference is sound because std::map never moves its elements.
  pool_.submit([this, &l] { drain(l); });
}

void TaskLanes::drain(Lane& lane) {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (lane.queue.empty()) {
        lane.running = false;
        // Notifying under the lock keeps a waiting destructor from finishing before this call is
        // done.
        if (--running_ == 0) idle_.notify_all();
        return;
      }
      task = std::move(lane.queue.front());
      lane.queue.pop_front();
    }
    // Runs unlocked, so a task may itself submit more.
    run_task(task);
  }
}

void TaskLanes::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace klavora::app
