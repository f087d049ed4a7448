/*
 * Reads the three permissions and keeps them in the app state's cache. Snapshots are answered from
 * that cache while a gated background task refreshes it and announces changes; the caller's own
 * thread does the reading only while the cache is empty.
 */
#include "core/permissions.h"

#include "core/app.h"
#include "core/state.h"
#include "core/state_notifier.h"
#include "klavora/base/task_pool.h"

namespace klavora::app {
namespace {

PermissionView read_permissions(AppState& state) {
  PermissionView view;
  view.screen = state.backend->permission_status();
  view.microphone = media::permission_status(media::DeviceKind::microphone);
  view.camera = media::permission_status(media::DeviceKind::camera);
  return view;
}

}  // namespace

std::pair<PermissionView, bool> read_and_keep_permissions(AppState& state) {
  // Numbered before the slow reads: if reading 1 finishes after reading 2 was stored, its older
  // values are dropped.
  const std::uint64_t reading = state.permissions.begin_reading();
  const PermissionView view = read_permissions(state);
  return {view, state.permissions.store(view, reading)};
}

void refresh_permissions(App& app) {
  if (read_and_keep_permissions(app.state()).second) state_changed(app);
}

void keep_permissions(App& app) { read_and_keep_permissions(app.state()); }

PermissionView cached_permissions(App& app) {
  AppState& state = app.state();
  auto held = state.permissions.current();
  if (!held) {
    return read_and_keep_permissions(state).first;
  }
  if (state.permissions.gate().try_begin()) {
    // The caller gets the held copy without waiting; new values show in a later call.
    blocking_pool().submit([&app] {
      refresh_permissions(app);
      app.state().permissions.gate().done();
    });
  }
  return *held;
}

}  // namespace klavora::app
