#pragma once
#include <functional>
#include <string>
#include <thread>

namespace klavora {

// Starts a detached thread; `name` (at most 15 bytes) is set as the thread's system name when given.
void spawn_detached(std::string name, std::function<void()> body);

// Names the calling thread (cut to 15 bytes).
void set_thread_name(const std::string& name);

}  // namespace klavora
