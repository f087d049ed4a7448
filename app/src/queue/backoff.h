#pragma once
// When a failed upload is tried again: a base delay by attempt number (5 s, 15 s, 45 s, 120 s, 300 s,
// then 900 s for ever) plus up to 20 % jitter taken from the wall clock's sub-second digits.
#include <chrono>
#include <cstdint>

namespace klavora::app::queue {

// The base delay after the `attempt`-th failure (1 for the first).
std::uint64_t base_delay_ms(std::uint32_t attempt);

// base × 0.2 × f, cut to whole milliseconds, where f = (the clock's nanoseconds within its second
// modulo 1000) / 1000; 0 for a clock before 1970. A clock that ticks in whole microseconds gives 0.
std::uint64_t jitter_ms(std::uint64_t base_ms, std::chrono::system_clock::time_point now);

// Base delay plus jitter.
std::uint64_t backoff_delay_ms(std::uint32_t attempt, std::chrono::system_clock::time_point now);

// Milliseconds since the Unix epoch; 0 before 1970.
std::uint64_t unix_ms(std::chrono::system_clock::time_point t);

}  // namespace klavora::app::queue
