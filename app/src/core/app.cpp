#include "core/app.h"

#include <cstdio>
#include <cstdlib>

#include "core/state.h"
#include "klavora/base/log.h"

namespace klavora::app {

App::App(shell::Shell& shell, config::AppContext context) : shell_(shell), context_(std::move(context)) {}

App::~App() = default;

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
