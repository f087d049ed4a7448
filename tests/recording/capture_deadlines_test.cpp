// The capture's choice of the next picture after a grab: the next deadline while the capture is at most
// one picture behind, else on with the picture due now, the deadlines passed skipped; which pictures a
// stopped segment still takes; and, grabbing ahead, what it does next.
#include <gtest/gtest.h>

#include <cmath>

#include "x11/capture_deadlines.h"

namespace klavora::capture::x11 {
namespace {

TEST(CaptureDeadlines, BehindGoesOnWithThePictureDueNow) {
  struct Case {
    const char* name;
    std::int64_t done, due_now, end;
    std::int64_t index, skipped;
  };
  constexpr std::int64_t kOpen = INT64_MAX;
  const Case cases[] = {
      {"on time: the next deadline is still ahead", 10, 10, kOpen, 11, 0},
      {"the next deadline just passed: taken at once", 10, 11, kOpen, 11, 0},
      {"two behind: the one due now, one given up", 10, 12, kOpen, 12, 1},
      {"a grab held up for 150 ms at 30 fps: the one due now, four given up", 10, 15, kOpen, 15, 4},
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

// A capture that needs longer per picture than the frame interval (a busy machine), or is held up now and
// then, never takes a picture more than one interval after the deadline it stands for in the file: the
// picture stays with the sound, however many pictures are given up. Every deadline is taken or counted.
TEST(CaptureDeadlines, ASlowCaptureStaysWithinAFrameOfTheClock) {
  struct Case {
    const char* name;
    double grab;     // frame intervals one picture takes
    int hold_every;  // every so many pictures, a grab held up ...
    double hold;     // ... by this many intervals more
  };
  const Case cases[] = {
      {"a little slower than the frame rate", 1.2, 0, 0},
      {"half the frame rate", 2.0, 0, 0},
      {"on time, held up now and then", 0.3, 20, 9.5},
      {"slower and held up", 1.5, 7, 4.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double now = 0;  // in frame intervals since the start
    std::int64_t k = 0, taken = 0, skipped = 0;
    double latest = 0;  // the most a picture was taken after its deadline
    while (k < 600) {
      now = std::max(now, static_cast<double>(k));  // waits for a deadline still ahead
      latest = std::max(latest, now - static_cast<double>(k));
      ++taken;
      now += c.grab + (c.hold_every > 0 && taken % c.hold_every == 0 ? c.hold : 0.0);
      const NextPicture next = next_picture(k, static_cast<std::int64_t>(std::floor(now)), INT64_MAX);
      skipped += next.skipped;
      k = next.index;
    }
    EXPECT_LT(latest, 1.0);
    EXPECT_EQ(taken + skipped, k);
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
