/*
 * Starts logging, finds the user's folders, fills an AppState with the paths built from them,
 * hands it to the app and then builds the tray. A missing folder or a tray failure returns early,
 * so the closing log line appears only once the tray is built.
 */
#include "core/setup.h"

#include "core/app.h"
#include "core/logging.h"
#include "core/places.h"
#include "core/state.h"
#include "klavora/base/log.h"
#include "windows/tray.h"

namespace klavora::app {
namespace {
constexpr const char* kTarget = "klavora_desktop_lib";
}

Result<void> setup(App& app) {
  // Logging first: nothing before this point logs.
  init_logging(places::log_dir());

  auto data = places::data_dir();
  auto videos = places::user_videos_dir();
  auto pictures = places::user_pictures_dir();
  // Checked before the values are dereferenced below; if one is missing, no state is registered.
  if (!data || !videos || !pictures) return fail("unknown path: no home folder");

  auto state = std::make_unique<AppState>();
  state->data_dir = *data;
  state->captures_path = *data / "captures.json";
  state->brands_path = *data / "brands.json";
  state->settings_path = *data / "settings.json";
  state->account_path = *data / "account.json";
  state->thumbs_dir = *data / "thumbs";
  state->default_movies_dir = *videos / "Klavora";
  state->default_pictures_dir = *pictures / "Klavora";
  app.register_state(std::move(state));

  if (auto r = build_tray(app); !r) return fail(r.error());

  log::info(kTarget, "Klavora is in the tray", {{"status", "Granted"}, {"version", config::kModuleVersion}});
  return ok();
}

}  // namespace klavora::app
