/*
 * Starts detached threads that name themselves before running their body; nobody can join them.
 */
#include "klavora/base/thread.h"

#include <pthread.h>

namespace klavora {

void set_thread_name(const std::string& name) {
  // Linux allows 16 bytes including the terminator; a longer name would be rejected whole.
  std::string cut = name.substr(0, 15);
  pthread_setname_np(pthread_self(), cut.c_str());
}

void spawn_detached(std::string name, std::function<void()> body) {
  std::thread([name = std::move(name), body = std::move(body)] {
    if (!name.empty()) set_thread_name(name);
    body();
  }).detach();
}

}  // namespace klavora
