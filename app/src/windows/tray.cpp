#include "windows/tray.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/app.h"
#include "core/track.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"
#include "windows/popover.h"
#include "windows/tray_icon.h"
#include "windows/tray_actions.h"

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

void on_menu(App& app, const std::string& id) {
  track(app, "app_tray_menu", json::Json{{"item", id}});
  if (id == "quit") {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    app.shell().exit(0);
    return;
  }
  tray_menu_action(app, id);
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

void set_tray_title(App& app, const std::string& title) { app.shell().set_tray_title(title); }

}  // namespace klavora::app
