#include "windows/tray_actions.h"

#include <filesystem>

#include "core/app.h"
#include "klavora/base/log.h"
#include "library/library_ops.h"

namespace klavora::app {
namespace {
constexpr const char* kTarget = "klavora_desktop_lib::tray";
}

void tray_menu_action(App& app, const std::string& id) {
  if (id == "open") {
    auto folder = library::movies_dir(app.state());
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (auto r = app.shell().open_path(folder); !r) log::warn(kTarget, "open folder failed", {{"error", r.error()}});
    return;
  }
  // Recording, screenshots, the teleprompter and update checks arrive with their own modules.
  log::warn(kTarget, "tray action not available yet", {{"item", id}});
}

}  // namespace klavora::app
