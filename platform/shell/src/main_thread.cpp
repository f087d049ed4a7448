#include "main_thread.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>

#include <glib.h>

namespace klavora::shell {
namespace {
std::atomic<std::thread::id> g_main_id{};
}

void mark_main_thread() { g_main_id.store(std::this_thread::get_id()); }
bool is_main_thread() { return g_main_id.load() == std::this_thread::get_id(); }

void post_to_main(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The queued sources, each holding a reference of ours until it runs or the queue closes.
struct MainQueue::State {
  mutable std::mutex mutex;
  bool closed = false;
  std::unordered_set<GSource*> queued;
};

// One piece of work and the source that runs it.
struct MainQueue::Queued {
  std::shared_ptr<State> state;
  std::function<void()> work;
  GSource* source = nullptr;
};

MainQueue::MainQueue() : state_(std::make_shared<State>()) {}

MainQueue::~MainQueue() { close(); }

bool MainQueue::post(std::function<void()> work) {
  std::unique_lock lock(state_->mutex);
  if (state_->closed) {
    lock.unlock();
    work = nullptr;  // dropped here, outside the lock (it may hold the last reference to anything)
    return false;
  }
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  auto* queued = new Queued{state_, std::move(work), source};
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* q = static_cast<Queued*>(data);
        bool ours = false;
        {
          std::lock_guard held(q->state->mutex);
          ours = q->state->queued.erase(q->source) > 0;
        }
        if (ours) g_source_unref(q->source);  // the context keeps its own reference while this runs
        q->work();
        return G_SOURCE_REMOVE;
      },
      queued, [](gpointer data) { delete static_cast<Queued*>(data); });
  state_->queued.insert(source);  // our reference, from g_idle_source_new
  // Under the lock: a close on the main thread either refused this work above or finds its source.
  g_source_attach(source, nullptr);
  return true;
}

void MainQueue::close() {
  std::unordered_set<GSource*> queued;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    queued.swap(state_->queued);
  }
  for (GSource* source : queued) {
    g_source_destroy(source);  // its work is destroyed unrun (a waiting caller is released)
    g_source_unref(source);
  }
}

bool MainQueue::closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

}  // namespace klavora::shell
