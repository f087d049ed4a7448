#pragma once
// The tray item "main": its icon, its menu and what each menu item does (a recording, a screenshot,
// the teleprompter, the capture folder, an update check, quitting), and the popover on a click.
#include "klavora/base/result.h"

namespace klavora::app {

class App;

// Builds the tray item "main" with its menu and handlers; an error ends the start-up.
Result<void> build_tray(App& app);

}  // namespace klavora::app
