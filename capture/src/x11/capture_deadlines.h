#pragma once
// Which picture a recording's capture takes next, once a grab is done: the next deadline, even when it
// has passed, while the capture is fewer than kCatchUpFrames pictures behind (the X server, busy with
// another client, can hold a grab up for a moment, and the pictures due meanwhile are then taken at
// once); further behind, the deadlines passed are skipped, not caught up, and the capture goes on with
// the one due now.
#include <algorithm>
#include <cstdint>

namespace klavora::capture::x11 {

inline constexpr std::int64_t kCatchUpFrames = 3;

struct NextPicture {
  std::int64_t index = 0;    // the picture to take next
  std::int64_t skipped = 0;  // pictures given up, due before the segment's end (`end`)
};

// `done` is the picture just taken; `due_now` the last deadline passed (the time since the start in
// frame intervals, rounded down).
inline NextPicture next_picture(std::int64_t done, std::int64_t due_now, std::int64_t end) {
  const std::int64_t next = done + 1;
  if (due_now - next < kCatchUpFrames) return {next, 0};
  return {due_now, std::max<std::int64_t>(0, std::min(due_now, end) - next)};
}

}  // namespace klavora::capture::x11
