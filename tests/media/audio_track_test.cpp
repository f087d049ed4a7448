// The audio-only M4A copy of a recording.
#include <gtest/gtest.h>

#include "clips.h"
#include "klavora/media/c_api.h"
#include "klavora/testing/media_inspect.h"
#include "klavora/testing/temp_dir.h"

namespace klavora::media {
namespace {

namespace fs = std::filesystem;
using test::clip;
using test::make_clip;

TEST(AudioTrack, WritesSixteenKilohertzMonoAac) {
  testing::TempDir dir;
  auto video = make_clip(dir / "take.mp4", clip(60, 80, 440));
  const auto m4a = dir / "audio" / "take.m4a";  // the folder is made on the way
  // The target already exists, so the call has to replace it: the checks below would fail on this
  // text.
  testing::write_file(m4a, "an older copy");
  ASSERT_EQ(klavora_audio_track(video.c_str(), m4a.c_str()), 0);

  auto boxes = testing::top_level_boxes(m4a);
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.front(), "ftyp");
  // An MP4 file opens with a four-byte box size and the type "ftyp", so the major brand sits at
  // bytes 8 to 11.
  EXPECT_NE(testing::read_file(m4a).substr(8, 4), "isom") << "an M4A brand";
  auto info = testing::inspect_media(m4a);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->first("video"), nullptr);
  ASSERT_NE(info->first("audio"), nullptr);
  EXPECT_EQ(info->first("audio")->codec, "aac");
  EXPECT_EQ(info->first("audio")->sample_rate, 16000);
  EXPECT_EQ(info->first("audio")->channels, 1);

  auto audio = testing::decode_audio(m4a);
  ASSERT_TRUE(audio) << audio.error();
  EXPECT_EQ(audio->errors, 0);
  // 60 frames at 30 per second make 2 s. One AAC frame of 1024 samples at 16 kHz lasts 64 ms, so
  // the tolerance allows about one frame of padding.
  EXPECT_NEAR(audio->end_s() - audio->start_s, 2.0, 0.07);
  // The window leaves out 0.2 s at each end, where encoder padding could dilute the tone.
  EXPECT_GT(testing::tone_share(*audio, 440, 0.2, 1.8), 0.9);
  for (const auto& e : fs::directory_iterator(m4a.parent_path()))
    EXPECT_EQ(e.path().filename(), "take.m4a") << "no temporary file left";
}

// A segment kept from an interrupted recording ends in a cut-short fragment: its audio still copies.
TEST(AudioTrack, CutShortSegment) {
  testing::TempDir dir;
  auto video = make_clip(dir / ".take.part1.mp4", clip(90, 80, 440));
  // The full clip is 3 s long. Where the cut falls within a fragment is not fixed, so the test
  // asks only for more than 1 s of sound.
  fs::resize_file(video, fs::file_size(video) * 2 / 3);
  ASSERT_EQ(klavora_audio_track(video.c_str(), (dir / "a.m4a").c_str()), 0);
  auto audio = testing::decode_audio(dir / "a.m4a");
  ASSERT_TRUE(audio) << audio.error();
  EXPECT_GT(audio->end_s() - audio->start_s, 1.0);
}

// A missing audio track gives 1, an unreadable or null video 2 and an unwritable target 3. The
// first two must leave an earlier copy as it was.
TEST(AudioTrack, ResultCodesAndWhatStaysOnDisk) {
  testing::TempDir dir;
  auto with_audio = make_clip(dir / "take.mp4", clip(30, 80, 440));
  auto silent = make_clip(dir / "silent.mp4", clip(30, 80));
  testing::write_file(dir / "file", "x");
  struct Case {
    fs::path video, audio;
    int32_t result;
    bool old_copy_stays;  // a file already at the audio path
  };
  const Case cases[] = {
      {silent, dir / "a.m4a", 1, true},                // no audio track: nothing touched
      {dir / "missing.mp4", dir / "a.m4a", 2, true},   // unreadable video: nothing touched
      {with_audio, dir / "file" / "a.m4a", 3, false},  // its folder would be a regular file
  };
  for (const Case& c : cases) {
    // In the last case the parent is a regular file, so no older copy can be placed there. The
    // other cases share one path and get a fresh copy each time, which keeps them independent.
    const bool can_hold = c.audio.parent_path() == dir.path();
    if (can_hold) testing::write_file(c.audio, "older copy");
    EXPECT_EQ(klavora_audio_track(c.video.c_str(), c.audio.c_str()), c.result) << c.video;
    if (can_hold && c.old_copy_stays) {
      EXPECT_EQ(testing::read_file(c.audio), "older copy") << c.video;
    }
    if (!c.old_copy_stays) {
      EXPECT_FALSE(fs::exists(c.audio)) << c.video;
    }
  }
  EXPECT_EQ(klavora_audio_track(nullptr, "x"), 2);
}

}  // namespace
}  // namespace klavora::media
