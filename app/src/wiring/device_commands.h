#pragma once
// The front end's commands for microphones, cameras and the permissions the program needs:
// request_permission (screen capture), list_input_devices, request_device_permission,
// set_input_device and open_screen_recording_settings.
#include <optional>
#include <string_view>

#include "core/command_args.h"
#include "klavora/media/devices.h"

namespace klavora::app {

class App;

// What open_screen_recording_settings answers: Linux keeps no privacy page for screen capture.
inline constexpr const char* kNoScreenRecordingSettings =
    "Linux has no Screen Recording setting to change: Klavora can record whenever it runs in an X11 (Xorg) "
    "desktop session. If recording is unavailable, log in to an X11 session, then relaunch Klavora.";

// "microphone" or "camera", exactly; anything else is none.
std::optional<media::DeviceKind> parse_device_kind(std::string_view text);

// Command bodies.
Result<Json> request_permission_command(App& app, const Args& args);
Result<Json> list_input_devices_command(App& app, const Args& args);
Result<Json> request_device_permission_command(App& app, const Args& args);
Result<Json> set_input_device_command(App& app, const Args& args);
Result<Json> open_screen_recording_settings_command(App& app, const Args& args);

}  // namespace klavora::app
