#pragma once
// Carrying work to the GTK main thread.
#include <functional>
#include <future>
#include <type_traits>

namespace klavora::shell {

// Marks the calling thread as the main thread (once, before the loop runs).
void mark_main_thread();
bool is_main_thread();

// Queues `work` on the default main context; never blocks, never runs it inline.
void post_to_main(std::function<void()> work);

// Runs `work` on the main thread and waits for its result (inline when already there).
template <class F>
auto run_on_main_and_wait(F&& work) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (is_main_thread()) return work();
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
  auto fut = task->get_future();
  post_to_main([task] { (*task)(); });
  return fut.get();
}

}  // namespace klavora::shell
