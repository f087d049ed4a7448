#pragma once
// The program's slow loops (the account's heartbeat and views poll, the automatic update's check):
// each on a plain thread of its own that waits, runs one round, waits again, for the life of the
// program. Waits are a base plus a spread scaled by a small jitter taken from the wall clock, so
// that many installations do not all call the service at the same second.
//
// The loops of one program belong to its `BackgroundLoops` (in the application state). The program
// never stops them; tests (and an orderly shut-down) send every loop home with `stop`, which also
// waits for a round in progress to end.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace klavora::app {

// The pace of one loop. Every wait is `base + spread × jitter`, rounded down to whole `unit`s.
struct Pacing {
  std::chrono::milliseconds first_base{0};
  std::chrono::milliseconds first_spread{0};
  std::chrono::milliseconds every_base{0};
  std::chrono::milliseconds every_spread{0};
  std::chrono::milliseconds unit{1000};
};

// The jitter of one wait: the sub-second nanoseconds of the wall-clock time since 1970, modulo
// 1,000, divided by 1,000 — a fraction from 0 to 0.999; 0 for a time before 1970.
double clock_jitter(std::chrono::system_clock::time_point now);

// `base + spread × jitter`, rounded down to whole `unit`s (a unit of zero or less leaves milliseconds).
std::chrono::milliseconds paced_wait(std::chrono::milliseconds base, std::chrono::milliseconds spread, double jitter,
                                     std::chrono::milliseconds unit);

using WallClock = std::function<std::chrono::system_clock::time_point()>;

class BackgroundLoops {
 public:
  BackgroundLoops() = default;
  // Sends the loops home first.
  ~BackgroundLoops() { stop(); }
  BackgroundLoops(const BackgroundLoops&) = delete;
  BackgroundLoops& operator=(const BackgroundLoops&) = delete;

  // Starts an unnamed thread that waits the first wait, then runs `round` and waits the next wait,
  // over and over. The jitter is worked out afresh from `clock` before every wait. Returns at once. A
  // thread that cannot be started ends the program.
  void spawn(Pacing pacing, std::function<void()> round, WallClock clock = std::chrono::system_clock::now);

  // Ends every loop started so far: waiting loops wake and end at once, a loop in the middle of a
  // round ends after it. Returns when none is left. Loops started afterwards run normally.
  void stop();

  // Loops started and not yet ended.
  std::size_t running() const;

 private:
  // Shared with the loop threads, so that it outlives every waiter.
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t epoch = 0;  // raised by stop
    std::size_t live = 0;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace klavora::app
