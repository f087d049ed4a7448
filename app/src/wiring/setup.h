#pragma once
#include "klavora/base/result.h"

namespace klavora::app {

class App;

// The setup hook: runs once on the main thread before the loop starts. Builds the state (folders,
// stored files, AppState, the tray), then applies the settings and starts the background work.
// An error ends the program.
Result<void> setup(App& app);

// The first half: logging, the capture backend, folders, the migration from the older identifier,
// the stored files, the default recording options, AppState and the tray.
Result<void> build_state(App& app);

}  // namespace klavora::app
