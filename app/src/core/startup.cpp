#include "core/startup.h"

#include "core/app.h"
#include "core/state.h"
#include "core/track.h"
#include "klavora/base/log.h"

namespace klavora::app {
namespace {
constexpr const char* kTarget = "klavora_desktop_lib";
const char* status_word(capture::PermissionStatus s) {
  return s == capture::PermissionStatus::granted ? "Granted" : "Denied";
}
}  // namespace

Result<void> start_background_work(App& app) {
  AppState& state = app.state();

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
  return ok();
}

}  // namespace klavora::app
