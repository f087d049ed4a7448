// JPEG thumbnails of videos and stills.
#include <gtest/gtest.h>

#include "clips.h"
#include "klavora/media/c_api.h"
#include "klavora/media/thumbnail.h"
#include "klavora/testing/media_inspect.h"
#include "klavora/testing/temp_dir.h"

namespace klavora::media {
namespace {

namespace fs = std::filesystem;
using testing::StillFormat;
using testing::VideoFixture;
using test::clip;
using test::make_clip;

// A clip whose frame n has brightness 30 + 5 n, so a thumbnail's brightness tells its frame.
VideoFixture ramp(int frames) {
  VideoFixture f = clip(frames, 30);
  f.luma_step = 5;
  return f;
}

// The JPEG holds full-range brightness; the video's is limited range (16..235).
double luma_of_frame(int n) { return (30 + 5 * n - 16) * 255.0 / 219.0; }

TEST(VideoThumbnail, TakesTheFrameAtSixTenthsOrTheMiddleOfAShortClip) {
  testing::TempDir dir;
  struct Case {
    int frames;       // at 30 frames per second
    int shown_frame;  // the frame on screen at the thumbnail's time
  };
  const Case cases[] = {
      {30, 18},  // 1 s: at 0.6 s
      {21, 18},  // exactly 0.7 s is not short: still 0.6 s
      {20, 10},  // 0.667 s: the middle, 0.333 s
      {15, 7},   // 0.5 s: 0.25 s lies inside frame 7
      {1, 0},    // a single frame
  };
  for (const Case& c : cases) {
    auto video = make_clip(dir / ("v" + std::to_string(c.frames) + ".mp4"), ramp(c.frames));
    auto jpeg = dir / ("v" + std::to_string(c.frames) + ".jpg");
    ASSERT_EQ(klavora_media_thumbnail(video.c_str(), jpeg.c_str(), 640), 0) << c.frames;
    auto luma = testing::still_luma(jpeg, 0.1, 0.1, 0.9, 0.9);
    ASSERT_TRUE(luma) << luma.error();
    EXPECT_NEAR(*luma, luma_of_frame(c.shown_frame), 2.5) << c.frames << " frames";
  }
}

TEST(VideoThumbnail, FitsTheEdgeTurnsUprightAndNeverEnlarges) {
  testing::TempDir dir;
  VideoFixture turned = clip(30, 100);
  turned.rotation_degrees = 90;
  auto plain = make_clip(dir / "plain.mp4", clip(30, 100));
  auto rotated = make_clip(dir / "turned.m4v", turned);
  fs::copy_file(plain, dir / "CAPS.MOV");
  struct Case {
    fs::path source;
    int max_edge;
    int width, height;
  };
  const Case cases[] = {
      {plain, 640, 320, 240},  // smaller than the edge: kept as it is
      {plain, 100, 100, 75},
      {plain, 0, 64, 48},  // raised to 64
      {plain, -5, 64, 48},
      {rotated, 100, 75, 100},  // a quarter turn swaps the sides
      {dir / "CAPS.MOV", 160, 160, 120},
  };
  for (const Case& c : cases) {
    auto jpeg = dir / "thumb.jpg";
    ASSERT_EQ(make_thumbnail(c.source, jpeg, c.max_edge), ThumbnailResult::written) << c.source;
    auto info = testing::inspect_still(jpeg);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->width, c.width) << c.source << " " << c.max_edge;
    EXPECT_EQ(info->height, c.height) << c.source << " " << c.max_edge;
  }
}

TEST(StillThumbnail, PngAndJpegWithTheirOrientation) {
  testing::TempDir dir;
  ASSERT_TRUE(testing::write_still_fixture(dir / "shot.png", StillFormat::png, 800, 400));
  ASSERT_TRUE(testing::write_still_fixture(dir / "photo.jpg", StillFormat::jpeg, 200, 100));
  // Stored 200x100 with the dark corner top left; EXIF 6 says: turn a quarter clockwise to show it.
  ASSERT_TRUE(testing::write_still_fixture(dir / "turned.jpg", StillFormat::jpeg, 200, 100, 6));
  struct Case {
    std::string name;
    int width, height;
    double dark_x, dark_y;  // where the dark corner must be, as fractions of the thumbnail
  };
  const Case cases[] = {
      {"shot.png", 640, 320, 0.1, 0.1},
      {"photo.jpg", 200, 100, 0.1, 0.1},
      {"turned.jpg", 100, 200, 0.9, 0.1},
  };
  for (const Case& c : cases) {
    auto jpeg = dir / "thumbs" / (c.name + ".jpg");  // the folder is made on the way
    ASSERT_EQ(klavora_media_thumbnail((dir / c.name).c_str(), jpeg.c_str(), 640), 0) << c.name;
    auto info = testing::inspect_still(jpeg);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->width, c.width) << c.name;
    EXPECT_EQ(info->height, c.height) << c.name;
    auto dark = testing::still_luma(jpeg, c.dark_x - 0.05, c.dark_y - 0.05, c.dark_x + 0.05, c.dark_y + 0.05);
    auto light = testing::still_luma(jpeg, 0.45, 0.45, 0.55, 0.55);
    ASSERT_TRUE(dark && light);
    EXPECT_LT(*dark, 30) << c.name;
    EXPECT_GT(*light, 100) << c.name;
  }
}

TEST(Thumbnail, UnreadableSourcesAndUnwritableTargets) {
  testing::TempDir dir;
  auto video = make_clip(dir / "clip.mp4", clip(30, 100));
  fs::copy_file(video, dir / "clip.bin");  // a video under another extension goes to the image decoders
  testing::write_file(dir / "notes.png", "not a picture");
  testing::write_file(dir / "notes.mp4", "not a movie");
  testing::write_file(dir / "file", "x");
  struct Case {
    fs::path source, jpeg;
    int32_t result;
  };
  const Case cases[] = {
      {dir / "missing.png", dir / "t.jpg", 1}, {dir / "notes.png", dir / "t.jpg", 1},
      {dir / "notes.mp4", dir / "t.jpg", 1},   {dir / "clip.bin", dir / "t.jpg", 1},
      {video, dir / "file" / "t.jpg", 2},  // its folder would be a regular file
  };
  for (const Case& c : cases) {
    EXPECT_EQ(klavora_media_thumbnail(c.source.c_str(), c.jpeg.c_str(), 640), c.result) << c.source;
    EXPECT_FALSE(fs::exists(c.jpeg)) << c.source;
  }
}

}  // namespace
}  // namespace klavora::media
