#include "recording/camera_bubble.h"

#include "core/app.h"
#include "core/capture_actions.h"
#include "core/extensions.h"
#include "core/state.h"
#include "core/state_notifier.h"
#include "klavora/base/log.h"
#include "recording/recording_windows.h"

namespace klavora::app {
namespace {

class PageCameraBubble final : public CameraBubble {
 public:
  explicit PageCameraBubble(App& app) : app_(app) {}

  void close() override {
    if (app_.shell().has_window(kCameraWindow)) (void)app_.shell().close_window(kCameraWindow);
  }

  void pin_into(const capture::Region&) override {
    log::debug("klavora_desktop_lib::recording", "camera bubble placement not available yet");
  }

  void release_on_cancel() override {
    AppState& state = app_.state();
    state.record_region.set(std::nullopt);
    if (state.camera_on.exchange(false)) {
      (void)app_.shell().close_window(kCameraWindow);
      state_changed(app_);
    }
  }

 private:
  App& app_;
};

}  // namespace

std::unique_ptr<CameraBubble> make_page_camera_bubble(App& app) { return std::make_unique<PageCameraBubble>(app); }

void drop_camera_on_cancel(App& app) { app.extensions().camera_bubble->release_on_cancel(); }

}  // namespace klavora::app
