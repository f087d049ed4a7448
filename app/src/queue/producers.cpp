/*
 * Puts captures into the upload queue and keeps the per-capture stage map in step with it. User
 * uploads, automatic uploads and the backlog all pass through enqueue_upload, which adds the entry
 * under the queue mutex, marks the stage and then wakes the worker. Pausing, resuming and removing
 * follow the same pattern: change under the mutex, release it, notify. Stage changes are not
 * broadcast by the helpers; the upload entry points call state_changed once their work is done.
 */
#include "queue/producers.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/state.h"
#include "core/state_notifier.h"
#include "core/track.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"
#include "library/fs_probe.h"
#include "library/library_list.h"
#include "library/library_ops.h"

namespace klavora::app {
namespace {

constexpr const char* kTarget = "klavora_desktop_lib::queue";

// Fields not set here, such as the attempt count, keep the defaults of a new entry.
queue::Entry entry_for(const CaptureItem& item, Manual manual, Announce announce, ReplaceLink replace) {
  queue::Entry e;
  e.replace_link = replace == ReplaceLink::yes;
  e.id = item.id;
  e.seq = item.created_at_ms;
  e.manual = manual == Manual::yes;
  e.announce = announce == Announce::yes;
  return e;
}

// "queued" for a capture the queue just took. When the worker has already picked the entry up (it
// may wake on its own timer) its "uploading" stage is newer and stays.
void mark_queued(App& app, const std::string& id) {
  // The check and the write happen inside one `with` call, so the worker can't set "uploading"
  // between them.
  app.state().upload_status.with([&](std::map<std::string, UploadStage>& stages) {
    auto it = stages.find(id);
    if (it != stages.end() && std::holds_alternative<UploadUploading>(it->second)) return;
    stages[id] = UploadQueued{};
  });
}

}  // namespace

void set_upload_stage(App& app, std::string_view id, std::optional<UploadStage> stage) {
  app.state().upload_status.with([&](std::map<std::string, UploadStage>& stages) {
    // Removing a stage that isn't there does nothing, so callers needn't check first.
    if (stage) stages.insert_or_assign(std::string(id), std::move(*stage));
    else stages.erase(std::string(id));
  });
}

void repaint_waiting(App& app) {
  auto& shared = *app.state().queue;
  std::vector<std::string> ids;
  {
    std::lock_guard lock(shared.mutex);
    // The ids are copied out because set_upload_stage takes another lock, which must not be nested
    // in this one.
    ids = shared.queue.waiting_ids();
  }
  shared.wake.notify_all();
  for (const auto& id : ids) set_upload_stage(app, id, UploadQueued{});
}

bool enqueue_upload(App& app, const CaptureItem& item, Manual manual, Announce announce, ReplaceLink replace) {
  auto& shared = *app.state().queue;
  bool accepted;
  {
    std::lock_guard lock(shared.mutex);
    accepted = shared.queue.enqueue(entry_for(item, manual, announce, replace));
  }
  // An entry the queue declined leaves the stage as it was, so a capture in flight keeps showing
  // its progress.
  if (accepted) mark_queued(app, item.id);
  shared.wake.notify_all();
  return accepted;
}

Result<void> upload_item(App& app, std::string_view id) {
  auto item = library::find_item(app, id);
  if (!item) return fail("unknown capture");
  if (!library::has_metadata(item->path)) return fail(std::string(kNoLongerOnComputer));

  // Must be read before resume_queue, which repaints waiting captures as queued and could wipe the
  // failed stage that marks this as a retry.
  bool retry = app.state().upload_status.with([&](const std::map<std::string, UploadStage>& stages) {
    auto it = stages.find(item->id);
    return it != stages.end() && std::holds_alternative<UploadFailed>(it->second);
  });
  track(app, "app_upload_requested", Json{{"kind", library::kind_text(item->kind)}, {"retry", retry}});

  // Resuming first lets the request run even if the queue was paused or backing off. The queue's
  // answer is then ignored: for a capture already in flight the command still succeeds.
  resume_queue(app);
  (void)enqueue_upload(app, *item, Manual::yes, Announce::yes);
  state_changed(app);
  return ok();
}

bool auto_upload_on(App& app) {
  return app.state().settings.with([](const Settings& s) { return s.auto_upload; });
}

bool maybe_auto_upload(App& app, const CaptureItem& item) {
  if (!auto_upload_on(app)) return false;
  (void)enqueue_upload(app, item, Manual::no, Announce::yes);
  state_changed(app);
  return true;
}

// The two logged counts differ when captures are already queued. Of 60 captures, the first 50 are
// looked at; if 12 of those have no link and 10 of the 12 still have a file, waiting is 10, and
// with 3 of them queued earlier the answer is 7.
std::uint64_t enqueue_backlog(App& app, std::string_view why) {
  // Only the captures the library shows (the first 50): an index made longer outside the program can
  // name thousands, which the user never sees and cannot retry or delete.
  auto unshared = app.state().items.with([](const std::vector<CaptureItem>& items) {
    std::vector<CaptureItem> out;
    const std::size_t shown = std::min(items.size(), library::kLibraryLimit);
    for (std::size_t i = 0; i < shown; ++i)
      if (!items[i].share_url) out.push_back(items[i]);
    return out;
  });
  // The file checks run with no lock held; library order keeps the newest capture first.
  std::vector<CaptureItem> waiting;
  for (auto& item : unshared)
    if (library::has_metadata(item.path)) waiting.push_back(std::move(item));

  std::uint64_t queued = 0;
  // Unannounced, so a long backlog doesn't show a notice and replace the clipboard for each
  // capture.
  for (const auto& item : waiting)
    if (enqueue_upload(app, item, Manual::no, Announce::no)) ++queued;

  log::info(kTarget, "backlog queued", {{"queued", queued}, {"waiting", waiting.size()}, {"why", why}});
  state_changed(app);
  return queued;
}

void resume_queue(App& app) {
  AppState& state = app.state();
  state.needs_signin.store(false);
  {
    // The pause and the back-offs change under one lock, so the worker never sees a running queue
    // with the old delays. The block ends before repaint_waiting, which locks the same mutex
    // again.
    std::lock_guard lock(state.queue->mutex);
    state.queue->queue.paused = false;
    (void)state.queue->queue.clear_backoffs();
  }
  state.queue->wake.notify_all();
  repaint_waiting(app);
}

std::uint64_t sync_now(App& app) {
  // Comes first so that older waiting entries become ready too; they are not part of the count
  // returned.
  resume_queue(app);
  std::uint64_t queued = enqueue_backlog(app, "sync now");
  track(app, "app_sync_now", Json{{"queued", queued}});
  return queued;
}

Result<Json> upload_item_command(App& app, const Args& args) {
  if (auto r = upload_item(app, args.text("id")); !r) return fail(r.error());
  return Json(nullptr);
}

Result<Json> sync_now_command(App& app, const Args&) { return Json(sync_now(app)); }

// Only the flag changes: entries, back-offs and stages stay for release_queue or resume_queue to
// take up.
void pause_queue_for_signin(App& app) {
  AppState& state = app.state();
  {
    std::lock_guard lock(state.queue->mutex);
    state.queue->queue.paused = true;
  }
  state.queue->wake.notify_all();
}

// Unlike resume_queue, leaves `needs_signin` and the shown stages untouched.
void release_queue(App& app) {
  AppState& state = app.state();
  {
    std::lock_guard lock(state.queue->mutex);
    state.queue->queue.paused = false;
    (void)state.queue->queue.clear_backoffs();
  }
  state.queue->wake.notify_all();
}

// An upload already running is ended elsewhere: run_one's progress callback stops it once the
// capture is no longer in the list.
void forget_upload(App& app, std::string_view id) {
  AppState& state = app.state();
  const std::string key(id);
  state.upload_status.with([&](auto& stages) { stages.erase(key); });
  {
    std::lock_guard lock(state.queue->mutex);
    state.queue->queue.remove(key);
  }
  state.queue->wake.notify_all();
}

}  // namespace klavora::app
