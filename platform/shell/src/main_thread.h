#pragma once
// Carrying work to the GTK main thread.
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

#include "klavora/base/result.h"

namespace klavora::shell {

// Marks the calling thread as the main thread (once, before the loop runs).
void mark_main_thread();
bool is_main_thread();

// Queues `work` on the default main context; never blocks, never runs it inline.
void post_to_main(std::function<void()> work);

// What a call answers when its work was not done because the loop has ended.
inline constexpr const char* kLoopEnded = "the shell's loop has ended";

template <class R>
struct IsResult : std::false_type {};
template <class T, class E>
struct IsResult<tl::expected<T, E>> : std::true_type {};

// The answer of a call whose work never ran: an error for a Result, else the empty value.
template <class R>
R ended_answer() {
  if constexpr (std::is_void_v<R>) return;
  else if constexpr (IsResult<R>::value) return fail(std::string(kLoopEnded));
  else return R{};
}

// One owner's work for the main thread (the shell's). Closing it drops the work still queued, unrun, and
// every later post: nothing queued outlives its owner, and no caller waits for a loop that has ended.
// Thread-safe; close() on the main thread.
class MainQueue {
 public:
  MainQueue();
  ~MainQueue();  // closes
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // Queues `work` on the default main context; never blocks, never runs it inline. False once closed:
  // the work is dropped (never run).
  bool post(std::function<void()> work);
  // Drops the queued work (destroyed unrun) and refuses all work from now on. Main thread.
  void close();
  bool closed() const;

  // Runs `work` on the main thread and waits for its result (inline when already there). Closed, or
  // closed before the work ran, it answers ended_answer() at once and the work never runs.
  template <class F>
  auto run_and_wait(F&& work) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (is_main_thread()) {
      if (closed()) return ended_answer<R>();
      return work();
    }
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
    auto done = task->get_future();
    // The queued work holds the only reference: dropped unrun, it breaks the promise and lets go of us.
    if (!post([task = std::move(task)] { (*task)(); })) return ended_answer<R>();
    try {
      return done.get();
    } catch (const std::future_error& e) {
      // The queue closed with the work still in it: the task went unrun.
      if (e.code() != std::future_errc::broken_promise) throw;
      return ended_answer<R>();
    }
  }

 private:
  struct State;
  struct Queued;
  std::shared_ptr<State> state_;
};

}  // namespace klavora::shell
