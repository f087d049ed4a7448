#include "wiring/settings_changes.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <tuple>

#include "core/app.h"
#include "core/settings_store.h"
#include "core/state.h"
#include "core/state_notifier.h"
#include "core/unsaved_file.h"
#include "core/track.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"
#include "klavora/base/text.h"
#include "library/library_ops.h"
#include "library/local_copies.h"
#include "queue/producers.h"
#include "windows/global_shortcuts.h"

namespace klavora::app {
namespace {

constexpr const char* kTarget = "klavora_desktop_lib::settings";

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// What analytics is told about a changed setting.
Json analytics_value(const std::string& key, const Json& value) {
  if (value.is_boolean() || value.is_number()) return value;
  if (value.is_null()) {
    if (key == "keep_local_days") return "forever";
    if (key == "movies_dir" || key == "pictures_dir") return "default";
    return "changed";
  }
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (key == "quality" || key == "camera_shape") return text;
    if (key == "movies_dir" || key == "pictures_dir") return "custom";
    if (starts_with(key, "shortcut_")) return text.empty() ? "unbound" : "bound";
  }
  return "changed";
}

// The host of an "http://" address is this computer: localhost, 127.x.x.x or [::1], with any port.
bool is_loopback_http(std::string_view url) {
  std::string_view rest = url.substr(std::string_view("http://").size());
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.find('@') != std::string_view::npos) return false;  // no user part: it only hides the host
  std::string_view host = rest;
  if (starts_with(host, "[")) {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && after.front() != ':') return false;
    return host.substr(0, close + 1) == "[::1]";
  }
  host = host.substr(0, host.find(':'));
  std::string lower;
  for (char c : host) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  if (lower == "localhost") return true;
  // 127.a.b.c, four decimal parts each 0-255.
  if (!starts_with(lower, "127.")) return false;
  int parts = 0;
  size_t i = 0;
  while (i <= lower.size()) {
    size_t dot = lower.find('.', i);
    if (dot == std::string::npos) dot = lower.size();
    std::string_view part(lower.data() + i, dot - i);
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    ++parts;
    i = dot + 1;
  }
  return parts == 4;
}

// A recordings or screenshots folder the user just chose is created now, so a folder that cannot exist
// is refused before it is stored.
Result<void> check_new_folders(const Settings& old, const Settings& next) {
  const std::pair<const std::optional<std::filesystem::path>*, const std::optional<std::filesystem::path>*> pairs[] = {
      {&old.movies_dir, &next.movies_dir}, {&old.pictures_dir, &next.pictures_dir}};
  for (const auto& [before, after] : pairs) {
    if (!*after || *before == *after) continue;
    std::error_code ec;
    std::filesystem::create_directories(**after, ec);
    if (ec || !std::filesystem::is_directory(**after, ec))
      return fail("The folder " + (*after)->string() + " cannot be created" + (ec ? ": " + ec.message() : ""));
  }
  return ok();
}

// A changed shortcut is grabbed before it is kept; when another program holds it, the old shortcuts are
// grabbed again and the record is refused.
Result<void> try_new_shortcuts(App& app, const Settings& old, const Settings& next) {
  const std::tuple<const char*, const std::string*, const std::string*> rows[] = {
      {"record", &old.shortcut_record, &next.shortcut_record},
      {"screenshot", &old.shortcut_screenshot, &next.shortcut_screenshot},
      {"pause", &old.shortcut_pause, &next.shortcut_pause}};
  bool changed = false;
  for (const auto& [name, before, after] : rows) changed = changed || *before != *after;
  if (!changed) return ok();
  auto refused = register_shortcuts(app, next);
  for (const auto& [name, before, after] : rows) {
    if (*before == *after || text::trim(*after).empty()) continue;
    if (std::find(refused.begin(), refused.end(), name) == refused.end()) continue;
    (void)register_shortcuts(app, old);
    return fail("Another app already owns " + std::string(text::trim(*after)) + ". Choose another combination.");
  }
  return ok();
}

}  // namespace

std::vector<SettingsChange> settings_changes(const Json& old_value, const Json& new_value) {
  std::vector<SettingsChange> changes;
  if (!new_value.is_object()) return changes;
  std::vector<std::string> keys;
  for (const auto& [key, value] : new_value.items()) keys.push_back(key);
  std::sort(keys.begin(), keys.end());  // std::string compares bytes as unsigned, like memcmp

  for (const auto& key : keys) {
    if (key == "client_token" || key == "camera_pos" || key == "onboarded") continue;
    const Json& now = new_value.at(key);
    if (old_value.is_object()) {
      auto before = old_value.find(key);
      if (before != old_value.end() && *before == now) continue;
    }
    changes.push_back({key, analytics_value(key, now)});
  }
  return changes;
}

Result<std::string> normalise_service_url(std::string_view text) {
  std::string_view url = text::trim(text);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  if (url.empty()) return default_service_url();
  if (!starts_with(url, "http://") && !starts_with(url, "https://")) return fail(kServiceAddressError);
  if (starts_with(url, "http://") && !is_loopback_http(url)) return fail(kPlainHttpError);
  return std::string(url);
}

Result<void> set_settings(App& app, Settings settings) {
  // 1.–2. The service address and the client key as they are stored.
  auto url = normalise_service_url(settings.service_url);
  if (!url) return fail(url.error());
  settings.service_url = std::move(*url);
  settings.client_token = std::string(text::trim(settings.client_token));

  AppState& state = app.state();
  Settings old = state.settings.get();

  // Nothing is half-applied: a folder that cannot be made or a shortcut another program holds refuses
  // the whole record, and the old one stays in force.
  if (auto usable = check_new_folders(old, settings); !usable) return fail(usable.error());
  if (auto grabbed = try_new_shortcuts(app, old, settings); !grabbed) return fail(grabbed.error());

  // 3.–4. What changed, for analytics.
  auto changes = settings_changes(settings_to_json(old), settings_to_json(settings));

  // 5. Replace, then save the copy (newest wins when two saves meet).
  change_settings(app, [&](Settings& stored) {
    stored = settings;
    return true;
  });
  // A record that could not be stored is still in force (and written again until it is stored), but
  // the page is not told it was saved.
  const std::optional<std::string> unsaved = settings_unsaved(app);

  // 6. Analytics reads `share_usage` from the stored record: switching it off sends nothing here.
  for (const auto& change : changes) track(app, "app_pref_changed", Json{{"key", change.key}, {"value", change.value}});

  if (unsaved) {
    log::warn(kTarget, "settings changed but not saved", {{"error", *unsaved}});
  } else {
    log::info(kTarget, "settings saved", {{"service", settings.service_url}, {"auto_upload", settings.auto_upload}});
  }

  // 8. Make the running program follow the new record.
  apply_settings(app, settings);

  // 9. Waiting uploads are tried again at once under the new settings.
  resume_queue(app);
  // 10. The local-copy clean-up follows the new `keep_local_days` at once.
  library::sweep_local_copies(app);

  // 11. Every window sees the new settings.
  state_changed(app);
  if (unsaved) return fail("Changed, but not saved: " + unsaved_reason(*unsaved) + ". Klavora keeps trying.");
  return ok();
}

void apply_settings(App& app, const Settings& settings) {
  AppState& state = app.state();
  state.record_options.with([&](capture::RecordOptions& options) {
    options.fps = settings.fps == 60 ? 60 : 30;
    options.scale = settings.quality == "native" ? capture::ScaleMode::native() : capture::ScaleMode::maxedge(1920);
  });

  shell::Shell& shell = app.shell();
  bool starts_at_login = shell.autostart_enabled();
  if (settings.launch_at_login && !starts_at_login) {
    if (auto r = shell.set_autostart(true); !r)
      log::warn(kTarget, "launch at login could not be enabled", {{"error", r.error()}});
  } else if (!settings.launch_at_login && starts_at_login) {
    if (auto r = shell.set_autostart(false); !r)
      log::warn(kTarget, "launch at login could not be disabled", {{"error", r.error()}});
  }

  (void)register_shortcuts(app);
}

Result<std::optional<std::filesystem::path>> pick_folder(App& app, const std::optional<std::filesystem::path>& start,
                                                         std::optional<FolderSetting> setting) {
  shell::FolderRequest request;
  request.start = start;
  request.title = "Choose a Folder";
  // The preferences window asks for it: the chooser is its dialog.
  request.parent = "prefs";
  if (setting == FolderSetting::recordings) {
    request.title = "Choose a Folder for Recordings";
    if (!request.start) request.start = library::movies_dir(app.state());
  } else if (setting == FolderSetting::screenshots) {
    request.title = "Choose a Folder for Screenshots";
    if (!request.start) request.start = library::pictures_dir(app.state());
  }
  std::optional<std::filesystem::path> chosen;
  try {
    chosen = app.shell().pick_folder(request);
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
  if (!chosen) return std::optional<std::filesystem::path>{};
  // The folder would go into settings.json, which holds only valid UTF-8 text.
  if (!path_is_storable(*chosen)) {
    log::warn(kTarget, "chosen folder cannot be stored", {{"reason", "name is not valid UTF-8"}});
    return fail("The name of this folder cannot be saved in the settings. Choose a folder whose name is valid text.");
  }
  return chosen;
}

Result<Json> set_settings_command(App& app, const Args& args) {
  auto settings = settings_from_json(args.value("settings"));
  if (!settings) return fail("invalid args `settings` for command `set_settings`: " + settings.error());
  if (auto r = set_settings(app, std::move(*settings)); !r) return fail(r.error());
  return Json(nullptr);
}

Result<Json> pick_folder_command(App& app, const Args& args) {
  std::optional<std::filesystem::path> start;
  if (auto text = args.opt_text("start")) start = std::filesystem::path(*text);
  std::optional<FolderSetting> setting;
  if (auto key = args.opt_text("folder")) {
    if (*key == "movies_dir") setting = FolderSetting::recordings;
    else if (*key == "pictures_dir") setting = FolderSetting::screenshots;
    else return fail("invalid args `folder` for command `pick_folder`: expected \"movies_dir\" or \"pictures_dir\"");
  }
  auto chosen = pick_folder(app, start, setting);
  if (!chosen) return fail(chosen.error());
  if (!*chosen) return Json(nullptr);
  return Json((*chosen)->string());
}

}  // namespace klavora::app
