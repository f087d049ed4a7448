#pragma once
// Changing the settings from the preferences window: `set_settings` replaces the whole record, reports
// each changed setting to analytics, writes settings.json and applies what acts on the running program
// (`apply_settings`: frame rate and pixel size of recordings, start at login, global shortcuts);
// `pick_folder` lets the user choose a folder for recordings or screenshots.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/command_args.h"
#include "core/settings.h"

namespace klavora::app {

class App;

inline constexpr const char* kServiceAddressError = "the service address must start with http:// or https://";
inline constexpr const char* kPlainHttpError =
    "the service address must use https:// (plain http:// only reaches this computer: localhost or 127.0.0.1)";

// One changed setting: its key and the value analytics is told. Paths, device ids and the service
// address are never sent, only that they changed.
struct SettingsChange {
  std::string key;
  Json value;
  bool operator==(const SettingsChange&) const = default;
};

// The changes between two records in their value form, in ascending byte order of the keys.
// "client_token", "camera_pos" and "onboarded" are never reported.
std::vector<SettingsChange> settings_changes(const Json& old_value, const Json& new_value);

// The service address as it is stored: white space trimmed and every final "/" removed; empty gives the
// default address. Anything that does not then begin with "http://" or "https://" is refused, and so is
// plain "http://" to a host other than this computer (localhost, 127.x.x.x, [::1]): uploads there would
// only ever fail.
Result<std::string> normalise_service_url(std::string_view text);

// Replaces the stored settings (saved to settings.json under the settings lock), reports the changes,
// applies the new record and broadcasts the state. Refuses a bad service address before changing anything.
Result<void> set_settings(App& app, Settings settings);

// Makes the running program follow `settings`: recording frame rate (60 or 30) and pixel size
// ("native" or at most 1920 on the longer side), start at login, and the global shortcuts. Never fails;
// start-at-login failures are logged and tried again at the next call.
void apply_settings(App& app, const Settings& settings);

// Which folder setting is being chosen.
enum class FolderSetting { recordings, screenshots };

// Opens the folder chooser (blocking; never on the main thread) as a dialog of the preferences window,
// titled for `setting`, at `start`, else at the folder now in use for `setting` (the chosen one or the
// default). None when the user cancels; an error for a folder whose name cannot be stored in the
// settings.
Result<std::optional<std::filesystem::path>> pick_folder(App& app, const std::optional<std::filesystem::path>& start,
                                                         std::optional<FolderSetting> setting = std::nullopt);

// Command bodies.
Result<Json> set_settings_command(App& app, const Args& args);
Result<Json> pick_folder_command(App& app, const Args& args);

}  // namespace klavora::app
