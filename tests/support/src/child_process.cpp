#include "klavora/testing/child_process.h"

#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace klavora::testing {
namespace {

// In the child, before anything else: the death signal, then a clean slate of signals.
void bind_to(pid_t parent, int death_signal) {
  if (::prctl(PR_SET_PDEATHSIG, death_signal) != 0) _exit(127);
  // The parent may have ended between the fork and the line above; no signal would come then.
  if (::getppid() != parent) _exit(127);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  for (int s = 1; s < NSIG; ++s) ::sigaction(s, &plain, nullptr);  // refused for SIGKILL and SIGSTOP: fine
}

pid_t fork_here(const std::function<void()>& in_child, int death_signal) {
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  bind_to(parent, death_signal);
  in_child();
  _exit(127);
}

class Forker;
std::atomic<Forker*> g_forker{nullptr};
std::mutex g_making;

// The one thread that forks the children. It never ends, and what it uses is never destroyed, before
// the process ends (a static's destructor at exit could pull the lock from under it). A process forked
// from a test (without exec) has no such thread: its first child makes one of its own.
class Forker {
 public:
  static Forker& instance() {
    if (Forker* forker = g_forker.load()) return *forker;
    std::lock_guard lock(g_making);
    if (!g_forker.load()) {
      static std::once_flag registered;
      std::call_once(registered, [] { ::pthread_atfork(nullptr, nullptr, [] { g_forker.store(nullptr); }); });
      g_forker.store(new Forker);
    }
    return *g_forker.load();
  }

  pid_t fork_child(const std::function<void()>& in_child, int death_signal) {
    Job job{&in_child, death_signal};
    std::unique_lock lock(mutex_);
    jobs_.push_back(&job);
    wake_.notify_one();
    done_.wait(lock, [&] { return job.done; });
    return job.pid;
  }

 private:
  struct Job {
    const std::function<void()>* in_child;
    int death_signal;
    pid_t pid = -1;
    bool done = false;
  };

  Forker() {
    std::thread([this] { run(); }).detach();
  }

  [[noreturn]] void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !jobs_.empty(); });
      Job* job = jobs_.front();
      jobs_.pop_front();
      lock.unlock();  // never fork while holding it
      const pid_t pid = fork_here(*job->in_child, job->death_signal);
      lock.lock();
      job->pid = pid;
      job->done = true;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<Job*> jobs_;
};

}  // namespace

pid_t fork_bound_child(const std::function<void()>& in_child, int death_signal) {
  return Forker::instance().fork_child(in_child, death_signal);
}

}  // namespace klavora::testing
