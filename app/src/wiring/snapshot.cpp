/*
 * Gathers the program's state into one JSON view and emits it to the windows. The first half of
 * `snapshot` copies or converts each shared part under that part's own lock; the second half
 * mostly moves the results into the view, so slow encoding of the library holds no lock. As the
 * parts are read one after another, they can stem from slightly different moments. The captures
 * are read early because the remote list and the upload stages are both filtered against them.
 * `send_state` builds the view anew on each call and logs a failure instead of passing it on.
 */
#include "wiring/snapshot.h"

#include <chrono>
#include <map>
#include <set>
#include <string_view>

#include "account/account_view.h"
#include "account/brands.h"
#include "account/remote_captures.h"
#include "core/app.h"
#include "core/ops.h"
#include "core/permissions.h"
#include "core/state.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"
#include "klavora/media/devices.h"
#include "library/capture_index.h"
#include "library/library_ops.h"
#include "recording/recording_status.h"

namespace klavora::app {
namespace {

constexpr const char* kTarget = "klavora_desktop_lib::state";

json::Json device_permission(media::DevicePermission permission) {
  return std::string(media::permission_text(permission));
}

}  // namespace

Result<json::Json> snapshot(App& app, AppState& state) {
  json::Json recording = recording_status_json(state);                              // 1
  auto items = library::items_marked(app);                                          // 2, 5
  auto options = state.record_options.get();                                        // 3
  auto brands = state.brands.get();                                                 // 4
  bool signed_in = state.tokens.with([](const auto& t) { return t.has_value(); });  // 6
  // Stays an empty array when signed out, whatever `state.remote` still holds.
  json::Json remote = json::Json::array();
  if (signed_in)
    remote = state.remote.with([&](const auto& r) {
      json::Json out = json::Json::array();
      for (const auto& grab : remote_only(r, items)) out.push_back(upload::to_json(grab));
      return out;
    });
  std::string record_brand_id = state.record_brand_id.get();  // 7
  auto settings = state.settings.get();                       // 8
  // 9: the stages of the captures shown, and no others (an index made longer outside the program
  // can hold thousands of captures; the views never show them).
  std::set<std::string_view> shown;
  // The set holds views into the ids of `items`, so `items` must not be changed or moved from
  // before the stages are filtered.
  for (const auto& item : items) shown.insert(item.id);
  auto stages = state.upload_status.with([&](const std::map<std::string, UploadStage>& all) {
    std::map<std::string, UploadStage> out;
    for (const auto& [id, stage] : all)
      if (shown.contains(id)) out.emplace(id, stage);
    return out;
  });
  json::Json uploads = json::Json::array();
  json::Json upload_status = json::Json::object();
  for (const auto& [id, stage] : stages) {
    // A capture being uploaded appears twice: with its byte counts in `uploads` and with its stage
    // in `upload_status`. One in any other stage appears only in the latter.
    if (auto* u = std::get_if<UploadUploading>(&stage))
      uploads.push_back(to_json(UploadProgress{id, u->sent, u->total}));
    upload_status[id] = to_json(stage);
  }
  const PermissionView permissions = cached_permissions(app);  // 10, 16
  json::Json account = nullptr;                                // 12
  {
    // `tokens` is a reference into the guarded value, so the lock has to last until the account
    // view is built. Code that takes the plan's lock first and then this one could deadlock with
    // it.
    auto tokens_lock = state.tokens.lock();
    const auto& tokens = state.tokens.unsafe_ref();
    if (tokens) {
      auto plan = state.account_plan.get();  // the one nested lock: tokens, then plan
      account = account_view_to_json(account_view(*tokens, plan));
    }
  }
  json::Json sync = nullptr;  // 14
  {
    std::lock_guard lock(state.queue->mutex);
    const auto& q = state.queue->queue;
    std::uint64_t now = now_ms();
    bool ready_waiting = false;
    // An entry whose retry time is still ahead does not count as work: a queue holding only such
    // entries, with nothing in flight, shows no sync.
    for (const auto& e : q.entries)
      if (e.retry_at_ms <= now) ready_waiting = true;
    // Pausing wins over an upload in flight: `sync` is then null.
    bool busy = !q.paused && (q.in_flight.has_value() || ready_waiting);
    // Keeps the shown total from falling below the count done: with total 3 and done 5 the view
    // says 5 of 5. When both are 0, `sync` stays null even if the queue is busy.
    std::uint64_t shown_total = std::max(q.total, q.done);
    if (busy && shown_total > 0) sync = to_json(SyncProgress{q.done, shown_total});
  }

  // A capture whose path is not UTF-8 is shown with the bad bytes replaced: one odd name never
  // blanks the whole library (commands find captures by id, not by path).
  json::Json items_json = json::Json::array();
  for (const auto& item : items) items_json.push_back(library::item_to_json_replacing(item));

  json::Json view = json::Json::object();
  view["permission"] = capture::to_json(permissions.screen);
  view["recording"] = std::move(recording);
  view["items"] = std::move(items_json);
  view["shortcuts"] = json::Json{{"record", "⌃⌥R"}, {"screenshot", "⌃⌥S"}};
  view["options"] = capture::to_json(options);
  // These flags are loaded one by one, outside the locks above, so a change made during the build
  // may already show here.
  view["trails"] = state.trails.load();  // 11
  view["highlight"] = state.highlight.load();
  view["hide_notifications"] = state.hide_notifications.load();
  view["brands"] = brands_to_json(brands);
  view["record_brand_id"] = record_brand_id;
  view["account"] = std::move(account);
  view["signing_in"] = state.signing_in.load();  // 13
  view["sync"] = std::move(sync);
  view["site_url"] = app.context().service_origin;  // 17
  view["settings"] = settings_to_json(settings);
  view["uploads"] = std::move(uploads);
  view["upload_status"] = std::move(upload_status);
  view["needs_signin"] = state.needs_signin.load();  // 15
  view["camera_on"] = state.camera_on.load();
  view["microphone_permission"] = device_permission(permissions.microphone);
  view["camera_permission"] = device_permission(permissions.camera);
  view["remote"] = std::move(remote);
  return view;
}

// A failed send is not retried; since each view is whole, the next successful one makes up for it.
void send_state(App& app) {
  AppState& state = app.state();
  auto view = snapshot(app, state);
  if (!view) {
    log::warn(kTarget, "state broadcast failed", {{"error", view.error()}});
    return;
  }
  // Emitting never blocks; a payload that cannot be encoded is the one failure left.
  if (auto sent = app.shell().emit("state", *view); !sent)
    log::warn(kTarget, "state broadcast failed", {{"error", sent.error()}});
}

}  // namespace klavora::app
