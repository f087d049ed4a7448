// The capture's choice of the next picture after a grab: late pictures are caught up while the capture is
// a little behind, skipped when it is far behind.
#include <gtest/gtest.h>

#include "x11/capture_deadlines.h"

namespace klavora::capture::x11 {
namespace {

TEST(CaptureDeadlines, ALittleBehindCatchesUpFarBehindSkipsToNow) {
  struct Case {
    const char* name;
    std::int64_t done, due_now, end;
    std::int64_t index, skipped;
  };
  constexpr std::int64_t kOpen = INT64_MAX;
  const Case cases[] = {
      {"on time: the next deadline is still ahead", 10, 10, kOpen, 11, 0},
      {"the next deadline just passed", 10, 11, kOpen, 11, 0},
      {"two behind: taken at once", 10, 12, kOpen, 11, 0},
      {"as far behind as is caught up", 10, 10 + kCatchUpFrames, kOpen, 11, 0},
      {"further behind: on with the picture due now", 10, 11 + kCatchUpFrames, kOpen, 11 + kCatchUpFrames,
       kCatchUpFrames},
      {"far behind", 10, 40, kOpen, 40, 29},
      {"only pictures due before the end count as lost", 10, 40, 20, 40, 9},
      {"the end already passed", 10, 40, 5, 40, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NextPicture next = next_picture(c.done, c.due_now, c.end);
    EXPECT_EQ(next.index, c.index);
    EXPECT_EQ(next.skipped, c.skipped);
  }
}

}  // namespace
}  // namespace klavora::capture::x11
