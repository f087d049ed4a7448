#pragma once

namespace klavora::app {

// Builds the application and runs the event loop on the calling (main) thread. Returns only when the
// loop has ended normally; fatal start-up failures end the process.
void run();

}  // namespace klavora::app
