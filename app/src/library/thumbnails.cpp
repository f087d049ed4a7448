#include "library/thumbnails.h"

#include <malloc.h>

#include <utility>

#include "core/app.h"
#include "core/state.h"
#include "core/state_notifier.h"
#include "klavora/base/log.h"
#include "klavora/base/thread.h"
#include "klavora/media/thumbnail.h"
#include "library/capture_index.h"
#include "library/library_list.h"
#include "library/library_ops.h"

namespace klavora::app::library {

Result<void> media_thumbnail(const std::filesystem::path& source, const std::filesystem::path& jpeg,
                             std::uint32_t max_edge_px) {
  switch (media::make_thumbnail(source, jpeg, static_cast<int>(max_edge_px))) {
    case media::ThumbnailResult::written: return ok();
    case media::ThumbnailResult::unreadable: return fail("could not read " + source.string() + " for a thumbnail");
    default: return fail("could not write " + jpeg.string());
  }
}

void make_thumb(App& app, std::string_view id, const std::filesystem::path& source) {
  make_thumb(app, id, source, media_thumbnail);
}

void make_thumb(App& app, std::string_view id, const std::filesystem::path& source, const MakeThumbnail& make) {
  AppState& state = app.state();
  auto made = make_thumb_file(state.thumbs_dir, id, source, make);  // logs its own failure
  if (!made) return;
  change_items(app, [&](std::vector<CaptureItem>& items) {
    record_thumb(items, id, *made);
    return true;
  });
  state_changed(app);
}

void spawn_make_thumb(App& app, std::string id, std::filesystem::path source) {
  BackgroundWrites& writes = app.state().library.thumb_writes;
  if (!writes.enter()) return;
  try {
    spawn_detached("", [&app, &writes, id = std::move(id), source = std::move(source)] {
      make_thumb(app, id, source);
      // The decoder's pictures were this thread's: its arena goes back to the system with them.
      malloc_trim(0);
      state_changed(app);
      writes.leave();  // the thread's last touch of the App
    });
  } catch (...) {
    writes.leave();
    throw;
  }
}

bool finish_thumb_writes(App& app, std::chrono::milliseconds limit) {
  return app.state().library.thumb_writes.finish(limit);
}

std::optional<std::filesystem::path> item_thumb(App& app, std::string_view id) {
  auto item = find_item(app, id);
  if (!item) return std::nullopt;
  auto thumb = usable_thumb(*item);
  if (!thumb) return std::nullopt;
  // Only this program's own thumbnail file is read: the index may name any path (an older version's
  // folder, a file edited in by hand), and whatever is read here goes to the service as the poster.
  auto own = thumb_path(app.state().thumbs_dir, item->id);
  if (!own || thumb->lexically_normal() != own->lexically_normal()) {
    log::warn("klavora_desktop_lib::library", "thumbnail outside the thumbs folder not used",
              {{"id", item->id}, {"thumb", thumb->string()}});
    return std::nullopt;
  }
  return *own;
}

bool backfill_thumbs(App& app) { return backfill_thumbs(app, media_thumbnail); }

bool backfill_thumbs(App& app, MakeThumbnail make) {
  // Only the shown items need a picture; a captures.json made longer outside the program adds no work.
  auto jobs =
      app.state().items.with([](const std::vector<CaptureItem>& items) { return backfill_jobs(shown_items(items)); });
  if (jobs.empty()) return false;
  BackgroundWrites& writes = app.state().library.thumb_writes;
  if (!writes.enter()) return false;
  try {
    spawn_detached("", [&app, &writes, jobs = std::move(jobs), make = std::move(make)] {
      for (const auto& job : jobs) {
        if (writes.closing()) break;
        make_thumb(app, job.id, job.source, make);
      }
      writes.leave();  // the thread's last touch of the App
    });
  } catch (...) {
    writes.leave();
    throw;
  }
  return true;
}

}  // namespace klavora::app::library
