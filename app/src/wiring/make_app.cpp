// The App's constructors: where the composition root ties the handle to this build's extension points
// (wiring/compose.h) and its notifier to the state snapshot it sends (wiring/snapshot.h). The rest of
// the App is core/app.cpp.
#include "core/app.h"

#include "core/extensions.h"
#include "core/state.h"
#include "core/state_notifier.h"
#include "core/task_lanes.h"
#include "klavora/base/task_pool.h"
#include "wiring/compose.h"
#include "wiring/snapshot.h"

namespace klavora::app {

App::App(shell::Shell& shell, config::AppContext context) : App(shell, std::move(context), compose_extensions) {}

App::App(shell::Shell& shell, config::AppContext context, const std::function<Extensions(App&)>& compose)
    : shell_(shell),
      context_(std::move(context)),
      notifier_(std::make_unique<StateNotifier>([this] { send_state(*this); })),
      lanes_(std::make_unique<TaskLanes>(task_pool())) {
  extensions_ = std::make_unique<Extensions>(compose(*this));
}

}  // namespace klavora::app
