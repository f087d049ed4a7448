/*
 * Runs the teleprompter window from opening to destruction and keeps its document on disk. open()
 * places and creates the window, then marks it open and registers the shortcuts; while it exists,
 * moves and resizes refresh the frame held in memory. The destroyed event undoes this and queues
 * one write of the last frame. Text settings and the frame are saved by separate paths into the
 * same file, so both hold the file lock while they read, change and write it.
 */
#include "prompter/prompter.h"

#include <algorithm>
#include <cmath>

#include "core/app.h"
#include "core/state.h"
#include "core/task_lanes.h"
#include "core/track.h"
#include "klavora/base/log.h"
#include "klavora/base/text.h"
#include "prompter/prompter_file.h"
#include "recording/cursor_track.h"
#include "windows/global_shortcuts.h"
#include "windows/popover.h"

namespace klavora::app::prompter {
namespace {

constexpr const char* kTarget = "klavora_desktop_lib::prompter";

std::filesystem::path path_of(App& app) { return file_path(app.state().settings_path); }

bool contains(const shell::Rect& r, double x, double y) {
  return x >= r.x && x <= r.x + r.width && y >= r.y && y <= r.y + r.height;
}

}  // namespace

PrompterDoc load(App& app) { return read_file(path_of(app)); }

void store(App& app, const PrompterDoc& doc) { write_file(path_of(app), doc); }

void save_prompter(App& app, std::optional<std::string> script, std::optional<std::uint32_t> speed,
                   std::optional<std::uint32_t> size, std::optional<bool> autoplay) {
  // Held across the read and the write: without it, the frame write queued at closing could fall
  // between them, and one of the two changes would be lost.
  auto held = app.state().prompter.lock_file();
  PrompterDoc doc = load(app);
  if (script) doc.script = std::move(*script);
  if (speed) doc.speed = *speed;
  if (size) doc.size = *size;
  if (autoplay) doc.autoplay = *autoplay;
  store(app, within_bounds(std::move(doc)));
}

Placement placement(const std::optional<Frame>& frame, const std::vector<shell::Rect>& monitors, const WorkArea& area) {
  if (frame) {
    const auto& [x, y, width, height] = *frame;
    // The tested point lies inside the window, so a corner just on screen is not enough. With one
    // monitor of 1920 x 1080 at 0,0, a frame at 1900,100 tests 1940,120, which is outside, and the
    // default placement is used.
    for (const auto& m : monitors)
      if (contains(m, x + 40, y + 20))
        return Placement{shell::Point{x, y}, static_cast<int>(std::lround(width)),
                         static_cast<int>(std::lround(height))};
  }
  // On a work area 1920 wide starting at x 0, the left edge is (1920 - 640) / 2 = 640.
  return Placement{shell::Point{area.x + (area.width - kDefaultWidth) / 2, area.y + 12}, kDefaultWidth, kDefaultHeight};
}

Result<void> open(App& app) {
  hide_popover_window(app);
  shell::Shell& shell = app.shell();
  if (shell.has_window(kLabel)) {
    (void)shell.show_window(kLabel);
    (void)shell.unminimize_window(kLabel);
    (void)shell.focus_window(kLabel);
    return ok();
  }

  PrompterDoc doc = load(app);
  // The frame seen last in this run is newer than the file while the closing's write is on its way.
  if (auto seen = app.state().prompter.frame()) doc.frame = *seen;
  // Needed even when a saved frame will be used, so a failure here stops the opening before any
  // window or state exists.
  auto area = primary_work_area(app);
  if (!area) return fail(area.error());
  const Placement place = placement(doc.frame, doc.frame ? shell.monitors() : std::vector<shell::Rect>{}, *area);

  shell::WindowOptions o;
  o.label = kLabel;
  o.url = "index.html#prompter";
  o.title = "Teleprompter";
  o.width = place.width;
  o.height = place.height;
  o.min_width = kMinWidth;
  o.min_height = kMinHeight;
  o.position = place.position;
  o.resizable = true;
  o.minimizable = false;
  o.maximizable = false;
  o.always_on_top = true;
  o.focused = true;
  o.all_workspaces = true;
  o.decorations = true;
  o.transparent = false;
  // Never in a screenshot or a recording, whatever the capture leaves out otherwise.
  o.content_protected = true;
  if (auto built = shell.create_window(o); !built) return fail(built.error());

  PrompterState& state = app.state().prompter;
  // Set before register_shortcuts runs below; on_window_event likewise clears it before
  // registering again.
  state.set_open(true);
  // The window system is asked on the main thread; moves and resizes keep the frame current after.
  if (shell.on_main_thread()) remember_frame(app);
  else shell.post([&app] { remember_frame(app); });

  // Refused shortcuts only cause a warning; the window stays open and the call still succeeds.
  auto refused = register_shortcuts(app);
  if (std::find(refused.begin(), refused.end(), "prompter") != refused.end())
    log::warn(kTarget, "some teleprompter shortcuts are taken by another app");

  track(app, "app_prompter_opened", json::Json{{"has_script", !text::trim(doc.script).empty()}});
  log::info(kTarget, "teleprompter opened",
            {{"x", place.position.x}, {"y", place.position.y}, {"w", place.width}, {"h", place.height}});
  return ok();
}

void close_prompter(App& app) {
  // State, ignored region and shortcuts are left alone here. on_window_event resets them on the
  // destroyed event.
  if (app.shell().has_window(kLabel)) (void)app.shell().close_window(kLabel);
}

void remember_frame(App& app) {
  auto geometry = app.shell().window_geometry(kLabel);
  if (!geometry) return;
  const shell::Rect& outer = geometry->outer;
  // The position is the outer corner but the size is the inner one, because open() hands these
  // values back as the new window's position, width and height. The ignored region below takes the
  // full outer rectangle instead.
  app.state().prompter.set_frame(Frame{outer.x, outer.y, geometry->inner_width, geometry->inner_height});
  set_ignored(app.state(), {capture::Region{outer.x, outer.y, outer.width, outer.height}});
}

void on_window_event(App& app, const shell::WindowEventInfo& event) {
  if (event.label != kLabel) return;
  switch (event.event) {
    case shell::WindowEvent::moved:
    case shell::WindowEvent::resized: remember_frame(app); return;
    case shell::WindowEvent::destroyed: break;
    default: return;
  }
  PrompterState& state = app.state().prompter;
  state.set_open(false);
  // An empty list ends the exclusion; otherwise the pointer track would go on ignoring the place
  // where the window used to be.
  set_ignored(app.state(), {});
  // The frame goes into prompter.json off the main thread (a read and a synced write).
  if (auto frame = state.frame()) {
    app.task_lanes().submit(&state, [&app, frame = *frame] {
      auto held = app.state().prompter.lock_file();
      // The document is read again inside the task, so a script or speed saved since the window
      // opened is kept and only the frame changes.
      PrompterDoc doc = load(app);
      doc.frame = frame;
      store(app, doc);
    });
  }
  (void)register_shortcuts(app);  // now without the teleprompter's five
  log::info(kTarget, "teleprompter closed");
}

}  // namespace klavora::app::prompter
