#pragma once
// AppState: the one shared state of the running program. Each mutable part sits behind its own lock
// (Guarded), six flags are atomics, and the upload queue is a mutex and condition variable shared with
// the upload worker. Locks are taken one at a time; the only nesting is `tokens`, then `account_plan`,
// while the state snapshot is built. No lock is held across a network call.
//
// The parts that belong to one feature are plain types in core/state/ (their data, JSON forms and
// own rules, nothing that calls a feature); the feature that owns each is its only writer.
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/analytics.h"
#include "core/background_loop.h"
#include "core/guarded.h"
#include "core/notice_timers.h"
#include "core/permissions.h"
#include "core/settings.h"
#include "core/state/account.h"
#include "core/state/capture_item.h"
#include "core/state/capture_library.h"
#include "core/state/hud_message.h"
#include "core/state/prompter_state.h"
#include "core/state/recorder_state.h"
#include "core/state/recording_types.h"
#include "core/state/upload_queue.h"
#include "core/state/upload_stage.h"
#include "core/state_file.h"
#include "core/unsaved_file.h"
#include "klavora/capture/backend.h"
#include "klavora/shell/key_combo.h"
#include "klavora/upload/records.h"

namespace klavora::app {

// The global shortcuts now registered, parsed from the settings.
struct Bindings {
  std::optional<shell::KeyCombo> record;
  std::optional<shell::KeyCombo> screenshot;
  std::optional<shell::KeyCombo> pause;
};

struct AppState {
  AppState() = default;
  // A retry of a failed save reaches into the state: it ends before anything of the state goes.
  ~AppState() {
    library.index_unsaved.stop();
    settings_unsaved.stop();
  }
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  std::unique_ptr<capture::CaptureBackend> backend;  // never replaced
  Guarded<std::optional<ActiveRecording>> active_recording;
  Guarded<Bindings> bindings;
  std::filesystem::path thumbs_dir;
  Guarded<std::optional<capture::Region>> record_region;
  Guarded<capture::RecordOptions> record_options;
  Guarded<std::optional<HudMessage>> hud_message;
  Guarded<std::optional<PendingRecord>> pending_record;
  Guarded<std::vector<CaptureItem>> items;
  Guarded<std::vector<Brand>> brands;  // never empty
  Guarded<std::string> record_brand_id;
  std::filesystem::path default_movies_dir;
  std::filesystem::path default_pictures_dir;
  std::filesystem::path captures_path;
  std::filesystem::path brands_path;
  Guarded<Settings> settings;
  std::filesystem::path settings_path;
  Guarded<std::map<std::string, UploadStage>> upload_status;
  Guarded<std::optional<Tokens>> tokens;
  Guarded<std::optional<std::string>> account_plan;
  std::filesystem::path account_path;
  std::shared_ptr<queue::Shared> queue = std::make_shared<queue::Shared>();
  Guarded<std::vector<upload::RemoteGrab>> remote;
  prompter::PrompterState prompter;  // written by the teleprompter only
  RecorderState recorder;            // written by recording/ only

  std::atomic<bool> camera_on{false};
  std::atomic<bool> trails{true};
  std::atomic<bool> highlight{false};
  std::atomic<bool> hide_notifications{true};
  std::atomic<bool> signing_in{false};
  std::atomic<bool> needs_signin{false};

  // The data folder (captures.json, settings.json and their neighbours live here).
  std::filesystem::path data_dir;
  // The analytics sender; none until start-up made it.
  std::unique_ptr<analytics::Analytics> analytics;

  // Owners behind the fields above (each the only writer of what it keeps):
  // the library's writer of captures.json, its "on disk" marks and its id clock (library/);
  library::CaptureLibrary library;
  // the permissions as last read, for the snapshot (core/permissions.h);
  PermissionCache permissions;
  // the one writer of each state file: settings.json (core/settings_store.h), account.json and its
  // markers (account/session_store.h), brands.json and the record brand (account/brands_sync.cpp).
  StateFileWriter settings_file;
  StateFileWriter account_file;
  StateFileWriter brands_file;
  StateFileWriter record_brand_file;
  // the account's turn-takers: one token refresh at a time, one views poll at a time (account/);
  std::mutex token_refresh;
  std::mutex views_poll;
  // the account's threads under way: sign-ins and shared-captures refreshes (tests wait for none);
  std::atomic<std::size_t> sign_ins_running{0};
  std::atomic<std::size_t> remote_refreshes_running{0};
  // the timers that hide notice cards (core/notice_timers.h);
  NoticeTimers notice_timers;
  // the heartbeat and views-poll loops (core/background_loop.h).
  BackgroundLoops background_loops;
  // whether settings.json holds the settings in memory, and the timer that writes them again while it
  // does not (core/settings_store.h).
  UnsavedFile settings_unsaved;
};

}  // namespace klavora::app
