/*
 * Does the library's housekeeping: it moves old local copies of shared captures to the Trash and
 * clears what interrupted screenshots left behind. Each job first takes what it needs out of the
 * application state, then works on files from that copy. The start-up thread runs the jobs in a
 * fixed order: leftovers, sweep, thumbnails.
 */
#include "library/local_copies.h"

#include <thread>

#include "core/app.h"
#include "core/ops.h"
#include "core/state.h"
#include "core/state_notifier.h"
#include "klavora/base/thread.h"
#include "library/library_ops.h"
#include "library/screenshot_leftovers.h"
#include "library/sweep.h"
#include "library/thumbnails.h"

namespace klavora::app::library {

Trash& system_trash() {
  static const std::unique_ptr<Trash> trash = make_gio_trash();
  return *trash;
}

void sweep_local_copies(App& app) { sweep_local_copies(app, system_trash()); }

void sweep_local_copies(App& app, Trash& trash) {
  AppState& state = app.state();
  auto keep_days = state.settings.with([](const Settings& s) { return s.keep_local_days; });
  if (!keep_days) return;
  const std::uint64_t now = now_ms();
  auto due =
      state.items.with([&](const std::vector<CaptureItem>& items) { return local_copies_due(items, keep_days, now); });
  if (due.empty()) return;
  // The folders captures are written to now, and the default ones (captures made before a folder was
  // chosen stay there).
  const std::vector<std::filesystem::path> folders = {movies_dir(state), pictures_dir(state), state.default_movies_dir,
                                                      state.default_pictures_dir};
  SweepReport report = move_copies_to_trash(due, folders, trash);
  if (!report.moved.empty()) state_changed(app);
}

void remove_screenshot_leftovers(App& app, std::filesystem::file_time_type older_than) {
  AppState& state = app.state();
  // The paths are copied under the `items` lock, so the folder scans below run without it. A
  // capture added after this point is missing from the copy; the `older_than` check is what keeps
  // its file.
  const std::vector<std::filesystem::path> listed = state.items.with([](const std::vector<CaptureItem>& items) {
    std::vector<std::filesystem::path> paths;
    for (const auto& item : items) paths.push_back(item.path);
    return paths;
  });
  std::vector<std::filesystem::path> folders = {pictures_dir(state)};
  // When the default folder is also the chosen one it is scanned once; an empty default is
  // skipped.
  if (!state.default_pictures_dir.empty() && state.default_pictures_dir != folders[0])
    folders.push_back(state.default_pictures_dir);
  for (const auto& folder : folders) (void)remove_screenshot_leftovers(folder, listed, older_than);
}

void spawn_startup_sweep(App& app) {
  // Files changed from now on belong to this run (a screenshot under way): they stay.
  const auto started = std::filesystem::file_time_type::clock::now();
  // The thread is detached and holds `app` by reference, so `app` must outlive its work.
  spawn_detached("", [&app, started] {
    std::this_thread::sleep_for(kStartupSweepDelay);
    remove_screenshot_leftovers(app, started);
    sweep_local_copies(app);
    backfill_thumbs(app);
  });
}

}  // namespace klavora::app::library
