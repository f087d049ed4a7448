/*
 * Shared helpers for time, sleeping, clipboard text and ending or restarting the program, the last
 * three going through the app's shell.
 */
#include "core/ops.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/app.h"
#include "core/track.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"

namespace klavora::app {

std::uint64_t now_ms() {
  using namespace std::chrono;
  auto since = system_clock::now().time_since_epoch();
  // A negative count would become a huge number in the unsigned cast.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(since).count());
}

std::future<void> async_sleep(std::uint64_t seconds, std::uint32_t nanoseconds) {
  // A promise's future does not block when destroyed, unlike one from std::async, so a caller may
  // drop it without waiting out the sleep.
  auto done = std::make_shared<std::promise<void>>();
  auto fut = done->get_future();
  std::thread([done, seconds, nanoseconds] {
    std::this_thread::sleep_for(std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds));
    done->set_value();
  }).detach();
  return fut;
}

void copy_text(App& app, std::string text) {
  if (auto r = app.shell().copy_text(text); !r)
    log::warn("klavora_desktop_lib", "clipboard write failed", {{"error", r.error()}});
}

void quit_app(App& app) {
  track(app, "app_quit", json::Json{{"via", "popover"}});
  // The event comes first, and the pause leaves time for any work it started before the loop ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  app.shell().exit(0);
}

void relaunch(App& app) {
  track(app, "app_relaunched", json::Json::object());
  app.shell().restart();
  // restart() replaces the process or ends it; the compiler can't see that through the interface.
  std::_Exit(1);
}

}  // namespace klavora::app
