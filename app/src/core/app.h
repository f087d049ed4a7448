#pragma once
// The application handle: what every command, hook and thread reaches the program through — the
// shell, the build-time configuration and the one registered AppState.
#include <atomic>
#include <memory>

#include "klavora/config/app_context.h"
#include "klavora/shell/shell.h"

namespace klavora::app {

struct AppState;

class App {
 public:
  App(shell::Shell& shell, config::AppContext context);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  shell::Shell& shell() const { return shell_; }
  const config::AppContext& context() const { return context_; }

  // Registers the state once; a second registration is refused and the offered value dropped.
  bool register_state(std::unique_ptr<AppState> state);
  // The registered state, or nothing before registration.
  AppState* try_state() const { return state_.load(); }
  // The registered state; before registration this is a broken invariant and ends the program.
  AppState& state() const;

 private:
  shell::Shell& shell_;
  config::AppContext context_;
  std::atomic<AppState*> state_{nullptr};
  std::unique_ptr<AppState> owned_;
};

}  // namespace klavora::app
