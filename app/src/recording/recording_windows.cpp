#include "recording/recording_windows.h"

#include "core/app.h"
#include "core/extensions.h"
#include "core/state.h"
#include "core/track.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"
#include "windows/card_window.h"
#include "windows/work_area.h"

namespace klavora::app {
namespace {

constexpr const char* kTarget = "klavora_desktop_lib::recording";

// What the pages paint, for desktops without a compositing manager where the rest of a transparent
// window would show black: the toolbar's pill (and its toast) change with the recording's state and the
// text, and the countdown's disc, digit and flaring rings with every frame, so those windows follow
// their pages; the frame is its ring.
// The frame's ring lies just outside the recorded area.
constexpr double kFrameRing = 2;

// Nothing shows until the page has painted; then what it paints.
shell::WindowShape page_shape() {
  shell::WindowShape shape;
  shape.follow_page = true;
  shape.only_without_compositor = true;
  return shape;
}

void close_if_open(App& app, const char* label) {
  if (app.shell().has_window(label)) (void)app.shell().close_window(label);
}

class PageRecordingWindows final : public RecordingWindows {
 public:
  explicit PageRecordingWindows(App& app) : app_(app) {}

  Result<void> open_toolbar() override {
    auto& shell = app_.shell();
    if (shell.has_window(kToolbarWindow)) return ok();
    auto area = primary_work_area(app_);
    if (!area) return fail(area.error());
    auto o = floating_card_window(kToolbarWindow, "index.html#toolbar", "Recording");
    o.width = 600;
    o.height = 56;
    o.position = shell::Point{area->x + (area->width - 600) / 2, area->y + area->height - 56 - 18};
    o.shape = page_shape();
    return shell.create_window(o);
  }

  void close_toolbar() override { close_if_open(app_, kToolbarWindow); }

  void open_frame(const capture::Region& region) override {
    auto& shell = app_.shell();
    if (shell.has_window(kFrameWindow)) return;
    auto o = floating_card_window(kFrameWindow, "index.html#frame", "Recording area");
    o.accept_focus = false;
    o.click_through = true;
    o.position = shell::Point{region.x - kFrameRing, region.y - kFrameRing};
    o.width = static_cast<int>(region.width + 2 * kFrameRing);
    o.height = static_cast<int>(region.height + 2 * kFrameRing);
    // Only the ring is part of the window, so nothing ever covers the recorded pixels; it shows once its
    // page has drawn it.
    o.shape = shell::ring_shape(o.width, o.height, kFrameRing);
    o.show_when_painted = true;
    if (auto built = shell.create_window(o); !built)
      log::warn(kTarget, "recording frame failed to open", {{"error", built.error()}});
  }

  void close_frame() override { close_if_open(app_, kFrameWindow); }

  void close_countdown() override { close_if_open(app_, kCountdownWindow); }

  Result<void> open_countdown(const std::optional<capture::Region>& region) override {
    close_countdown();
    auto area = primary_work_area(app_);
    if (!area) return fail(area.error());
    const double cx = region ? region->x + region->width / 2 : area->x + area->width / 2;
    const double cy = region ? region->y + region->height / 2 : area->y + area->height / 2;
    auto o = floating_card_window(kCountdownWindow, "index.html#countdown", "Recording in 3");
    // It takes the focus, for Esc to cancel it, and stays on the current workspace.
    o.focused = true;
    o.all_workspaces = false;
    o.position = shell::Point{cx - 240, cy - 240};
    o.width = 480;
    o.height = 480;
    o.shape = page_shape();
    // Shown with its first digit drawn: the view counts from when it is shown.
    o.show_when_painted = true;
    return app_.shell().create_window(o);
  }

 private:
  App& app_;
};

RecordingWindows& windows(App& app) { return *app.extensions().recording_windows; }

}  // namespace

std::unique_ptr<RecordingWindows> make_page_recording_windows(App& app) {
  return std::make_unique<PageRecordingWindows>(app);
}

Result<void> open_toolbar(App& app) { return windows(app).open_toolbar(); }
void close_toolbar(App& app) { windows(app).close_toolbar(); }
void open_rec_frame(App& app, const capture::Region& region) { windows(app).open_frame(region); }
void close_rec_frame(App& app) { windows(app).close_frame(); }
Result<void> open_countdown(App& app, const std::optional<capture::Region>& region) {
  return windows(app).open_countdown(region);
}
void close_countdown(App& app) { windows(app).close_countdown(); }

void cancel_countdown(App& app) {
  app.state().pending_record.set(std::nullopt);
  close_countdown(app);
  close_rec_frame(app);
  app.extensions().camera_bubble->release_on_cancel();
  track(app, "app_countdown_cancelled", json::Json::object());
}

void close_camera(App& app) { app.extensions().camera_bubble->close(); }

std::optional<std::uint32_t> camera_window_id(AppState& state) {
  auto windows = state.backend->windows();
  if (!windows) return std::nullopt;
  for (const auto& w : *windows)
    if (w.on_screen && w.bundle_id == capture::kOwnAppId && w.title == std::string("Camera")) return w.id;
  return std::nullopt;
}

void pin_camera_into(App& app, const capture::Region& region) { app.extensions().camera_bubble->pin_into(region); }

}  // namespace klavora::app
