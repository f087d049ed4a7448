#pragma once
// The application handle: what every command, hook and thread reaches the program through — the
// shell, the build-time configuration, the one registered AppState, the extension points chosen by
// the composition root and the notifier that tells the windows about changes.
#include <atomic>
#include <functional>
#include <memory>

#include "klavora/config/app_context.h"
#include "klavora/shell/shell.h"

namespace klavora::app {

struct AppState;
struct Extensions;
class StateNotifier;
class TaskLanes;

class App {
 public:
  // The extension points come from the composition root (compose_extensions, wiring/commands.cpp);
  // both constructors are defined there too (wiring/make_app.cpp), with the notifier's snapshot.
  App(shell::Shell& shell, config::AppContext context);
  // Tests choose their own extension points; `compose` runs once, here.
  App(shell::Shell& shell, config::AppContext context, const std::function<Extensions(App&)>& compose);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  shell::Shell& shell() const { return shell_; }
  const config::AppContext& context() const { return context_; }
  Extensions& extensions() const { return *extensions_; }
  StateNotifier& notifier() const { return *notifier_; }
  // Where the dispatcher runs asynchronous commands, each command in call order (core/task_lanes.h).
  TaskLanes& task_lanes() const { return *lanes_; }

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
  std::unique_ptr<Extensions> extensions_;
  std::unique_ptr<StateNotifier> notifier_;
  std::unique_ptr<TaskLanes> lanes_;  // last: its queued commands end before the rest goes
};

}  // namespace klavora::app
