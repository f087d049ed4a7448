#pragma once
#include <functional>
#include <optional>

#include "klavora/config/app_context.h"
#include "update/auto_update.h"

namespace klavora::app {

// What a test build of the program changes before it starts; the product passes nothing.
struct RunOptions {
  // Adjusts the compiled-in configuration (the update feed, its key, the version).
  std::function<void(config::AppContext&)> adjust_context;
  // The self-update's pace.
  std::optional<auto_update::Timing> update_timing;
};

// Builds the application and runs the event loop on the calling (main) thread. Returns only when the
// loop has ended normally; fatal start-up failures end the process.
void run(const RunOptions& options = {});

}  // namespace klavora::app
