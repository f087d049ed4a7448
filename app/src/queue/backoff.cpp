/*
 * Works out a retry delay by looking up a step for the attempt number and adding a share of it
 * taken from the clock. The caller passes the time in, so equal inputs give equal delays.
 */
#include "queue/backoff.h"

#include <algorithm>
#include <array>

namespace klavora::app::queue {

std::uint64_t base_delay_ms(std::uint32_t attempt) {
  constexpr std::array<std::uint64_t, 6> kDelaysMs{5'000, 15'000, 45'000, 120'000, 300'000, 900'000};
  if (attempt == 0) attempt = 1;
  // The table's last step serves all later attempts: attempt 9 becomes min(9, 6) - 1 = 5, which is
  // 900,000 ms.
  return kDelaysMs[std::min<std::size_t>(attempt, kDelaysMs.size()) - 1];
}

std::uint64_t jitter_ms(std::uint64_t base_ms, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  auto since = duration_cast<nanoseconds>(now.time_since_epoch()).count();
  if (since < 0) return 0;
  double fraction = static_cast<double>(static_cast<std::uint64_t>(since % 1'000'000'000) % 1000) / 1000.0;
  // With base 5,000 and nanoseconds ending in 500, the fraction is 0.5 and the result 500 ms.
  return static_cast<std::uint64_t>(static_cast<double>(base_ms) * 0.2 * fraction);
}

std::uint64_t backoff_delay_ms(std::uint32_t attempt, std::chrono::system_clock::time_point now) {
  std::uint64_t base = base_delay_ms(attempt);
  return base + jitter_ms(base, now);
}

std::uint64_t unix_ms(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto since = duration_cast<milliseconds>(t.time_since_epoch()).count();
  // A negative count cast to unsigned would become a huge time.
  return since < 0 ? 0 : static_cast<std::uint64_t>(since);
}

}  // namespace klavora::app::queue
