#pragma once
#include <functional>
#include <optional>

#include "klavora/config/app_context.h"
#include "update/auto_update.h"

namespace klavora::app {

class App;

// What a test build of the program (or a bench) changes or adds; the product passes nothing.
struct RunOptions {
  // Adjusts the compiled-in configuration (the update feed, its key, the version).
  std::function<void(config::AppContext&)> adjust_context;
  // The self-update's pace.
  std::optional<auto_update::Timing> update_timing;
  // Runs on the main loop once set-up has succeeded.
  std::function<void(App&)> started;
  // Runs on the main thread once the loop has ended, before the process leaves.
  std::function<void()> ended;
};

// Builds the application and runs the event loop on the calling (main) thread; when the loop ends the
// process leaves with its exit status (without returning), and fatal start-up failures end it too.
void run(const RunOptions& options = {});

}  // namespace klavora::app
