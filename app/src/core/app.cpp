#include "core/app.h"

#include <cstdio>
#include <cstdlib>

#include "core/extensions.h"
#include "core/state.h"
#include "core/state_notifier.h"
#include "core/task_lanes.h"
#include "klavora/base/log.h"

namespace klavora::app {

App::~App() {
  // Commands still queued or running hold the App.
  lanes_->wait_idle();
  // Background readings of the permissions and of the "on disk" marks hold the App: let them end first.
  if (AppState* s = state_.load()) {
    s->permissions.gate().wait_idle();
    s->library.on_disk.gate().wait_idle();
  }
}

bool App::register_state(std::unique_ptr<AppState> state) {
  AppState* expected = nullptr;
  if (!state_.compare_exchange_strong(expected, state.get())) return false;
  owned_ = std::move(state);
  return true;
}

AppState& App::state() const {
  AppState* s = state_.load();
  if (!s) {
    log::error("klavora_desktop_lib", "state not managed", {{"type", "klavora_desktop_lib::AppState"}});
    log::flush();
    std::fprintf(stderr, "state not managed for type klavora_desktop_lib::AppState\n");
    std::abort();
  }
  return *s;
}

}  // namespace klavora::app
