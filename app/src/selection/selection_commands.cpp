#include "selection/selection_commands.h"

#include <chrono>
#include <cstdint>
#include <thread>

#include "core/app.h"
#include "core/capture_actions.h"
#include "core/state.h"
#include "core/track.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"
#include "klavora/base/task_pool.h"
#include "klavora/capture/backend.h"
#include "klavora/capture/region_reader.h"
#include "recording/permission_prompt.h"
#include "recording/recording_windows.h"
#include "recording/start.h"
#include "selection/select_overlay.h"

namespace klavora::app {
namespace {

constexpr const char* kTarget = "klavora_desktop_lib::selection";

void sleep_ms(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Decodes one UTF-8 character at `i` and moves past it; a broken sequence reads as U+FFFD (which is
// not white space) and moves one byte on.
char32_t next_char(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  const std::size_t extra = (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : 0;
  if (extra == 0 || i + extra >= s.size()) {
    ++i;
    return U'\uFFFD';
  }
  char32_t c = extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto cont = static_cast<unsigned char>(s[i + k]);
    if ((cont & 0xC0) != 0x80) {
      ++i;
      return U'\uFFFD';
    }
    c = (c << 6) | (cont & 0x3F);
  }
  i += extra + 1;
  return c;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The four begin commands: with the permission, the overlay in the asked mode; without it the prompt
// runs and the command fails, whatever the prompt answers.
Result<Json> begin_selection(App& app, bool record, bool full, bool window) {
  if (app.state().backend->permission_status() != capture::PermissionStatus::granted) {
    (void)prompt_for_permission(app);
    return fail(capture::permission_needed_text());
  }
  if (auto opened = open_select_overlay_mode(app, record, full, window); !opened) return fail(opened.error());
  return Json(nullptr);
}

Result<Json> null_or(const Result<void>& done) {
  if (!done) return fail(done.error());
  return Json(nullptr);
}

}  // namespace

bool blank_text(std::string_view text) {
  for (std::size_t i = 0; i < text.size();)
    if (!is_white_space(next_char(text, i))) return false;
  return true;
}

const char* region_kind(const std::optional<std::string>& label) {
  return label && !blank_text(*label) ? "window" : "area";
}

std::optional<capture::Region> region_arg(const Args& args, const char* key) {
  if (!args.present(key)) return std::nullopt;
  auto region = capture::read_region(args.value(key));
  if (!region) return std::nullopt;  // the argument check already refused anything unreadable
  return *region;
}

capture::Region overlay_region_to_display(App& app, const capture::Region& region) {
  // The overlay's view works in points from the window's top-left corner; the shell reports the
  // window's position in points from the primary monitor's top-left corner, the region's origin.
  auto frame = app.shell().window_frame(kSelectWindow);
  if (!frame) return region;
  return capture::Region{region.x + frame->x, region.y + frame->y, region.width, region.height};
}

Result<Json> begin_screenshot_command(App& app, const Args&) { return begin_selection(app, false, true, false); }
Result<Json> begin_area_recording_command(App& app, const Args&) { return begin_selection(app, true, false, false); }
Result<Json> begin_window_screenshot_command(App& app, const Args&) { return begin_selection(app, false, false, true); }
Result<Json> begin_window_recording_command(App& app, const Args&) { return begin_selection(app, true, false, true); }

Result<Json> finish_selection_record_command(App& app, const Args& args) {
  std::optional<capture::Region> region = region_arg(args, "region");
  const char* kind = "screen";
  if (region) {
    // Converted while the overlay still exists: its position is the reference.
    region = overlay_region_to_display(app, *region);
    kind = region_kind(args.opt_text("label"));
  }

  close_select_overlay(app);
  if (region) open_rec_frame(app, *region);
  sleep_ms(kAfterOverlayCloseMs);

  AppState& state = app.state();
  const bool countdown = state.settings.with([](const Settings& s) { return s.show_countdown; });
  if (countdown) {
    state.pending_record.set(PendingRecord{region, std::nullopt, kind});
    if (region && state.camera_on.load())
      blocking_pool().submit([&app, area = *region] { pin_camera_into(app, area); });
    return null_or(open_countdown(app, region));
  }

  sleep_ms(kBeforeDirectStartMs);
  return null_or(do_start_recording(app, region, std::nullopt, kind));
}

Result<Json> countdown_done_command(App& app, const Args&) {
  close_countdown(app);
  auto pending = app.state().pending_record.with([](std::optional<PendingRecord>& p) {
    std::optional<PendingRecord> taken = std::move(p);
    p.reset();
    return taken;
  });
  if (!pending) return Json(nullptr);
  sleep_ms(kAfterCountdownMs);
  log::debug(kTarget, "countdown ended", {{"kind", pending->kind}});
  return null_or(do_start_recording(app, pending->region, pending->label, pending->kind));
}

Result<Json> cancel_countdown_command(App& app, const Args&) {
  cancel_countdown(app);
  return Json(nullptr);
}

Result<Json> cancel_selection_command(App& app, const Args&) {
  close_select_overlay(app);
  drop_camera_on_cancel(app);
  track(app, "app_selection_cancelled", Json::object());
  return Json(nullptr);
}

}  // namespace klavora::app
