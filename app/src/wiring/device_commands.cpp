/*
 * Lets the page list and choose microphones and cameras and ask for the permissions that capture
 * needs. Commands that take a `kind` turn it into a device kind first and fail on an unknown one
 * before they touch anything. The chosen ids live in the settings, where no id stands for the
 * system default. A new choice is stored there first, then carried to an open camera bubble or to
 * the record options and a running recording.
 */
#include "wiring/device_commands.h"

#include "core/app.h"
#include "core/extensions.h"
#include "core/permissions.h"
#include "core/settings_store.h"
#include "core/state.h"
#include "core/state_notifier.h"
#include "core/track.h"
#include "klavora/base/json.h"
#include "klavora/capture/microphone_choice.h"
#include "recording/pause.h"
#include "windows/popover.h"

namespace klavora::app {
namespace {

// The argument check only knows that `kind` is text, so its value is checked here. "speaker" fails
// with "unknown device kind speaker", and so does "Camera", because case counts.
Result<media::DeviceKind> kind_argument(const Args& args) {
  const std::string text = args.text("kind");
  auto kind = parse_device_kind(text);
  if (!kind) return fail("unknown device kind " + text);
  return *kind;
}

// `selected` is not compared with the list: it may name a device that is unplugged now. Null means
// the system default.
Json device_list(media::DevicePermission permission, const std::vector<media::InputDevice>& devices,
                 const std::optional<std::string>& selected) {
  Json list = Json::array();
  for (const auto& device : devices) list.push_back(media::to_json(device));
  Json answer = Json::object();
  answer["permission"] = std::string(media::permission_text(permission));
  answer["devices"] = std::move(list);
  answer["selected"] = selected ? Json(*selected) : Json(nullptr);
  return answer;
}

}  // namespace

std::optional<media::DeviceKind> parse_device_kind(std::string_view text) {
  if (text == "microphone") return media::DeviceKind::microphone;
  if (text == "camera") return media::DeviceKind::camera;
  return std::nullopt;
}

Result<Json> request_permission_command(App& app, const Args&) {
  hide_popover_window(app);
  const capture::PermissionStatus status = app.state().backend->request_permission();
  // Kept before state_changed(), so that the windows are notified after the new permission has
  // been recorded.
  keep_permissions(app);
  state_changed(app);
  track(app, "app_screen_permission_asked", Json{{"granted", status == capture::PermissionStatus::granted}});
  return capture::to_json(status);
}

Result<Json> list_input_devices_command(App& app, const Args& args) {
  auto kind = kind_argument(args);
  if (!kind) return fail(kind.error());
  const bool camera = *kind == media::DeviceKind::camera;
  auto selected = app.state().settings.with(
      [camera](const Settings& s) { return camera ? s.camera_device_id : s.microphone_device_id; });
  const auto permission = media::permission_status(*kind);
  const auto devices = camera ? media::cameras() : media::audio_inputs();
  return device_list(permission, devices, selected);
}

Result<Json> request_device_permission_command(App& app, const Args& args) {
  auto kind = kind_argument(args);
  if (!kind) return fail(kind.error());
  const auto permission = media::request_permission(*kind);
  keep_permissions(app);
  state_changed(app);
  return Json(std::string(media::permission_text(permission)));
}

Result<Json> set_input_device_command(App& app, const Args& args) {
  auto kind = kind_argument(args);
  if (!kind) return fail(kind.error());
  const bool camera = *kind == media::DeviceKind::camera;
  // A call without `id` goes back to the system default: the empty optional is stored as it is.
  const std::optional<std::string> id = args.opt_text("id");
  AppState& state = app.state();

  // Analytics learns the kind and whether the default was chosen, never the device id. {"kind":
  // "camera"} alone gives system_default true.
  track(app, "app_input_device_set", Json{{"kind", camera ? "camera" : "microphone"}, {"system_default", !id}});
  change_settings(app, [&](Settings& s) {
    (camera ? s.camera_device_id : s.microphone_device_id) = id;
    return true;
  });

  if (camera) {
    // With the camera off, the stored setting is all that changes. If reopening the bubble fails,
    // the caller gets the error but the new choice stays stored.
    if (state.camera_on.load()) {
      // The open bubble learns the new camera (and the shape) at once.
      auto switched = app.extensions().camera_bubble->open();
      if (!switched) return fail(switched.error());
    }
  } else {
    // The options and the recording microphone are both set before continue_in_new_segment(); in
    // the other order the new segment would start with the previous microphone.
    state.record_options.with([&](capture::RecordOptions& o) { o.microphone_device_id = id; });
    // A running recording goes on in a new segment at once, and every new segment of it records from
    // the microphone chosen last.
    capture::choose_recording_microphone(id);
    if (auto restarted = continue_in_new_segment(app); !restarted) return fail(restarted.error());
  }
  state_changed(app);
  return Json(nullptr);
}

Result<Json> open_screen_recording_settings_command(App& app, const Args&) {
  track(app, "app_permission_settings_opened", Json::object());
  // There is no system page to open: the answer tells the user what to do instead.
  return fail(kNoScreenRecordingSettings);
}

}  // namespace klavora::app
