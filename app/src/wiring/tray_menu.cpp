/*
 * Describes the tray item to the shell and routes what the user clicks. build_tray hands over the
 * icon, the menu and two handlers: activating the item toggles the popover, while a menu choice
 * goes to on_menu, which tracks it, deals with quitting itself and passes other ids to
 * menu_action. The id strings tie the menu table to those handlers, so changing one in menu_items
 * means changing it there too. Both handlers hold the App by reference, so it must outlive the
 * tray item.
 */
#include "wiring/tray_menu.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/app.h"
#include "core/capture_actions.h"
#include "core/track.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"
#include "klavora/base/task_pool.h"
#include "library/library_ops.h"
#include "prompter/prompter.h"
#include "selection/screenshots.h"
#include "selection/selection_commands.h"
#include "windows/hud.h"
#include "windows/popover.h"
#include "windows/prefs_onboarding.h"
#include "windows/tray_icon.h"

namespace klavora::app {
namespace {

constexpr const char* kTarget = "klavora_desktop_lib::tray";

std::vector<shell::MenuItem> menu_items() {
  return {
      {"record", "Record screen"},
      {"record_area", "Record area"},
      {"prompter", "Teleprompter"},
      {"", ""},
      {"shot", "Screenshot area"},
      {"shot_full", "Screenshot full screen"},
      {"", ""},
      {"open", "Open capture folder"},
      {"check_updates", "Check for updates…"},
      {"", ""},
      {"quit", "Quit Klavora"},
  };
}

// Carries out a menu item other than "quit" (main thread; long work goes to tasks).
void menu_action(App& app, const std::string& id) {
  if (id == "open") {
    auto folder = library::movies_dir(app.state());
    std::error_code ec;
    // Creates the folder if it does not exist yet. The error_code overload does not throw on a
    // file system error; opening is still tried, and its own failure is logged.
    std::filesystem::create_directories(folder, ec);
    if (auto r = app.shell().open_path(folder); !r) log::warn(kTarget, "open folder failed", {{"error", r.error()}});
    return;
  }
  if (id == "record") {
    toggle_recording(app);  // runs as a task and reports its own failures
    return;
  }
  if (id == "record_area") {
    // Runs on the blocking pool (the permission prompt may wait); failures go to a notice.
    blocking_pool().submit([&app] {
      if (auto r = begin_area_recording_command(app, Args(Json::object())); !r) {
        log::warn(kTarget, "area recording failed", {{"error", r.error()}});
        show_hud_msg(app, "Klavora", r.error(), std::nullopt, HudProgress::off, kHudNoticeMs);
      }
    });
    return;
  }
  if (id == "shot_full") {
    take_screenshot_full_from_tray(app);
    return;
  }
  if (id == "shot") {
    if (auto r = open_select_overlay_mode(app, false, false, false); !r)
      log::warn(kTarget, "select overlay failed", {{"error", r.error()}});
    return;
  }
  if (id == "check_updates") {
    check_updates_from_tray(app);
    return;
  }
  if (id == "prompter") {
    if (auto r = prompter::open(app); !r)
      show_hud_msg(app, "Klavora", r.error(), std::nullopt, HudProgress::off, kHudNoticeMs);
    return;
  }
  // Reached by an id that has no branch above, so an entry added to menu_items alone leaves just
  // this warning.
  log::warn(kTarget, "tray action not available yet", {{"item", id}});
}

void on_menu(App& app, const std::string& id) {
  // Tracked before the id is examined, so quitting and unknown ids are recorded too.
  track(app, "app_tray_menu", json::Json{{"item", id}});
  if (id == "quit") {
    // Holds this thread for 250 ms between the tracking call and the exit, so work still running
    // in the background gets that long to finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    app.shell().exit(0);
    return;
  }
  menu_action(app, id);
}

}  // namespace

Result<void> build_tray(App& app) {
  shell::TrayOptions options;
  options.id = "main";
  options.tooltip = "Klavora";
  options.icon_name = "media-record";
  options.icon_png = tray_icon_png();
  options.menu = menu_items();
  options.on_activate = [&app](shell::Point) { toggle_popover(app); };
  options.on_menu = [&app](const std::string& id) { on_menu(app, id); };
  return app.shell().create_tray(std::move(options));
}

}  // namespace klavora::app
