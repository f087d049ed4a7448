/*
 * Keeps the list of captures in memory, its index file and the known presence of each file in
 * step. Changes go through change_items, which edits the list, copies it and writes the copy; a
 * failed write is retried later from whatever is then in memory. Entries pushed out by the limit
 * wait in to_set_aside and must reach their own file before the index is replaced. New captures
 * get their id, name and reserved path here, and enter the list later through add_item.
 */
#include "library/library_ops.h"

#include <algorithm>
#include <ctime>
#include <mutex>
#include <system_error>

#include "core/app.h"
#include "core/ops.h"
#include "core/state.h"
#include "core/state_notifier.h"
#include "core/unsaved_file.h"
#include "klavora/base/log.h"
#include "klavora/base/task_pool.h"
#include "library/capture_dirs.h"
#include "library/capture_index.h"
#include "library/file_names.h"
#include "library/fs_probe.h"
#include "library/library_list.h"
#include "windows/hud.h"

namespace klavora::app::library {
namespace {
constexpr std::string_view kLog = "klavora_desktop_lib::library";
}

std::filesystem::path movies_dir(AppState& state) {
  // Copied out of the settings, so the folder is worked out after the access has ended.
  auto setting = state.settings.with([](const Settings& s) { return s.movies_dir; });
  return capture_dir(setting, state.default_movies_dir);
}

std::filesystem::path pictures_dir(AppState& state) {
  auto setting = state.settings.with([](const Settings& s) { return s.pictures_dir; });
  return capture_dir(setting, state.default_pictures_dir);
}

// Answers a copy, so callers hold no pointer into a list that others may change.
std::optional<CaptureItem> find_item(App& app, std::string_view id) {
  return app.state().items.with([&](const std::vector<CaptureItem>& items) -> std::optional<CaptureItem> {
    const CaptureItem* found = find_first(items, id);
    if (!found) return std::nullopt;
    return *found;
  });
}

std::map<std::string, bool> read_disk_marks(const std::vector<CaptureItem>& items) {
  std::map<std::string, bool> marks;
  // Keyed by path and not by id, so entries that name the same file share one mark.
  for (const auto& item : items) marks[item.path.native()] = has_metadata(item.path);
  return marks;
}

namespace {

// Why the index is written: a change of the list, a retry of a save that failed, or the last try as
// the program leaves (no retry after it, no notice: the windows are gone).
enum class Attempt { change, retry, last };

// The change of a write again: what is in memory as it is.
bool unchanged(std::vector<CaptureItem>&) { return true; }

// Declared ahead because it and retry_index_save call each other.
bool change_and_save(App& app, const std::function<bool(std::vector<CaptureItem>&)>& change, Attempt attempt);

void retry_index_save(App& app) { change_and_save(app, unchanged, Attempt::retry); }

bool change_and_save(App& app, const std::function<bool(std::vector<CaptureItem>&)>& change, Attempt attempt) {
  AppState& state = app.state();
  std::vector<CaptureItem> copy;
  std::uint64_t stamp = 0;
  // The edit, the copy and the stamp are made in one access, so the stamp belongs to exactly this
  // state of the list. The slow file work happens afterwards, on the copy, without holding up
  // readers of the list.
  const bool save = state.items.with([&](std::vector<CaptureItem>& items) {
    // A change that answers false ends everything here: no copy, no write.
    if (!change(items)) return false;
    copy = items;
    stamp = state.library.index_writer.stamp();
    return true;
  });
  if (!save) return false;

  // Retries can fail many times over, so they are asked to log less than a first failure.
  const bool quiet = attempt == Attempt::retry;
  std::optional<std::string> failed;
  bool tell = false;
  bool recovered = false;
  state.library.index_writer.write(stamp, [&] {
    // Entries that left the list are written down first: until they are, captures.json (which still
    // holds them) is not replaced.
    Result<void> written = set_aside_dropped(state, quiet);
    if (written) written = save_items(state.captures_path, copy, &state.library.set_aside_first, quiet);
    if (written) {
      recovered = state.library.index_unsaved.written();
    } else {
      failed = written.error();
      // Only a failed change may ask for a notice; a retry that fails again does not disturb the
      // user.
      tell = state.library.index_unsaved.failed(written.error(), attempt == Attempt::change);
    }
  });
  if (recovered) log::info(kLog, "capture index saved again", {{"path", state.captures_path.string()}});
  if (failed && attempt != Attempt::last) {
    // A retry that fails arrives here again and books the next one, so the tries go on until a
    // save succeeds or they are stopped.
    state.library.index_unsaved.retry_later([&app] { retry_index_save(app); });
    if (tell) tell_index_unsaved(app, *failed);
  }
  // True says that the list was changed, not that it was saved; index_unsaved tells about the
  // save.
  return true;
}

}  // namespace

bool change_items(App& app, const std::function<bool(std::vector<CaptureItem>&)>& change) {
  return change_and_save(app, change, Attempt::change);
}

std::optional<std::string> index_unsaved(App& app) { return app.state().library.index_unsaved.unsaved(); }

void tell_index_unsaved(App& app, const std::string& error, const std::string& title) {
  // Once the program is leaving no window is left to show it (and the main thread no longer answers).
  if (app.state().library.thumb_writes.closing()) return;
  log::warn(kLog, "library not saved; notice shown", {{"title", title}, {"error", error}});
  show_hud_msg(app, title, unsaved_reason(error) + ". Klavora keeps trying.", std::nullopt, HudProgress::off,
               kUnsavedNoticeMs);
}

bool finish_index_writes(App& app) {
  AppState& state = app.state();
  // Retries are stopped first, then one last attempt is made here, and only if a save is still
  // outstanding.
  state.library.index_unsaved.stop();
  if (!state.library.index_unsaved.unsaved()) return true;
  change_and_save(app, unchanged, Attempt::last);
  auto still = state.library.index_unsaved.unsaved();
  if (still) log::error(kLog, "capture index could not be saved before quitting", {{"error", *still}});
  // False means that the latest changes are in memory only and end with the program.
  return !still;
}

Result<void> set_aside_dropped(AppState& state, bool quiet) {
  auto dropped = state.library.to_set_aside.with([](std::vector<CaptureItem>& pending) {
    std::vector<CaptureItem> taken;
    // Takes the whole batch at once and leaves an empty list, so entries dropped during the file
    // work gather there for the next write.
    taken.swap(pending);
    return taken;
  });
  if (dropped.empty()) return ok();
  const std::filesystem::path file = set_aside_path(state.captures_path);
  if (auto r = append_set_aside(file, dropped); !r) {
    log::write(kLog, quiet ? log::Level::debug : log::Level::warn, "could not set captures aside; the index keeps them",
               {{"count", dropped.size()}, {"error", r.error()}});
    state.library.to_set_aside.with([&](std::vector<CaptureItem>& pending) {
      // Back in front, to keep the order: if a and b were taken and c arrived meanwhile, the list
      // is a, b, c again.
      pending.insert(pending.begin(), std::make_move_iterator(dropped.begin()), std::make_move_iterator(dropped.end()));
    });
    // The failure makes change_and_save skip the index, whose file still holds these entries.
    return fail("could not set captures aside: " + r.error());
  }
  log::info(kLog, "captures set aside", {{"count", dropped.size()}, {"path", file.string()}});
  return ok();
}

void add_item(App& app, CaptureItem item) {
  AppState& state = app.state();
  // Marked before the item enters the list, so items_marked finds an answer for it, and before
  // `item` is moved from below.
  state.library.on_disk.set(item.path, has_metadata(item.path));
  change_items(app, [&](std::vector<CaptureItem>& items) {
    // Moves the captured item away, so this change can run only once. Retries are unaffected, as
    // they save the list in memory and do not repeat the change.
    auto dropped = add_newest(items, std::move(item));
    if (!dropped.empty())
      state.library.to_set_aside.with([&](std::vector<CaptureItem>& pending) {
        // Queued inside the change, so the write that follows already finds these entries and sets
        // them aside before saving a shorter index.
        pending.insert(pending.end(), std::make_move_iterator(dropped.begin()), std::make_move_iterator(dropped.end()));
      });
    return true;
  });
  state_changed(app);
}

std::optional<CaptureItem> with_items(App& app, std::string_view id, const std::function<void(CaptureItem&)>& change) {
  std::optional<CaptureItem> changed;
  change_items(app, [&](std::vector<CaptureItem>& items) {
    if (CaptureItem* item = find_first(items, id)) {
      change(*item);
      // Copied after the change, so the caller gets the values as stored. It stays empty when the
      // id is gone.
      changed = *item;
    }
    return true;  // saved whether or not the item is still there
  });
  // The change may have given the item another path, which has no mark yet.
  if (changed) app.state().library.on_disk.set(changed->path, has_metadata(changed->path));
  state_changed(app);
  return changed;
}

void remove_items(App& app, std::string_view id) {
  change_items(app, [&](std::vector<CaptureItem>& items) {
    remove_all(items, id);
    return true;
  });
  state_changed(app);
}

void refresh_disk_marks(App& app) {
  AppState& state = app.state();
  // Works from a copy of the shown items, so slow disks are not waited for while the list is in
  // use.
  auto reading =
      read_disk_marks(state.items.with([](const std::vector<CaptureItem>& items) { return shown_items(items); }));
  // Only a mark that was shown and now differs is news; new and dropped paths are not.
  bool flipped = false;
  for (const auto& [path, present] : reading) {
    // A path without an earlier mark cannot count as flipped, so a first reading alone causes no
    // broadcast.
    auto known = state.library.on_disk.find(path);
    if (known && *known != present) flipped = true;
  }
  // Swapped in whole, which also forgets paths that are no longer shown, and before the broadcast,
  // so that whoever reacts to it reads the new marks.
  state.library.on_disk.replace(std::move(reading));
  if (flipped) state_changed(app);
}

// Answers at once from the marks already known and leaves the renewed look at the disk to the
// background. A file deleted outside the program therefore still shows as present until that look
// has finished.
std::vector<CaptureItem> items_marked(App& app) {
  AppState& state = app.state();
  auto items = state.items.with([](const std::vector<CaptureItem>& all) { return shown_items(all); });
  for (auto& item : items) {
    auto mark = state.library.on_disk.find(item.path);
    if (!mark) {
      // Never looked at (start-up and every library change mark their items): once, now.
      mark = has_metadata(item.path);
      state.library.on_disk.set(item.path, *mark);
    }
    item.on_disk = *mark;
  }
  // The gate lets one refresh run at a time, however often the items are asked for. As a refresh
  // broadcasts only on a flipped mark, a broadcast that leads back here does not go round without
  // end.
  if (state.library.on_disk.gate().try_begin()) {
    blocking_pool().submit([&app] {
      refresh_disk_marks(app);
      app.state().library.on_disk.gate().done();
    });
  }
  return items;
}

void clear_title_suggestion(App& app, std::string_view id) {
  with_items(app, id, [](CaptureItem& item) { item.title_suggestion.reset(); });
}

void record_annotation(App& app, std::string_view id, std::uint64_t bytes, std::uint32_t width, std::uint32_t height) {
  with_items(app, id, [&](CaptureItem& item) {
    item.bytes = bytes;
    item.width = width;
    item.height = height;
    // The thumbnail is dropped along with the old size, as it shows the picture before the
    // annotation.
    item.thumb.reset();
  });
}

namespace {

std::tm local_time_of(std::uint64_t ms) {
  // Whole seconds are enough for a file name; 1999 ms counts as second 1.
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
}

}  // namespace

NewCaptureId claim_capture_id(App& app, CaptureKind kind) {
  AppState& state = app.state();
  // One claim at a time, so two captures of the same millisecond never share an id.
  std::lock_guard lock(state.library.claim_mutex);
  // Moves past the last claim even when the clock stands still or runs back: after a claim of
  // 5000, a clock at 5000 or 4200 gives 5001.
  std::uint64_t ms = std::max(now_ms(), state.library.last_claim_ms + 1);
  // last_claim_ms does not cover ids that are already in the list, so those are stepped over one
  // millisecond at a time.
  state.items.with([&](const std::vector<CaptureItem>& items) {
    while (find_first(items, capture_id(kind, ms))) ++ms;
  });
  // Stored after the search, so the next claim starts beyond the id really given out.
  state.library.last_claim_ms = ms;
  return {capture_id(kind, ms), ms};
}

Result<NewCaptureName> name_capture(App& app, CaptureKind kind, std::optional<std::string_view> label) {
  AppState& state = app.state();
  const bool video = kind == CaptureKind::video;
  NewCaptureName out;
  out.folder = video ? movies_dir(state) : pictures_dir(state);
  std::error_code ec;
  std::filesystem::create_directories(out.folder, ec);
  // Fails before an id is claimed, so an unusable folder uses none up.
  if (ec) return fail(ec.message() + ": cannot create " + out.folder.string());

  auto claimed = claim_capture_id(app, kind);
  out.created_at_ms = claimed.created_at_ms;
  out.id = std::move(claimed.id);
  // The name's time comes from the claimed moment and not from a second look at the clock, so
  // name, id and created_at_ms agree.
  out.file_name = capture_file_name(video ? "Recording" : "Screenshot", label, video ? "mp4" : "png",
                                    local_time_of(out.created_at_ms));
  return out;
}

Result<NewCaptureFile> claim_capture_file(App& app, CaptureKind kind, std::optional<std::string_view> label) {
  auto named = name_capture(app, kind, label);
  if (!named) return fail(named.error());
  NewCaptureFile out;
  out.created_at_ms = named->created_at_ms;
  out.id = std::move(named->id);
  // Two captures in one second get the same proposed name; this step turns it into a free path.
  auto path = reserve_capture_path(named->folder, named->file_name);
  if (!path) return fail(path.error());
  out.path = *path;
  // Read back from the reserved path, since that name can differ from the proposed one.
  out.file_name = display_file_name(out.path);
  return out;
}

}  // namespace klavora::app::library
