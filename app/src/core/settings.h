#pragma once
// The user's settings record and its stored form, settings.json.
//
// One current value lives in the application state under the settings lock; it is read from
// settings.json once at start, written back after every change, sent whole to the front end in the
// state snapshot and replaced whole by the `set_settings` command.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "klavora/base/json_fwd.h"
#include "klavora/base/result.h"

namespace klavora::app {

// Base address of the sharing service used until the user sets another one (no trailing "/").
std::string default_service_url();

std::string default_quality();
std::string default_camera_shape();
std::string default_shortcut_record();
std::string default_shortcut_screenshot();
std::string default_shortcut_pause();

// Last position of the camera bubble, in logical points.
struct CameraPos {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const CameraPos&) const = default;
};

// Field order is the key order of every JSON form that is written.
struct Settings {
  std::string service_url = default_service_url();
  std::string client_token;
  bool auto_upload = false;
  std::optional<std::string> microphone_device_id;
  std::optional<std::string> camera_device_id;
  std::uint32_t camera_size = 180;
  std::optional<CameraPos> camera_pos;
  std::string camera_shape = default_camera_shape();
  std::optional<std::uint32_t> keep_local_days;
  bool launch_at_login = false;
  bool show_countdown = true;
  std::uint32_t fps = 30;
  std::string quality = default_quality();
  bool screenshot_points = false;
  bool sounds = true;
  bool open_after_upload = false;
  bool upload_progress = false;
  bool auto_update = true;
  bool annotate_after_shot = false;
  std::optional<std::filesystem::path> movies_dir;
  std::optional<std::filesystem::path> pictures_dir;
  std::string shortcut_record = default_shortcut_record();
  std::string shortcut_screenshot = default_shortcut_screenshot();
  std::string shortcut_pause = default_shortcut_pause();
  bool onboarded = false;
  bool notify_views = true;
  bool share_usage = true;

  bool operator==(const Settings&) const = default;
};

// Whether a folder path can be stored in settings.json (its text is valid UTF-8). Code that takes a
// folder from outside (a folder picker) refuses other paths, so that saving never starts failing.
bool path_is_storable(const std::filesystem::path& path);

// The value form: an object with the 27 keys in declared order. Dump it compact for the state
// snapshot. Texts are copied as they are; encoding them (dump_*) fails on invalid UTF-8.
json::Json settings_to_json(const Settings& settings);

// Reads a settings object (the `set_settings` argument, or a parsed file). Unknown keys are skipped,
// missing keys take their defaults, null only for the optional fields, integers only whole and in
// 0..4294967295, `camera_pos` exactly two numbers, every text valid UTF-8. Any error rejects the
// whole input; the error text names the key and the reason.
Result<Settings> settings_from_json(const json::Json& value);

// Reads the bytes of settings.json by the same rules, plus: a settings key given twice is an error
// (another key given twice is skipped), and only white space may follow the object.
Result<Settings> parse_settings(std::string_view bytes);

// The file form: pretty-printed, 2-space indent, declared key order, no final line break.
// Fails when a text (a folder path) is not valid UTF-8.
Result<std::string> encode_settings_file(const Settings& settings);

// Reads settings.json field by field: a field that is missing, of the wrong type, out of range or
// given twice takes its default alone (warning "settings value not usable; its default is used" with
// `field`, `error` and the `value` used), and every other field keeps what the file holds. A file
// that is there but is not one JSON object, or cannot be read, gives the default record (warning
// "settings file unusable; defaults used", `error`). Usage sharing is never turned on by a default:
// `share_usage` is on only when the file says so, or when there is no file at all (a first start).
// The file is left as it is; a save moves it aside first when it does not read whole (see below).
Settings load_settings(const std::filesystem::path& path);

// Writes settings.json whole (temporary file + rename, mode 0600 even over an existing file),
// creating missing parent folders. A file there that does not read whole as settings is moved aside
// first ("settings.json.unreadable-<ms>"). A failure leaves the file as it was, is logged ("could not
// encode settings" or "could not save settings", `error`; at debug for a `quiet` retry) and answered.
Result<void> save_settings(const std::filesystem::path& path, const Settings& settings, bool quiet = false);

}  // namespace klavora::app
