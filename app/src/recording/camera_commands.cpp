#include "recording/camera_commands.h"

#include "core/app.h"
#include "core/extensions.h"
#include "core/settings_store.h"
#include "core/state.h"
#include "core/state_notifier.h"
#include "core/track.h"
#include "klavora/base/json.h"
#include "klavora/base/task_pool.h"
#include "klavora/capture/region_reader.h"
#include "klavora/media/devices.h"
#include "recording/camera_bubble.h"
#include "recording/recording_windows.h"
#include "selection/selection_commands.h"

namespace klavora::app {
namespace {

CameraBubble& bubble(App& app) { return *app.extensions().camera_bubble; }

// While a recording area is set the bubble is fitted into it again (in the background, not awaited);
// otherwise it only takes its new size where it is.
void refit(App& app, BubbleSize size) {
  if (auto area = app.state().record_region.get()) {
    blocking_pool().submit([&app, area = *area] { bubble(app).pin_into(area); });
    return;
  }
  bubble(app).apply_frame(size, std::nullopt);
}

bool camera_allowed() {
  using media::DevicePermission;
  switch (media::permission_status(media::DeviceKind::camera)) {
    case DevicePermission::granted: return true;
    case DevicePermission::denied: return false;
    case DevicePermission::not_determined:
      return media::request_permission(media::DeviceKind::camera) == DevicePermission::granted;
  }
  return false;
}

}  // namespace

Result<Json> set_camera_command(App& app, const Args& args) {
  const bool on = args.boolean("on");
  if (on) {
    if (!camera_allowed()) {
      state_changed(app);
      return fail(kCameraOff);
    }
    if (auto opened = bubble(app).open(); !opened) return fail(opened.error());
  } else {
    bubble(app).close();
  }
  const bool was_on = app.state().camera_on.exchange(on);
  const bool turned_on = on && !was_on;
  track(app, "app_camera_toggled", Json{{"on", on}});
  state_changed(app);
  // The view pins the bubble into its area as the switch turns on; on a busy machine that pin may be
  // carried out before this opening, while the bubble is still off, which leaves only the area: the
  // new bubble is fitted into it now (the hook would otherwise hold it inside from where it opened).
  if (turned_on) {
    if (auto area = app.state().record_region.get())
      blocking_pool().submit([&app, area = *area] { bubble(app).pin_into(area); });
  }
  return Json(nullptr);
}

Result<Json> resize_camera_command(App& app, const Args& args) {
  const std::uint32_t width = clamp_bubble_width(args.u32("size"));
  std::string shape;
  change_settings(app, [&](Settings& s) {
    shape = s.camera_shape;
    s.camera_size = width;
    return true;
  });
  refit(app, bubble_size(width, shape));
  return Json(nullptr);
}

Result<Json> set_camera_shape_command(App& app, const Args& args) {
  const std::string shape = normalise_camera_shape(args.text("shape"));
  track(app, "app_camera_shape_set", Json{{"shape", shape}});
  std::uint32_t width = 0;
  change_settings(app, [&](Settings& s) {
    s.camera_shape = shape;
    width = s.camera_size;
    return true;
  });
  app.shell().emit_to(kCameraWindow, "camera-shape", shape);
  refit(app, bubble_size(width, shape));
  return Json(nullptr);
}

Result<Json> pin_camera_command(App& app, const Args& args) {
  std::optional<capture::Region> area;
  if (args.present("region")) {
    auto read = capture::read_region(args.value("region"));
    if (read) area = overlay_region_to_display(app, *read);
  }
  app.state().record_region.set(area);
  if (area && app.state().camera_on.load()) bubble(app).pin_into(*area);
  return Json(nullptr);
}

}  // namespace klavora::app
