#include "wiring/startup.h"

#include <chrono>
#include <thread>

#include "account/heartbeat.h"
#include "account/views_poll.h"
#include "core/app.h"
#include "core/state.h"
#include "core/state_notifier.h"
#include "core/track.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"
#include "library/local_copies.h"
#include "queue/producers.h"
#include "queue/worker.h"
#include "recording/recovery.h"
#include "update/auto_update.h"
#include "windows/prefs_onboarding.h"
#include "wiring/settings_changes.h"

namespace klavora::app {
namespace {
constexpr const char* kTarget = "klavora_desktop_lib";
const char* status_word(capture::PermissionStatus s) {
  return s == capture::PermissionStatus::granted ? "Granted" : "Denied";
}

// 15. Interrupted recordings are looked for in the recordings folder and recovered on a thread of
// their own.
void start_recovery_if_needed(App& app) { start_recovery(app); }

// 22. The first prompts: onboarding on a first run, else the screen-recording permission when missing.
void open_first_prompts(App& app, const Settings& settings, capture::PermissionStatus permission) {
  if (!settings.onboarded) {
    std::thread([&app] {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      track(app, "app_onboarding_opened", json::Json{{"via", "first_run"}});
      auto opened = show_onboarding(app);
      if (!opened) log::warn(kTarget, "onboarding window failed to open", {{"error", opened.error()}});
    }).detach();
    return;
  }
  if (permission == capture::PermissionStatus::granted) return;
  std::thread([&app] {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    auto after = app.state().backend->request_permission();
    log::info(kTarget, "startup permission ask finished", {{"after", status_word(after)}});
    state_changed(app);
  }).detach();
}
}  // namespace

Result<void> start_background_work(App& app) {
  AppState& state = app.state();

  // 12. Recording frame rate and pixel size, start at login and the global shortcuts follow the
  // loaded settings from the first moment.
  apply_settings(app, state.settings.get());

  // 13. The upload worker, for the life of the program.
  if (auto started = start_upload_worker(app, default_worker_env()); !started)
    return fail("upload worker failed to start: " + started.error());

  // 14. The backlog of captures without a link, when they can go anywhere.
  bool has_account = state.tokens.with([](const auto& t) { return t.has_value(); });
  if (has_account || auto_upload_on(app)) enqueue_backlog(app, "launch");

  // 15. Recovery of interrupted recordings.
  start_recovery_if_needed(app);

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
  log::info(kTarget, "Klavora is in the tray",
            {{"status", status_word(permission)}, {"version", config::kModuleVersion}});

  // 20. After 1.5 s: old local copies of shared captures go to the Trash, then missing thumbnails
  // are made (not for the files the sweep just moved).
  library::spawn_startup_sweep(app);

  // 21. The account's hourly heartbeat and the views poll, for the life of the program; then the notice
  // of an update installed by the previous run, and the self-update thread.
  spawn_heartbeat(app);
  spawn_watched_poll(app);
  auto_update::announce_if_updated(app);
  auto_update::spawn(app);

  // 22. Onboarding or the permission ask.
  open_first_prompts(app, settings, permission);
  return ok();
}

}  // namespace klavora::app
