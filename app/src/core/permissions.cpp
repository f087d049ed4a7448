#include "core/permissions.h"

#include "core/app.h"
#include "core/state.h"
#include "core/state_notifier.h"
#include "klavora/base/task_pool.h"

namespace klavora::app {

PermissionView read_permissions(AppState& state) {
  PermissionView view;
  view.screen = state.backend->permission_status();
  view.microphone = media::permission_status(media::DeviceKind::microphone);
  view.camera = media::permission_status(media::DeviceKind::camera);
  return view;
}

void refresh_permissions(App& app) {
  AppState& state = app.state();
  if (state.permissions.store(read_permissions(state))) state_changed(app);
}

void keep_permissions(App& app) {
  AppState& state = app.state();
  state.permissions.store(read_permissions(state));
}

PermissionView cached_permissions(App& app) {
  AppState& state = app.state();
  auto held = state.permissions.current();
  if (!held) {
    const PermissionView first = read_permissions(state);
    state.permissions.store(first);
    return first;
  }
  if (state.permissions.gate().try_begin()) {
    blocking_pool().submit([&app] {
      AppState& s = app.state();
      if (s.permissions.store(read_permissions(s))) state_changed(app);
      s.permissions.gate().done();
    });
  }
  return *held;
}

}  // namespace klavora::app
