#include "selection/screenshots.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "core/app.h"
#include "core/capture_actions.h"
#include "core/extensions.h"
#include "core/state.h"
#include "core/state_notifier.h"
#include "core/track.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"
#include "klavora/base/task_pool.h"
#include "klavora/capture/backend.h"
#include "library/capture_dirs.h"
#include "library/fs_probe.h"
#include "library/library_ops.h"
#include "library/screenshot_leftovers.h"
#include "library/thumbnails.h"
#include "queue/sounds.h"
#include "recording/announce.h"
#include "recording/start.h"
#include "selection/select_overlay.h"
#include "selection/selection_commands.h"
#include "windows/hud.h"
#include "windows/popover.h"

namespace klavora::app {
namespace {

constexpr const char* kTarget = "klavora_desktop_lib::selection";

Result<Json> item_answer(const Result<CaptureItem>& item) {
  if (!item) return fail(item.error());
  auto j = library::item_to_json(*item);
  if (!j) return fail(j.error());
  return std::move(*j);
}

Result<CaptureItem> take_full_screen(App& app) {
  hide_popover_window(app);
  std::this_thread::sleep_for(std::chrono::milliseconds(kBeforeStillMs));
  auto item = capture_still(app, std::nullopt);
  if (item) track(app, "app_screenshot_taken", Json{{"mode", "screen"}});
  return item;
}

}  // namespace

void maybe_open_annotator(App& app, const CaptureItem& item) { app.extensions().annotator->after_screenshot(item); }

namespace {

Result<CaptureItem> capture_still_now(App& app, const std::optional<capture::Region>& region) {
  AppState& state = app.state();

  // 1. Permission.
  if (state.backend->permission_status() != capture::PermissionStatus::granted) {
    (void)state.backend->request_permission();
    state_changed(app);
    return fail(capture::permission_needed_text());
  }

  // 2.–3. The target on the main display.
  auto display = main_display_id(state);
  if (!display) return fail(display.error());
  const capture::CaptureTarget target = region ? capture::CaptureTarget(capture::RegionTarget{*display, *region})
                                               : capture::CaptureTarget(capture::DisplayTarget{*display});

  // 4.–5. The new picture's name in the screenshots folder (created with its parents). It is written
  // under a hidden name beside it first and takes the first free name of its series only when whole: a
  // program killed meanwhile leaves no empty "Screenshot …" file, and an existing file is never replaced.
  auto named = library::name_capture(app, CaptureKind::image, std::nullopt);
  if (!named) return fail(named.error());
  const std::filesystem::path hidden = named->folder / library::screenshot_temp_name(named->file_name, named->id);

  // 6. Native pixels, or points when the user asked for that; never the pointer.
  capture::RecordOptions options;
  options.scale = state.settings.with([](const Settings& s) { return s.screenshot_points; })
                      ? capture::ScaleMode::points()
                      : capture::ScaleMode::native();
  options.show_cursor = false;

  // 7. The shot, then its name. What a failed shot left under the hidden name goes; a whole picture
  // that cannot take a name stays where it is, and the error says where.
  auto shot = state.backend->screenshot(target, options, hidden);
  if (!shot) {
    std::error_code ec;
    std::filesystem::remove(hidden, ec);
    return fail(shot.error().text());
  }
  auto placed = library::place_capture_file(hidden, named->folder, named->file_name);
  if (!placed) return fail(placed.error() + " (the picture is kept as " + hidden.string() + ")");
  const library::NewCaptureFile file{named->id, named->created_at_ms, *placed, library::display_file_name(*placed)};

  // 8. The sound (only with the `sounds` setting on).
  play_sound(app, "Tink");

  // 9. The item.
  CaptureItem item;
  item.id = file.id;
  item.kind = CaptureKind::image;
  item.path = file.path;
  item.file_name = file.file_name;
  item.created_at_ms = file.created_at_ms;
  std::error_code ec;
  const auto size = std::filesystem::file_size(file.path, ec);
  item.bytes = ec ? 0 : static_cast<std::uint64_t>(size);
  item.width = shot->width;
  item.height = shot->height;
  if (auto brand = state.record_brand_id.get(); !brand.empty()) item.brand_id = std::move(brand);
  item.on_disk = true;

  // 10.–13. Library, thumbnail, announcement, annotator.
  library::add_item(app, item);
  library::spawn_make_thumb(app, item.id, item.path);
  announce_capture(app, item, kScreenshotSavedTitle, item.file_name + kPathCopiedSuffix);
  maybe_open_annotator(app, item);

  log::info(kTarget, "screenshot saved", {{"path", item.path.string()}, {"target", capture::debug(target)}});
  return item;
}

}  // namespace

Result<CaptureItem> capture_still(App& app, const std::optional<capture::Region>& region) {
  auto item = capture_still_now(app, region);
  if (!item) {
    // The overlay is closed by now: the notice is what the user sees.
    log::warn(kTarget, "screenshot failed", {{"error", item.error()}});
    show_hud_msg(app, "Klavora", item.error(), std::nullopt, HudProgress::off, kHudNoticeMs);
  }
  return item;
}

Result<Json> finish_selection_command(App& app, const Args& args) {
  const std::optional<capture::Region> picked = region_arg(args, "region");
  if (!picked) return fail("invalid args `region` for command `finish_selection`: missing region");
  // Converted while the overlay still exists: its position is the reference.
  const capture::Region region = overlay_region_to_display(app, *picked);
  const char* mode = region_kind(args.opt_text("label"));
  // Off the screen before the shot, not merely asked to go: else the shot may hold its veil.
  take_select_overlay_off_screen(app);
  std::this_thread::sleep_for(std::chrono::milliseconds(kBeforeStillMs));
  auto item = capture_still(app, region);
  if (item) track(app, "app_screenshot_taken", Json{{"mode", mode}});
  return item_answer(item);
}

Result<Json> take_screenshot_full_command(App& app, const Args&) { return item_answer(take_full_screen(app)); }

void take_screenshot_full_from_tray(App& app) {
  blocking_pool().submit([&app] {
    (void)take_full_screen(app);  // a failure has shown its notice
  });
}

}  // namespace klavora::app
