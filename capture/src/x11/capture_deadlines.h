#pragma once
// The timing of a recording's capture.
//
// Which picture a recording's capture takes next, once a grab is done: the next deadline, when it is still
// ahead or is the last one passed; when the capture is further behind (a grab held up, or pictures that
// take longer to grab and convert than the frame interval on a busy machine), the deadlines passed are
// skipped and counted, and the capture goes on at once with the one due now. A picture shows the screen as
// it is when it is taken and stands in the file at its deadline, so a picture is never taken more than one
// frame interval after its deadline (the X server's own answer aside). Catching passed deadlines up
// instead put later moments at earlier times: the picture ran ahead of the sound by as much as the capture
// was behind, on two busy cores at 60 frames a second by up to a quarter of a second.
#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace klavora::capture::x11 {

struct NextPicture {
  std::int64_t index = 0;    // the picture to take next
  std::int64_t skipped = 0;  // pictures given up, due before the segment's end (`end`)
};

// `done` is the picture just taken; `due_now` the last deadline passed (the time since the start in
// frame intervals, rounded down).
inline NextPicture next_picture(std::int64_t done, std::int64_t due_now, std::int64_t end) {
  const std::int64_t next = done + 1;
  if (due_now <= next) return {next, 0};
  return {due_now, std::max<std::int64_t>(0, std::min(due_now, end) - next)};
}

// Whether the capture takes picture `k` of a segment that ends before picture `end` (none while the end is
// open, INT64_MAX): a picture due before the end, and, once the segment is stopped, only one whose deadline
// has passed. A segment's stop comes with its end (the key press), so the pictures a capture held up at
// that moment had not taken yet still belong to the segment, and are taken then.
constexpr bool picture_wanted(std::int64_t k, std::int64_t end, bool stopped, bool deadline_passed) {
  if (k >= end) return false;
  return !stopped || (end != INT64_MAX && deadline_passed);
}

// What a capture that grabs ahead (two pictures in flight, see FrameGrabber::set_pipelined) does next.
// Two segments take turns: each grab in flight holds one, and so does the picture finished and not yet
// converted. A picture is asked for at its deadline, also while the one before is still awaited, as long
// as a segment is free; a picture is converted while the X server writes the next one (or at the end).
enum class CaptureStep {
  ask,                   // ask for the picture due (its deadline has come)
  convert,               // convert the picture held
  take,                  // wait for the oldest picture in flight
  take_before_deadline,  // wait for it, but no longer than the next deadline
  wait_for_deadline,     // nothing to do until the next deadline
  done,
};

// `more`: pictures are still due (the segment goes on); `deadline_come`: the next one's deadline has come.
constexpr CaptureStep next_capture_step(bool more, bool deadline_come, std::size_t in_flight, bool held) {
  const bool segment_free = in_flight + (held ? 1 : 0) < 2;
  if (more && segment_free && deadline_come) return CaptureStep::ask;
  if (held && (in_flight > 0 || !more)) return CaptureStep::convert;
  if (in_flight > 0) return more && segment_free ? CaptureStep::take_before_deadline : CaptureStep::take;
  return more ? CaptureStep::wait_for_deadline : CaptureStep::done;
}

}  // namespace klavora::capture::x11
