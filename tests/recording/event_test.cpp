// The segment event channel and the segment names.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "recording/event.h"
#include "klavora/base/text.h"
#include "recording/segment_naming.h"

namespace klavora::capture::recording {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(SegmentEvent, DebugForms) {
  EXPECT_EQ(debug(Event{Started{}}), "Started");
  EXPECT_EQ(debug(Event{Finished{}}), "Finished");
  // The text is quoted and its inner quotes get a backslash, so disk "full" prints as "disk
  // \"full\"".
  EXPECT_EQ(debug(Event{Failed{"disk \"full\""}}), "Failed(\"disk \\\"full\\\"\")");
  EXPECT_EQ(debug(Event{StreamStopped{}}), "StreamStopped(None)");
  EXPECT_EQ(debug(Event{StreamStopped{"window closed"}}), "StreamStopped(Some(\"window closed\"))");
  EXPECT_EQ(debug(Event{StreamError{"x"}}), "StreamError(\"x\")");
}

TEST(SegmentEvent, ChannelKeepsEventsUntilReadThenReportsTheSendersGone) {
  auto [sender, receiver] = make_event_channel();
  EventSender second = sender;
  EXPECT_TRUE(sender.send(Started{}));
  EXPECT_TRUE(second.send(Finished{}));
  // Both copies have to go: one living sender would turn the third outcome below into timed_out.
  sender.reset();
  second.reset();
  // Two events still wait in the channel although no sender is left; they come out in sending
  // order, and disconnected is reported once the channel is drained.
  auto a = receiver.receive_until(Clock::now() + 1s);
  auto b = receiver.receive_until(Clock::now() + 1s);
  auto c = receiver.receive_until(Clock::now() + 1s);
  ASSERT_EQ(a.outcome, EventReceiver::Outcome::event);
  EXPECT_TRUE(std::holds_alternative<Started>(*a.event));
  ASSERT_EQ(b.outcome, EventReceiver::Outcome::event);
  EXPECT_TRUE(std::holds_alternative<Finished>(*b.event));
  EXPECT_EQ(c.outcome, EventReceiver::Outcome::disconnected);
}

TEST(SegmentEvent, ReceiveTimesOutWhileASenderLivesAndWakesForALateEvent) {
  auto [sender, receiver] = make_event_channel();
  auto begun = Clock::now();
  // The sender is still held, so the empty channel waits out the deadline instead of reporting
  // disconnected.
  EXPECT_EQ(receiver.receive_until(begun + 50ms).outcome, EventReceiver::Outcome::timed_out);
  EXPECT_GE(Clock::now() - begun, 50ms);
  std::thread late([s = sender] {
    std::this_thread::sleep_for(30ms);
    s.send(Finished{});
  });
  // The 10 s deadline is only an upper bound: the event is sent after about 30 ms, and a slow
  // machine still passes.
  auto got = receiver.receive_until(Clock::now() + 10s);
  late.join();
  EXPECT_EQ(got.outcome, EventReceiver::Outcome::event);
}

TEST(SegmentEvent, SendingWithoutReceiverFails) {
  auto [sender, receiver] = make_event_channel();
  { EventReceiver gone = std::move(receiver); }
  // The receiver was moved into a local that died at its closing brace, so nothing can read the
  // event and send returns false.
  EXPECT_FALSE(sender.send(Started{}));
}

TEST(SegmentNames, StemAndPattern) {
  EXPECT_EQ(segment_stem("/x/My take.mp4"), "My take");
  EXPECT_EQ(segment_stem("a.b.mp4"), "a.b");
  EXPECT_EQ(segment_stem("noext"), "noext");
  EXPECT_EQ(segment_stem("/"), "recording");
  // The byte 0xff cannot occur in UTF-8, so it becomes U+FFFD, which is EF BF BD.
  EXPECT_EQ(segment_stem("bad\xff name.mp4"), "bad\xEF\xBF\xBD name");
  EXPECT_EQ(segment_file_name("My take", 1), ".My take.part1.mp4");
  EXPECT_EQ(segment_file_name("a.b", 12), ".a.b.part12.mp4");
  EXPECT_EQ(output_dir("take.mp4"), ".");
  EXPECT_EQ(output_dir("/x/take.mp4"), "/x");
}

TEST(SegmentNames, LossyUtf8) {
  EXPECT_EQ(text::to_valid_utf8("plain"), "plain");
  EXPECT_EQ(text::to_valid_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(text::to_valid_utf8("\xC0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong
  // After ED only 80 to 9F may follow, so A0 does not continue it and the three bytes are replaced
  // one by one.
  EXPECT_EQ(text::to_valid_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
  // E2 82 correctly begins a three-byte character, so the two bytes share one replacement.
  EXPECT_EQ(text::to_valid_utf8("x\xE2\x82"), "x\xEF\xBF\xBD");                            // cut short at the end
  EXPECT_EQ(text::to_valid_utf8("\xF0\x9F\x98\x80!"), "\xF0\x9F\x98\x80!");
}

}  // namespace
}  // namespace klavora::capture::recording
