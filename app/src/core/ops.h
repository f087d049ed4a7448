#pragma once
// Small operations several parts of the program share: the wall clock, an asynchronous sleep,
// clipboard text, quitting and relaunching.
#include <cstdint>
#include <future>
#include <string>

namespace klavora::app {

class App;

// Milliseconds since the Unix epoch (sub-millisecond parts cut off); 0 before 1970.
std::uint64_t now_ms();

// Completes after the duration; one plain thread per call sleeps and then fulfils the future.
std::future<void> async_sleep(std::uint64_t seconds, std::uint32_t nanoseconds);

// Writes text to the clipboard; a failure is logged ("clipboard write failed") and not reported.
void copy_text(App& app, std::string text);

// Sends "app_quit", waits 250 ms on the calling thread (the command runs on the blocking pool, never
// on the main thread), then ends the event loop with status 0.
void quit_app(App& app);

// Sends "app_relaunched" and replaces the process with a new instance; never returns.
[[noreturn]] void relaunch(App& app);

}  // namespace klavora::app
