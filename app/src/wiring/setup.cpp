#include "wiring/setup.h"

#include "account/curl_post.h"
#include "core/analytics.h"
#include "core/analytics_event.h"
#include "core/app.h"
#include "core/logging.h"
#include "core/permissions.h"
#include "core/places.h"
#include "core/state.h"
#include "core/state/capture_library.h"
#include "klavora/base/files.h"
#include "klavora/base/log.h"
#include "klavora/media/devices.h"
#include "klavora/media/ffmpeg_log.h"
#include "library/capture_dirs.h"
#include "library/capture_index.h"
#include "library/library_list.h"
#include "library/library_ops.h"
#include "wiring/settings_startup.h"
#include "wiring/startup.h"
#include "wiring/tray_menu.h"

namespace klavora::app {
namespace {

constexpr const char* kTarget = "klavora_desktop_lib";

// The options of the next recording at start: the program's own windows stay out of every capture.
capture::RecordOptions default_record_options(const Settings& settings, const PermissionView& permissions) {
  capture::RecordOptions o;
  o.fps = 30;
  o.show_cursor = true;
  o.microphone = permissions.microphone == media::DevicePermission::granted;
  o.system_audio = false;
  o.scale = capture::ScaleMode::maxedge(1920);
  o.codec = capture::VideoCodec::h264;
  o.exclude_bundle_ids = {config::kIdentifier};
  o.include_window_ids = {};
  o.microphone_device_id = settings.microphone_device_id;
  return o;
}

}  // namespace

Result<void> build_state(App& app) {
  // 2. Logging first: nothing before this point logs.
  init_logging(places::log_dir());
  media::route_ffmpeg_log();

  // 3. The capture backend.
  auto backend = capture::backend();
  if (!backend) return fail(backend.error().text());

  // 4. Folders.
  auto data = places::data_dir();
  if (!data) return fail("unknown path: the data folder cannot be named (no home folder)");
  auto movies = library::default_movies_dir();
  auto pictures = library::default_pictures_dir();
  if (movies.empty() || pictures.empty()) return fail("unknown path: the videos or pictures folder cannot be named");
  // The data folder holds share links and the account: the user's alone, also when it was made
  // earlier with a wider mode (by an older version, or by the web view's storage).
  if (auto made = files::make_private_dir(*data); !made)
    log::warn(kTarget, "data folder not made private", {{"path", data->string()}, {"error", made.error()}});
  for (const char* name : {kCapturesFileName, kSettingsFileName, "account.json"}) {
    if (auto narrowed = files::narrow_mode(*data / name, 0600); !narrowed)
      log::warn(kTarget, "file not made private", {{"error", narrowed.error()}});
  }

  // 5. Library files of the older identifier, when this one has none yet.
  migrate_from_older_identifier(*data);

  // 6.–9. Stored files, the record brand, the default options and the remaining start values.
  auto loaded = library::load_items(*data / kCapturesFileName);
  StoredFiles stored = load_stored_files(*data);

  auto state = std::make_unique<AppState>();
  state->backend = std::move(*backend);
  state->data_dir = *data;
  state->captures_path = *data / kCapturesFileName;
  state->brands_path = *data / "brands.json";
  state->settings_path = *data / kSettingsFileName;
  state->account_path = *data / "account.json";
  state->thumbs_dir = *data / "thumbs";
  state->default_movies_dir = movies;
  state->default_pictures_dir = pictures;
  // The permissions and the "on disk" marks are read once here; afterwards only in the background.
  const PermissionView permissions = read_and_keep_permissions(*state).first;
  state->record_options.set(default_record_options(stored.settings, permissions));
  state->library.on_disk.replace(library::read_disk_marks(library::shown_items(loaded.items)));
  state->library.set_aside_first = loaded.unreadable && !loaded.set_aside;
  state->items.set(std::move(loaded.items));
  state->brands.set(std::move(stored.brands));
  state->record_brand_id.set(std::move(stored.record_brand_id));
  state->settings.set(std::move(stored.settings));
  state->tokens.set(std::move(stored.account));
  state->needs_signin.store(stored.needs_signin);

  AppState* raw = state.get();
  state->analytics = std::make_unique<analytics::Analytics>(
      *data, [raw] { return raw->settings.with([](const Settings& s) { return s.share_usage; }); },
      analytics::endpoint_url(app.context().service_origin), analytics::make_curl_poster());

  // 10. From here on every command and thread reaches the state.
  if (!app.register_state(std::move(state))) return fail("the application state is registered already");

  // 11. The tray.
  if (auto r = build_tray(app); !r) return fail(r.error());
  return ok();
}

Result<void> setup(App& app) {
  if (auto r = build_state(app); !r) return r;
  return start_background_work(app);
}

}  // namespace klavora::app
