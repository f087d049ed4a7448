// The scripted backend other modules test against.
#include <gtest/gtest.h>

#include "klavora/capture/testing/scripted_backend.h"
#include "klavora/testing/temp_dir.h"

namespace klavora::capture::testing {
namespace {

using Op = ScriptedBackend::Operation;

// The scripted backend applies the real plan rules to its made-up display and writes an actual
// file, so code tested against it meets the same sizes and refusals.
TEST(CaptureScriptedBackend, ScreenshotWritesAPngOfThePlannedSize) {
  klavora::testing::TempDir dir;
  ScriptedBackend backend;
  RecordOptions options;
  // Native mode on the scripted display, which has scale 2, turns the 100 x 50 point region into
  // 200 x 100 pixels.
  options.scale = ScaleMode::native();
  // The folders a/b do not exist in the fresh temporary directory, so the backend has to create
  // them.
  auto shot = backend.screenshot(RegionTarget{1, {0, 0, 100, 50}}, options, dir / "a/b/shot.png");
  ASSERT_TRUE(shot.has_value()) << shot.error().text();
  EXPECT_EQ(std::pair(shot->width, shot->height), std::pair(200u, 100u));
  std::string bytes = klavora::testing::read_file(dir / "a/b/shot.png");
  // The first 24 bytes of a PNG reach to the end of the width and height in its header. The
  // letters PNG start at offset 1, after a non-text byte.
  ASSERT_GT(bytes.size(), 24u);
  EXPECT_EQ(bytes.substr(1, 3), "PNG");
  ASSERT_EQ(backend.screenshots().size(), 1u);
  EXPECT_EQ(backend.screenshots()[0].path, dir / "a/b/shot.png");

  // The scripted display is 1440 points wide, and 1400 + 100 = 1500 runs past its right edge.
  auto outside = backend.screenshot(RegionTarget{1, {1400, 0, 100, 50}}, options, dir / "x.png");
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().text(), "invalid capture region: region falls outside its display");
}

// Failures set with fail_next are used up one per call, in the order they were added, after which
// the operation works again. One set with fail_always stays until it is cleared with nullopt.
TEST(CaptureScriptedBackend, InjectedFailures) {
  ScriptedBackend backend;
  backend.fail_next(Op::displays, CaptureError::capture("first"));
  backend.fail_next(Op::displays, CaptureError::capture("second"));
  EXPECT_EQ(backend.displays().error().text(), "capture failed: first");
  EXPECT_EQ(backend.displays().error().text(), "capture failed: second");
  EXPECT_TRUE(backend.displays().has_value());

  backend.fail_always(Op::windows, CaptureError::timeout("window list"));
  EXPECT_FALSE(backend.windows().has_value());
  EXPECT_FALSE(backend.windows().has_value());
  backend.fail_always(Op::windows, std::nullopt);
  EXPECT_TRUE(backend.windows().has_value());
}

// A request returns the current status unless an outcome was scripted for it; once scripted, the
// outcome also becomes the status. Requests that end in denied are counted too, hence 2.
TEST(CaptureScriptedBackend, PermissionScript) {
  ScriptedBackend backend;
  backend.set_permission(PermissionStatus::denied);
  EXPECT_TRUE(backend.displays().error().is<CaptureError::PermissionDenied>());
  EXPECT_EQ(backend.request_permission(), PermissionStatus::denied);
  backend.set_permission_after_request(PermissionStatus::granted);
  EXPECT_EQ(backend.request_permission(), PermissionStatus::granted);
  EXPECT_EQ(backend.permission_status(), PermissionStatus::granted);
  EXPECT_EQ(backend.permission_requests(), 2);
}

TEST(CaptureScriptedBackend, RecordingSession) {
  klavora::testing::TempDir dir;
  ScriptedBackend backend;
  klavora::testing::write_file(dir / "take.mp4", "old take");
  // These bytes become the content of the output when the session stops, so they are set
  // beforehand.
  backend.set_recording_bytes("new take");

  RecordOptions options;  // maxedge 1920 of 1440 x 900 points at scale 2
  auto started = backend.start_recording(DisplayTarget{1}, options, dir / "take.mp4");
  ASSERT_TRUE(started.has_value()) << started.error().text();
  EXPECT_FALSE(std::filesystem::exists(dir / "take.mp4")) << "an old file at the output goes at the start";
  auto& session = **started;

  // The script also reaches a session that is already running, and a failed pause must leave it
  // unpaused.
  backend.fail_next(Op::pause, CaptureError::recording("stalled"));
  EXPECT_EQ(session.pause().error().text(), "recording failed: stalled");
  EXPECT_FALSE(session.is_paused());
  ASSERT_TRUE(session.pause().has_value());
  EXPECT_TRUE(session.is_paused());
  auto paused_at = session.elapsed();
  EXPECT_EQ(session.elapsed(), paused_at) << "paused time is not counted";
  ASSERT_TRUE(session.resume().has_value());

  auto result = session.stop();
  ASSERT_TRUE(result.has_value()) << result.error().text();
  // 1440 x 900 points at scale 2 are 2880 x 1800 pixels; limiting the longer side to 1920 gives
  // 1920 x 1200.
  EXPECT_EQ(std::pair(result->width, result->height), std::pair(1920u, 1200u));
  EXPECT_EQ(result->bytes, 8u);
  EXPECT_EQ(klavora::testing::read_file(dir / "take.mp4"), "new take");
  // A session can be stopped once; a second stop reports an error.
  EXPECT_FALSE(session.stop().has_value());

  backend.fail_next(Op::start_recording, CaptureError::display_not_found(1));
  EXPECT_EQ(backend.start_recording(DisplayTarget{1}, options, dir / "b.mp4").error().text(), "display 1 not found");
  // The start that failed is listed as well, so the count covers attempts and not just sessions.
  EXPECT_EQ(backend.recordings().size(), 2u);
}

}  // namespace
}  // namespace klavora::capture::testing
