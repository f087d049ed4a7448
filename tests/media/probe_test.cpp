// Duration and displayed size of media files.
#include <gtest/gtest.h>

#include "clips.h"
#include "klavora/media/c_api.h"
#include "klavora/testing/media_inspect.h"
#include "klavora/testing/temp_dir.h"

namespace klavora::media {
namespace {

namespace fs = std::filesystem;
using testing::FixtureLayout;
using testing::VideoFixture;
using test::clip;
using test::make_clip;

TEST(Duration, MeasuresSegmentsAndFinishedFiles) {
  testing::TempDir dir;
  // A segment's movie header says nothing about its length: it comes from the fragments.
  auto segment = make_clip(dir / ".a.part1.mp4", clip(48, 80, 440));
  auto segment_silent = make_clip(dir / ".a.part2.mp4", clip(45, 80));
  VideoFixture finished = clip(60, 80, 440);
  finished.layout = FixtureLayout::faststart;
  auto file = make_clip(dir / "a.mp4", finished);

  // 48 frames at 30 per second are 1.6 s. The sound comes in whole AAC frames and may end slightly
  // after the picture, hence the wider tolerance; the silent segment must give 1.5 s to the
  // millisecond.
  EXPECT_NEAR(klavora_media_duration(segment.c_str()), 48 / 30.0, 0.025);
  EXPECT_NEAR(klavora_media_duration(segment_silent.c_str()), 45 / 30.0, 0.001);
  EXPECT_NEAR(klavora_media_duration(file.c_str()), 2.0, 0.001);
}

// A still image and a folder count as unreadable, just like a missing file, a text file or a null
// path. The exact comparison works because -1.0 is a fixed marker and not a measured value.
TEST(Duration, UnreadableIsMinusOne) {
  testing::TempDir dir;
  testing::write_file(dir / "notes.mp4", "not a movie");
  ASSERT_TRUE(testing::write_still_fixture(dir / "still.png", testing::StillFormat::png, 64, 64));
  for (const fs::path& p : {dir / "missing.mp4", dir / "notes.mp4", dir / "still.png", dir.path()})
    EXPECT_EQ(klavora_media_duration(p.c_str()), -1.0) << p;
  EXPECT_EQ(klavora_media_duration(nullptr), -1.0);
}

TEST(Dimensions, ApplyTheDisplayRotation) {
  testing::TempDir dir;
  struct Case {
    int rotation;
    int width, height;
  };
  // A quarter turn either way swaps the sides, so 320 by 240 is shown as 240 by 320; a half turn
  // keeps them.
  for (const Case& c : {Case{0, 320, 240}, Case{90, 240, 320}, Case{180, 320, 240}, Case{-90, 240, 320}}) {
    VideoFixture f = clip(10, 80);
    f.rotation_degrees = c.rotation;
    auto p = make_clip(dir / ("r" + std::to_string(c.rotation) + ".mp4"), f);
    // The slots start at -1, so a side that was never written shows up.
    int32_t w = -1, h = -1;
    ASSERT_EQ(klavora_media_dimensions(p.c_str(), &w, &h), 0) << c.rotation;
    EXPECT_EQ(w, c.width) << c.rotation;
    EXPECT_EQ(h, c.height) << c.rotation;
  }
}

// The audio-only file can be read but has no picture, so it gives 1 like the unreadable ones. The
// slots must keep 7 and 9, so callers can set their own defaults beforehand.
TEST(Dimensions, NotFoundLeavesTheSlotsAlone) {
  testing::TempDir dir;
  VideoFixture sound = clip(30, 80, 440);
  sound.with_video = false;
  auto audio_only = make_clip(dir / "sound.mp4", sound);
  testing::write_file(dir / "notes.mp4", "not a movie");
  for (const fs::path& p : {dir / "missing.mp4", dir / "notes.mp4", audio_only}) {
    int32_t w = 7, h = 9;
    EXPECT_EQ(klavora_media_dimensions(p.c_str(), &w, &h), 1) << p;
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 9);
  }
}

}  // namespace
}  // namespace klavora::media
