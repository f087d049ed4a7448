#pragma once
// What the shell component tests need around them: a private Xvfb with GTK initialised on the test's
// main thread, a session bus, main-loop polling with deadlines, and commands run while the loop turns.
#include <functional>
#include <string>
#include <vector>

namespace klavora::testing {

// Starts Xvfb (once per process), points DISPLAY at it and initialises GTK. False when that failed.
bool start_gtk();
// Makes sure a session bus is reachable (a private one when none is given). False when none is.
bool start_session_bus();

// Turns the default main context until `done` holds or `timeout_ms` passed; returns `done()`.
bool iterate_until(const std::function<bool()>& done, int timeout_ms = 20000);
// Turns the default main context for about `duration_ms`.
void iterate_for(int duration_ms);

struct CommandResult {
  int exit_status = -1;  // -1 when the command did not end normally in time
  std::string out;
  std::string err;
};
// Runs a program (no shell) while turning the default main context, so it can talk to this process.
CommandResult run_command(const std::vector<std::string>& argv, int timeout_ms = 30000);

}  // namespace klavora::testing
