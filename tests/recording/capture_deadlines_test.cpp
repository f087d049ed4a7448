// The capture's choice of the next picture after a grab: late pictures are caught up while the capture is
// a little behind, skipped when it is far behind; which pictures a stopped segment still takes; and,
// grabbing ahead, what it does next.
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
      {"a grab held up for 150 ms at 30 fps: the five pictures due meanwhile taken at once", 10, 15, kOpen, 11, 0},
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

TEST(CaptureDeadlines, AStoppedSegmentStillTakesThePicturesDueBeforeItsEnd) {
  struct Case {
    const char* name;
    std::int64_t k, end;
    bool stopped, deadline_passed;
    bool wanted;
  };
  constexpr std::int64_t kOpen = INT64_MAX;
  const Case cases[] = {
      {"running: every picture", 10, kOpen, false, false, true},
      {"running, the end set: pictures before it", 10, 20, false, false, true},
      {"running: none from the end on", 20, 20, false, true, false},
      {"stopped at its end, the capture held up: a picture due before the end", 17, 20, true, true, true},
      {"stopped: the last picture before the end", 19, 20, true, true, true},
      {"stopped: none from the end on", 20, 20, true, true, false},
      {"stopped: none whose deadline is still ahead", 19, 20, true, false, false},
      {"stopped without an end (a failure): none", 10, kOpen, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(picture_wanted(c.k, c.end, c.stopped, c.deadline_passed), c.wanted);
  }
}

TEST(CaptureDeadlines, GrabbingAheadAsksAtEachDeadlineWhileASegmentIsFree) {
  struct Case {
    const char* name;
    bool more, deadline_come;
    std::size_t in_flight;
    bool held;
    CaptureStep step;
  };
  using S = CaptureStep;
  const Case cases[] = {
      {"idle until the deadline", true, false, 0, false, S::wait_for_deadline},
      {"the deadline came: asked for", true, true, 0, false, S::ask},
      {"a picture held: asked for first, converted meanwhile", true, true, 0, true, S::ask},
      {"a picture held, the deadline ahead: kept until the next is asked for", true, false, 0, true,
       S::wait_for_deadline},
      {"one asked, one held: converted while the X server writes", true, false, 1, true, S::convert},
      {"one asked, one held, the deadline come: converted first (no segment free)", true, true, 1, true, S::convert},
      {"one asked: awaited, no longer than the next deadline", true, false, 1, false, S::take_before_deadline},
      {"one asked and late: the next asked for all the same", true, true, 1, false, S::ask},
      {"two asked: the oldest awaited", true, true, 2, false, S::take},
      {"the end: the last picture converted", false, false, 0, true, S::convert},
      {"the end: pictures in flight still taken", false, true, 2, false, S::take},
      {"the end: one in flight, none held", false, false, 1, false, S::take},
      {"the end: nothing left", false, true, 0, false, S::done},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(next_capture_step(c.more, c.deadline_come, c.in_flight, c.held), c.step);
  }
}

}  // namespace
}  // namespace klavora::capture::x11
