// Text and JSON forms of the capture types and errors.
#include <gtest/gtest.h>

#include "klavora/capture/error.h"
#include "klavora/base/json.h"
#include "klavora/capture/types.h"

namespace klavora::capture {
namespace {

// Holds fixed the outward forms of the capture types: the JSON of the options, scale modes and
// permission status, the debug text of targets and regions, and both texts of each error. JSON is
// compared as compact text, so the order of the keys is checked along with their names and values.
// Dereferencing the dump assumes it succeeds.
std::string compact(const json::Json& value) { return *json::dump_compact(value); }

TEST(CaptureTypes, RecordOptionsJson) {
  // The defaults are spelled out in full, so changing one of them, such as 30 frames per second,
  // fails here. An unset microphone device is written as null and not dropped.
  EXPECT_EQ(compact(to_json(RecordOptions{})),
            R"({"fps":30,"show_cursor":true,"microphone":false,"system_audio":false,)"
            R"("scale":{"mode":"maxedge","px":1920},"codec":"h264","exclude_bundle_ids":[],)"
            R"("include_window_ids":[],"microphone_device_id":null})");

  RecordOptions chosen;
  chosen.fps = 60;
  chosen.scale = ScaleMode::native();
  chosen.codec = VideoCodec::hevc;
  chosen.exclude_bundle_ids = {"com.orvendel.klavora"};
  // 4294967295 is the largest 32-bit id; it must appear as a positive number and not wrap to -1.
  chosen.include_window_ids = {7, 4294967295u};
  chosen.microphone_device_id = "mic-1";
  EXPECT_EQ(compact(to_json(chosen)),
            R"({"fps":60,"show_cursor":true,"microphone":false,"system_audio":false,)"
            R"("scale":{"mode":"native"},"codec":"hevc","exclude_bundle_ids":["com.orvendel.klavora"],)"
            R"("include_window_ids":[7,4294967295],"microphone_device_id":"mic-1"})");
  EXPECT_EQ(compact(to_json(ScaleMode::points())), R"({"mode":"points"})");
  EXPECT_EQ(compact(to_json(ScaleMode::maxedge(1280))), R"({"mode":"maxedge","px":1280})");
}

// JSON uses lower-case words, while the debug form capitalises them.
TEST(CaptureTypes, PermissionTexts) {
  EXPECT_EQ(compact(to_json(PermissionStatus::granted)), R"("granted")");
  EXPECT_EQ(compact(to_json(PermissionStatus::denied)), R"("denied")");
  EXPECT_EQ(debug(PermissionStatus::granted), "Granted");
}

TEST(CaptureTypes, TargetDebugForms) {
  EXPECT_EQ(debug(CaptureTarget{DisplayTarget{1}}), "Display { id: 1 }");
  EXPECT_EQ(debug(CaptureTarget{WindowTarget{42}}), "Window { id: 42 }");
  EXPECT_EQ(debug(CaptureTarget{RegionTarget{1, Region{0, 0, 640, 480}}}),
            "Region { display_id: 1, region: Region { x: 0.0, y: 0.0, width: 640.0, height: 480.0 } }");
  // Whole numbers keep a trailing .0 in the debug form, so -2 prints as -2.0, and 1e-3 prints as
  // 0.001.
  EXPECT_EQ(debug(Region{0.5, -2, 1e-3, 1920}), "Region { x: 0.5, y: -2.0, width: 0.001, height: 1920.0 }");
}

// text() is the sentence for a reader, and debug() names the kind with its raw argument.
TEST(CaptureTypes, ErrorTexts) {
  struct Case {
    CaptureError error;
    std::string text;
    std::string debug;
  };
  // Some kinds put a prefix before their argument, as in "capture failed: ", whereas unsupported
  // shows its argument alone. The debug form escapes quotes inside the argument, which the row
  // with say "hi" checks.
  const Case cases[] = {
      {CaptureError::permission_denied(), "screen recording permission not granted", "PermissionDenied"},
      {CaptureError::unsupported("file recording needs macOS 15 or newer"), "file recording needs macOS 15 or newer",
       R"(Unsupported("file recording needs macOS 15 or newer"))"},
      {CaptureError::display_not_found(7), "display 7 not found", "DisplayNotFound(7)"},
      {CaptureError::window_not_found(4294967295u), "window 4294967295 not found", "WindowNotFound(4294967295)"},
      {CaptureError::invalid_region("1x300 is too small"), "invalid capture region: 1x300 is too small",
       R"(InvalidRegion("1x300 is too small"))"},
      {CaptureError::capture("display: gone"), "capture failed: display: gone", R"(Capture("display: gone"))"},
      {CaptureError::recording("say \"hi\""), "recording failed: say \"hi\"", R"(Recording("say \"hi\""))"},
      {CaptureError::timeout("recording start"), "timed out waiting for recording start",
       R"(Timeout("recording start"))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(c.error.debug(), c.debug);
    // None of the kinds in this table carries a cause; the input/output error in the next test
    // does.
    EXPECT_FALSE(c.error.cause().has_value()) << c.text;
  }
}

TEST(CaptureTypes, IoErrorKeepsItsCause) {
  // This is the system's permission error for files, and it must become the Io kind, distinct from
  // the missing screen recording permission.
  auto code = std::make_error_code(std::errc::permission_denied);
  CaptureError error = CaptureError::io(code);
  EXPECT_EQ(error.text(), code.message());  // no prefix
  ASSERT_TRUE(error.cause().has_value());
  EXPECT_EQ(*error.cause(), code);
  EXPECT_TRUE(error.is<CaptureError::Io>());
}

}  // namespace
}  // namespace klavora::capture
