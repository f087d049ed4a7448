/*
 * Turns interrupted recordings found in the movies folder into library items. A scan on the
 * caller's thread decides whether there is work; if so, a detached thread recovers the recordings
 * one after another and removes unfinished join files last. Each recovered result is added to the
 * library, given a thumbnail, broadcast, queued for upload if the settings ask for it, and
 * announced. The set of used ids belongs to that single pass and thread, so it needs no lock.
 */
#include "recording/recovery.h"

#include <chrono>
#include <set>
#include <utility>

#include "core/app.h"
#include "core/ops.h"
#include "core/state.h"
#include "core/state_notifier.h"
#include "core/track.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"
#include "klavora/base/thread.h"
#include "library/fs_probe.h"
#include "library/library_list.h"
#include "library/library_ops.h"
#include "library/thumbnails.h"
#include "queue/producers.h"
#include "recording/stop.h"
#include "windows/hud.h"

namespace klavora::app {
namespace {

constexpr const char* kTarget = "klavora_desktop_lib::recovery";

namespace recovery = capture::recovery;

// Unix milliseconds of a time point; none before 1970.
std::optional<std::uint64_t> unix_ms(const std::optional<std::chrono::system_clock::time_point>& t) {
  if (!t) return std::nullopt;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t->time_since_epoch()).count();
  // A negative count cast to unsigned would become a huge time; without a value the caller falls
  // back to the current time.
  if (ms < 0) return std::nullopt;
  return static_cast<std::uint64_t>(ms);
}

// "v" + the hexadecimal of the current time plus the recording's position in the list, moved on by a
// millisecond while the library or an earlier item of this pass already has it: the kept parts of
// one recording are made within the same millisecond and would otherwise share one id.
std::string recovered_id(AppState& state, std::uint64_t position, std::set<std::string>& used) {
  // If the clock stays at 5000, two parts of the recording at position 0 get the times 5000 and
  // 5001; the recording at position 1 then starts at 5001, finds it taken and moves on to 5002.
  std::uint64_t ms = now_ms() + position;
  for (;;) {
    std::string id = library::capture_id(CaptureKind::video, ms);
    const bool taken = used.count(id) > 0 || state.items.with([&](const std::vector<CaptureItem>& items) {
      return library::find_first(items, id) != nullptr;
    });
    if (!taken) {
      used.insert(id);
      return id;
    }
    ++ms;
  }
}

void recover_one(App& app, const std::filesystem::path& folder, const recovery::Interrupted& interrupted,
                 std::uint64_t position, std::set<std::string>& used_ids) {
  AppState& state = app.state();
  const auto started_ms = unix_ms(interrupted.started);
  // One interrupted recording can yield several results, each becoming an item of its own; with no
  // result nothing is added or announced.
  for (const auto& result : recovery::recover_interrupted(folder, interrupted)) {
    const double seconds = std::chrono::duration<double>(result.duration).count();
    CaptureItem item;
    item.id = recovered_id(state, position, used_ids);
    item.kind = CaptureKind::video;
    item.path = result.path;
    item.file_name = library::display_file_name(result.path);
    // The item is dated by when the recording began, so its parts share one time; the current time
    // is used only when the start is unknown or before 1970.
    item.created_at_ms = started_ms ? *started_ms : now_ms();
    item.duration_secs = seconds;
    item.bytes = result.bytes;
    item.width = result.width;
    item.height = result.height;
    item.brand_id = state.record_brand_id.get();
    item.on_disk = true;

    log::info(kTarget, "interrupted recording recovered",
              {{"path", result.path.string()},
               {"secs", capture::short_number(seconds)},
               {"parts", interrupted.parts.size()}});
    // The item joins the library before the thumbnail and the notice, which refer to it by its id.
    library::add_item(app, item);
    library::make_thumb(app, item.id, item.path);
    state_changed(app);
    track(
        app, "app_recording_recovered",
        json::Json{{"duration", std::string(recovered_duration_class(seconds))}, {"parts", interrupted.parts.size()}});
    const bool auto_upload = state.settings.with([](const Settings& s) { return s.auto_upload; });
    if (auto_upload) {
      enqueue_upload(app, item, Manual::no, Announce::yes);
      // The broadcast above went out before the upload was queued, so the views need another one.
      state_changed(app);
    }
    show_hud_msg(app, kRecoveredTitle, kRecoveredBody, item.id, HudProgress::off, kHudNoticeMs);
  }
}

}  // namespace

std::string_view recovered_duration_class(double seconds) { return duration_bucket(seconds); }

void recover_recordings(App& app, std::vector<recovery::Interrupted> list) {
  const std::filesystem::path folder = library::movies_dir(app.state());
  std::set<std::string> used_ids;
  for (std::size_t p = 0; p < list.size(); ++p) recover_one(app, folder, list[p], p, used_ids);
  // What a stop that was cut short during its join left: its segments were recovered just now (or are
  // gone), so nothing needs it any more.
  for (const auto& path : recovery::remove_join_leftovers(folder))
    log::info(kTarget, "unfinished join removed", {{"path", path.string()}});
  log::debug(kTarget, "recovery finished", {{"recordings", list.size()}});
}

// True means only that the pass has been started, not that anything has been recovered yet.
bool start_recovery(App& app) {
  const std::filesystem::path folder = library::movies_dir(app.state());
  auto found = recovery::find_interrupted(folder);
  // Join leftovers alone are enough to start the pass: it then runs with an empty list and goes
  // straight to removing them.
  if (found.empty()) {
    std::error_code ec;
    bool leftovers = false;
    // A folder that is missing or cannot be read sets `ec`, which ends the loop without an
    // exception and counts as no leftovers.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end && !leftovers; it.increment(ec)) {
      // `symlink_status` does not follow links, so a symbolic link with a matching name does not
      // count as a leftover.
      std::error_code status_ec;
      leftovers = std::filesystem::is_regular_file(it->symlink_status(status_ec)) && !status_ec &&
                  recovery::parse_join_leftover_name(it->path().filename().string()).has_value();
    }
    if (!leftovers) return false;
  }
  // The list moves into the thread, but `app` is held by reference and must outlive the pass.
  spawn_detached("", [&app, found = std::move(found)]() mutable { recover_recordings(app, std::move(found)); });
  return true;
}

}  // namespace klavora::app
