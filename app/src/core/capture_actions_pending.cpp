// Stand-in for the camera bubble's release when a selection or countdown is cancelled, until the camera
// bubble's placement provides it. It is a weak definition, so a real one anywhere in the program takes its
// place. The selection overlay itself lives in selection/.
#include "core/app.h"
#include "core/capture_actions.h"
#include "core/snapshot.h"
#include "core/state.h"

namespace klavora::app {
__attribute__((weak)) void drop_camera_on_cancel(App& app) {
  AppState& state = app.state();
  state.record_region.set(std::nullopt);
  if (state.camera_on.exchange(false)) {
    (void)app.shell().close_window("camera");
    broadcast(app);
  }
}

}  // namespace klavora::app
