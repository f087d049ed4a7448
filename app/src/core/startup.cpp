#include "core/startup.h"

#include "core/app.h"
#include "core/settings_changes.h"
#include "core/state.h"
#include "core/track.h"
#include "klavora/base/log.h"
#include "library/local_copies.h"

namespace klavora::app {
namespace {
constexpr const char* kTarget = "klavora_desktop_lib";
const char* status_word(capture::PermissionStatus s) {
  return s == capture::PermissionStatus::granted ? "Granted" : "Denied";
}
}  // namespace

Result<void> start_background_work(App& app) {
  AppState& state = app.state();

  // 12. Recording frame rate and pixel size, start at login and the global shortcuts follow the
  // loaded settings from the first moment.
  apply_settings(app, state.settings.get());

  // 16.–19. Permission, the launch event and the start line.
  auto permission = state.backend->permission_status();
  auto captures = state.items.with([](const auto& items) { return items.size(); });
  auto settings = state.settings.get();
  bool signed_in = state.tokens.with([](const auto& t) { return t.has_value(); });
  track(app, "app_launched",
        json::Json{{"signed_in", signed_in},
                   {"onboarded", settings.onboarded},
                   {"screen_permission", permission == capture::PermissionStatus::granted},
                   {"auto_upload", settings.auto_upload},
                   {"captures", captures}});
  log::info(kTarget, "Klavora is in the tray", {{"status", status_word(permission)}, {"version", config::kModuleVersion}});

  // 20. After 1.5 s: old local copies of shared captures go to the Trash, then missing thumbnails
  // are made (not for the files the sweep just moved).
  library::spawn_startup_sweep(app);
  return ok();
}

}  // namespace klavora::app
