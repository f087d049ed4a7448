// Joining segments: stream copy into one MPEG-4 file, no gap or drift at the joints.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <sys/stat.h>

#include "clips.h"
#include "klavora/media/c_api.h"
#include "klavora/media/join.h"
#include "klavora/testing/media_inspect.h"
#include "klavora/testing/temp_dir.h"

namespace klavora::media {
namespace {

namespace fs = std::filesystem;
using testing::FixtureCodec;
using testing::FixtureLayout;
using testing::VideoFixture;
using test::clip;
using test::duration_of;
using test::make_clip;

constexpr double kFrame = 1.0 / 30;

std::vector<std::string> strings(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.string());
  return out;
}

std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

struct JoinCase {
  std::string name;
  std::vector<VideoFixture> clips;
};

void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

VideoFixture hevc(VideoFixture f) {
  f.codec = FixtureCodec::hevc;
  f.b_frames = 2;
  return f;
}

VideoFixture faststart(VideoFixture f) {
  f.layout = FixtureLayout::faststart;
  return f;
}

class JoinCases : public ::testing::TestWithParam<JoinCase> {};

// Every case: the output holds every frame of every segment in order, with each segment starting
// exactly where the one before ended (the sum of the segment lengths), audio whose tones start and end
// at the same distance from the joint as in the segment itself, silence over segments without audio,
// the index before the media data, and no decoding error.
TEST_P(JoinCases, JoinsWithoutGapOrDrift) {
  const JoinCase& c = GetParam();
  testing::TempDir dir;
  std::vector<fs::path> parts;
  std::vector<double> starts;        // where each segment should begin in the output
  std::vector<double> video_starts;  // where its video begins in the segment itself
  double total = 0;
  int frames = 0;
  bool any_audio = false;
  for (size_t i = 0; i < c.clips.size(); ++i) {
    parts.push_back(make_clip(dir / (".take.part" + std::to_string(i + 1) + ".mp4"), c.clips[i]));
    // A segment's place in the recording is the stretch its video covers.
    auto alone = testing::decode_video(parts.back());
    ASSERT_TRUE(alone) << alone.error();
    ASSERT_EQ(static_cast<int>(alone->times_s.size()), c.clips[i].frames);
    starts.push_back(total);
    video_starts.push_back(alone->times_s.front());
    total += alone->times_s.back() + kFrame - alone->times_s.front();
    frames += c.clips[i].frames;
    any_audio |= c.clips[i].tone_hz.has_value();
  }
  const fs::path out = dir / "take.mp4";
  auto r = join(strings(parts), out);
  ASSERT_TRUE(r) << r.error().text();

  // Layout: index in front, not fragmented, nothing left beside it but the segments.
  auto boxes = testing::top_level_boxes(out);
  auto moov = std::find(boxes.begin(), boxes.end(), "moov");
  auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  ASSERT_NE(moov, boxes.end());
  ASSERT_NE(mdat, boxes.end());
  EXPECT_LT(moov - boxes.begin(), mdat - boxes.begin()) << "index must precede the media data";
  EXPECT_EQ(std::find(boxes.begin(), boxes.end(), "moof"), boxes.end());
  EXPECT_EQ(folder_names(dir.path()).size(), parts.size() + 1);

  auto info = testing::inspect_media(out);
  ASSERT_TRUE(info) << info.error();
  ASSERT_NE(info->first("video"), nullptr);
  EXPECT_EQ(info->first("video")->tag, c.clips[0].codec == FixtureCodec::h264 ? "avc1" : "hvc1");
  EXPECT_EQ(info->first("audio") != nullptr, any_audio);
  EXPECT_NEAR(duration_of(out), total, kFrame) << "the output lasts as long as its segments' video together";
  if (c.clips[0].b_frames == 0) {
    // Without reordered frames a segment's video starts at its beginning: the file lengths add up too.
    double files = 0;
    for (const auto& p : parts) files += duration_of(p);
    EXPECT_NEAR(duration_of(out), files, kFrame);
  }

  // Video: every frame, decodable, each segment's picture starting at its joint.
  auto video = testing::decode_video(out);
  ASSERT_TRUE(video) << video.error();
  EXPECT_EQ(video->errors, 0);
  ASSERT_EQ(static_cast<int>(video->times_s.size()), frames);
  int first_frame = 0;
  for (size_t k = 0; k < c.clips.size(); ++k) {
    EXPECT_NEAR(video->times_s[first_frame], starts[k], 0.002) << "segment " << k << " starts at its joint";
    EXPECT_NEAR(video->luma[first_frame], c.clips[k].luma, 4) << "segment " << k;
    EXPECT_NEAR(video->luma[first_frame + c.clips[k].frames - 1], c.clips[k].luma, 4) << "segment " << k;
    first_frame += c.clips[k].frames;
  }
  for (size_t i = 1; i < video->times_s.size(); ++i)
    ASSERT_GT(video->times_s[i], video->times_s[i - 1]) << "frame " << i << " out of order";

  if (!any_audio) return;
  auto audio = testing::decode_audio(out);
  ASSERT_TRUE(audio) << audio.error();
  EXPECT_EQ(audio->errors, 0);
  EXPECT_EQ(audio->timestamp_jumps, 0) << "the audio track is continuous";
  EXPECT_NEAR(audio->end_s(), total, 0.025) << "audio runs to the end of the video";
  for (size_t k = 0; k < c.clips.size(); ++k) {
    const double seg_end = k + 1 < c.clips.size() ? starts[k + 1] : total;
    if (!c.clips[k].tone_hz) {
      EXPECT_LT(testing::rms_level(*audio, starts[k] + 0.03, seg_end - 0.03), 0.01) << "segment " << k << " is silent";
      continue;
    }
    // Where the tone starts and ends inside the segment on its own ...
    auto alone = testing::decode_audio(parts[k]);
    ASSERT_TRUE(alone) << alone.error();
    const double hz = *c.clips[k].tone_hz;
    auto own_start = testing::tone_start(*alone, hz, 0, 0.3);
    auto own_end = testing::tone_end(*alone, hz, duration_of(parts[k]) - 0.3, duration_of(parts[k]));
    ASSERT_TRUE(own_start && own_end);
    // ... is where it starts and ends after its joint in the output. Stream copy places audio in
    // whole AAC frames (21.3 ms), so within half a frame plus the blend of the two frames that meet
    // at the joint; an encoder's priming frame kept at a joint would shift it by a whole frame.
    auto joined_start = testing::tone_start(*audio, hz, starts[k] - 0.05, starts[k] + 0.3);
    auto joined_end = testing::tone_end(*audio, hz, seg_end - 0.3, seg_end + 0.05);
    ASSERT_TRUE(joined_start && joined_end) << "segment " << k;
    EXPECT_NEAR(*joined_start - starts[k], *own_start - video_starts[k], 0.013)
        << "segment " << k << " audio shifted at its start";
    EXPECT_NEAR(*joined_end - starts[k], *own_end - video_starts[k], 0.015)
        << "segment " << k << " audio shifted at its end";
    EXPECT_GT(testing::tone_share(*audio, hz, starts[k] + 0.1, seg_end - 0.1), 0.9) << "segment " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Segments, JoinCases,
    ::testing::Values(JoinCase{"one_with_audio", {clip(48, 60, 440)}}, JoinCase{"one_without_audio", {clip(48, 60)}},
                      JoinCase{"three_all_audio", {clip(48, 60, 440), clip(37, 130, 880), clip(52, 200, 1320)}},
                      JoinCase{"three_some_audio", {clip(45, 60), clip(37, 130, 880), clip(52, 200)}},
                      JoinCase{"three_no_audio", {clip(30, 60), clip(37, 130), clip(52, 200)}},
                      JoinCase{"three_hevc_with_reordering",
                               {hevc(clip(40, 60, 440)), hevc(clip(33, 130)), hevc(clip(47, 200, 1320))}},
                      JoinCase{"three_finished_files",
                               {faststart(clip(48, 60, 440)), faststart(clip(37, 130, 880)),
                                faststart(clip(52, 200, 1320))}}),
    [](const ::testing::TestParamInfo<JoinCase>& i) { return i.param.name; });

TEST(Join, KeepsTheFirstSegmentsOrientation) {
  testing::TempDir dir;
  VideoFixture turned = clip(30, 80);
  turned.rotation_degrees = 90;
  VideoFixture upright = clip(30, 160);
  auto a = make_clip(dir / "a.mp4", turned);
  auto b = make_clip(dir / "b.mp4", upright);
  ASSERT_TRUE(join({a.string(), b.string()}, dir / "out.mp4"));
  auto info = testing::inspect_media(dir / "out.mp4");
  ASSERT_TRUE(info);
  auto source = testing::inspect_media(a);
  ASSERT_TRUE(source);
  ASSERT_NE(source->first("video")->rotation_degrees, 0);
  EXPECT_EQ(info->first("video")->rotation_degrees, source->first("video")->rotation_degrees);
}

TEST(Join, ReplacesAnExistingOutputWithAnOrdinaryFile) {
  testing::TempDir dir;
  // A colon in a name is no protocol prefix; the file gets the mode new files get.
  auto a = make_clip(dir / "take 10:30.mp4", clip(30, 80, 440));
  testing::write_file(dir / "out.mp4", "old recording");
  const mode_t old_mask = umask(022);
  auto r = join({a.string()}, dir / "out.mp4");
  umask(old_mask);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_NEAR(duration_of(dir / "out.mp4"), duration_of(a), kFrame);
  EXPECT_EQ(fs::status(dir / "out.mp4").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

// The joiner's own texts, and what a failure leaves behind: an existing output untouched, and no
// partial or temporary file.
TEST(Join, FailuresNameTheirCauseAndLeaveNoOutput) {
  testing::TempDir dir;
  auto good = make_clip(dir / "good.mp4", clip(30, 80, 440));
  auto large = dir / "large.mp4";
  {
    VideoFixture f = clip(30, 80, 440);
    f.width = 640;
    f.height = 480;
    make_clip(large, f);
  }
  auto hevc_clip = make_clip(dir / "hevc.mp4", hevc(clip(30, 80)));
  VideoFixture sound = clip(30, 80, 440);
  sound.with_video = false;
  auto audio_only = make_clip(dir / "sound.mp4", sound);
  testing::write_file(dir / "notes.mp4", "these are not the droids you are looking for");
  // A segment whose sample entry names a codec FFmpeg does not know, and one whose codec MPEG-4
  // cannot carry (QuickTime RLE): made by renaming the avc1 entry of a finished file.
  auto renamed = [&](const std::string& name, const char fourcc[5]) {
    auto p = make_clip(dir / name, faststart(clip(30, 80)));
    std::string bytes = testing::read_file(p);
    auto at = bytes.find("avc1", bytes.find("stsd"));
    EXPECT_NE(at, std::string::npos);
    bytes.replace(at, 4, fourcc);
    testing::write_file(p, bytes);
    return p;
  };
  auto unknown = renamed("unknown.mp4", "zzzz");
  auto qtrle = renamed("qtrle.mp4", "rle ");

  struct Case {
    std::vector<fs::path> parts;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{}, "no segments"},
      {{good, large}, "segment video format differs from the first: " + large.string()},
      {{good, hevc_clip}, "segment video format differs from the first: " + hevc_clip.string()},
      {{good, audio_only}, "segment has no video track: " + audio_only.string()},
      {{good, dir / "missing.mp4"}, "cannot read " + (dir / "missing.mp4").string() + ": No such file or directory"},
      {{good, dir / "notes.mp4"},
       "cannot read " + (dir / "notes.mp4").string() + ": Invalid data found when processing input"},
      {{unknown}, "could not create the video track"},
      {{qtrle}, "passthrough export unavailable"},
  };
  const fs::path out = dir / "out.mp4";
  for (const auto& c : cases) {
    testing::write_file(out, "earlier take");
    const auto before = folder_names(dir.path());
    auto r = join(strings(c.parts), out);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().text(), c.error);
    EXPECT_EQ(testing::read_file(out), "earlier take") << c.error;
    EXPECT_EQ(folder_names(dir.path()), before) << c.error;
  }

  // A size mismatch with no earlier file: no output at all.
  fs::remove(out);
  EXPECT_FALSE(join({good.string(), large.string()}, out));
  EXPECT_FALSE(fs::exists(out));
}

TEST(Join, UnwritableOutputIsAnErrorAndWritesNothing) {
  testing::TempDir dir;
  auto good = make_clip(dir / "good.mp4", clip(30, 80, 440));
  testing::write_file(dir / "file", "x");
  for (const fs::path& out : {dir / "file" / "out.mp4", dir / "missing" / "out.mp4"}) {
    auto r = join({good.string()}, out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text().rfind("cannot write " + out.string() + ": ", 0), 0u) << r.error().text();
    EXPECT_FALSE(fs::exists(out));
  }
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"file", "good.mp4"}));
}

// A recording killed mid-write leaves its last fragment cut short: what was written still joins.
TEST(Join, CutShortSegmentJoinsWhatItHolds) {
  testing::TempDir dir;
  auto a = make_clip(dir / "a.mp4", clip(60, 80, 440));
  auto b = make_clip(dir / "b.mp4", clip(90, 160, 880));
  fs::resize_file(b, fs::file_size(b) * 2 / 3);
  ASSERT_GT(duration_of(b), 0.5);
  ASSERT_TRUE(join({a.string(), b.string()}, dir / "out.mp4"));
  auto video = testing::decode_video(dir / "out.mp4");
  ASSERT_TRUE(video);
  EXPECT_EQ(video->errors, 0);
  EXPECT_NEAR(duration_of(dir / "out.mp4"), duration_of(a) + duration_of(b), kFrame);
}

TEST(JoinEntryPoint, SkipsNullEntriesAndHandsOutTheErrorText) {
  testing::TempDir dir;
  auto a = make_clip(dir / "a.mp4", clip(30, 80, 440));
  const std::string out = (dir / "out.mp4").string();
  const std::string path = a.string();
  const char* list[] = {nullptr, path.c_str(), nullptr};
  char* error = nullptr;
  EXPECT_EQ(klavora_media_join(list, 3, out.c_str(), &error), 0);
  EXPECT_EQ(error, nullptr);
  EXPECT_NEAR(klavora_media_duration(out.c_str()), duration_of(a), kFrame);

  const char* nulls[] = {nullptr, nullptr};
  EXPECT_EQ(klavora_media_join(nulls, 2, out.c_str(), &error), 1);
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(error, "no segments");
  klavora_media_string_free(error);
  klavora_media_string_free(nullptr);
}

}  // namespace
}  // namespace klavora::media
