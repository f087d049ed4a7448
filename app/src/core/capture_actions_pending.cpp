// Stand-ins for the selection overlay's actions until the overlay provides them (the recording
// toggles live in recording/). They are weak definitions, so a real definition anywhere in the program takes
// their place; this file goes when those land. Closing the overlay and dropping the camera bubble are
// small enough to do for real already.
#include "core/app.h"
#include "core/capture_actions.h"
#include "core/snapshot.h"
#include "core/state.h"
#include "klavora/base/log.h"

namespace klavora::app {
namespace {
constexpr const char* kTarget = "klavora_desktop_lib::recording";
}  // namespace

__attribute__((weak)) Result<void> open_select_overlay_mode(App&, bool recording, bool area, bool window) {
  log::warn(kTarget, "selection overlay not available yet",
            {{"recording", recording}, {"area", area}, {"window", window}});
  return fail("the selection overlay is not available yet");
}

__attribute__((weak)) void close_select_overlay(App& app) {
  if (app.shell().has_window("select")) (void)app.shell().close_window("select");
}

__attribute__((weak)) void drop_camera_on_cancel(App& app) {
  AppState& state = app.state();
  state.record_region.set(std::nullopt);
  if (state.camera_on.exchange(false)) {
    (void)app.shell().close_window("camera");
    broadcast(app);
  }
}

}  // namespace klavora::app
