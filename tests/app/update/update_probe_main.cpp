// A test build of the program: the real application with its update feed, update key and version
// taken from the test (KLAVORA_TEST_UPDATE_FEED, KLAVORA_TEST_UPDATE_KEY; the version is compiled in),
// and a self-update that does not wait minutes. It says which version it is on standard output.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "wiring/run.h"

int main() {
  using namespace std::chrono_literals;
  std::printf("klavora test build %s\n", KLAVORA_TEST_VERSION);
  std::fflush(stdout);
  klavora::app::RunOptions options;
  const char* feed = std::getenv("KLAVORA_TEST_UPDATE_FEED");
  const char* key = std::getenv("KLAVORA_TEST_UPDATE_KEY");
  options.adjust_context = [feed, key](klavora::config::AppContext& context) {
    context.version = KLAVORA_TEST_VERSION;
    if (feed) context.updater.endpoints = {feed};
    if (key) context.updater.public_key = key;
  };
  klavora::app::auto_update::Timing timing;
  timing.first_wait = 1s;
  timing.quiet_poll = 200ms;
  timing.idle_needed_s = 0.0;
  timing.announce_delay = 500ms;
  options.update_timing = timing;
  klavora::app::run(options);
  return 0;
}
