#include "main_thread.h"

#include <atomic>
#include <thread>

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

}  // namespace klavora::shell
