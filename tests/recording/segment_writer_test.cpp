// The segment writer warmed up and then moving to a second thread and faster encoder settings in the
// middle of a segment: the file stays one valid stream that decodes without an error, every picture in
// it, each as it was given.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include "klavora/testing/media_inspect.h"
#include "klavora/testing/temp_dir.h"
#include "x11/segment_recorder_writer.h"

namespace klavora::capture::x11 {
namespace {

struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// Picture `i`: a brightness that changes from picture to picture, with some texture for the encoder.
std::unique_ptr<AVFrame, FrameFree> picture(int i, int w, int h, double& mean) {
  std::unique_ptr<AVFrame, FrameFree> f(av_frame_alloc());
  f->width = w;
  f->height = h;
  f->format = AV_PIX_FMT_YUV420P;
  EXPECT_EQ(av_frame_get_buffer(f.get(), 32), 0);
  const int base = 40 + (i * 7) % 160;
  double sum = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int v = base + ((x / 8 + y / 8 + i) % 2) * 20;
      f->data[0][y * f->linesize[0] + x] = static_cast<std::uint8_t>(v);
      sum += v;
    }
  }
  for (int p = 1; p <= 2; ++p)
    for (int y = 0; y < h / 2; ++y)
      for (int x = 0; x < w / 2; ++x) f->data[p][y * f->linesize[p] + x] = 128;
  f->pts = i;
  mean = sum / (double(w) * h);
  return f;
}

TEST(SegmentWriter, SpeedingUpKeepsOneValidStreamWithEveryPicture) {
  klavora::testing::TempDir dir;
  const auto path = dir / "segment.mp4";
  auto writer = SegmentWriter::open(WriterConfig{path, 320, 240, 30, VideoCodec::h264, false});
  ASSERT_TRUE(writer.has_value()) << writer.error();
  // The warm-up's pictures, due before time 0, are not in the file.
  ASSERT_TRUE((*writer)->warm_up().has_value());

  std::vector<double> means;
  std::vector<std::string> steps;
  for (int i = 0; i < 90; ++i) {
    if (i == 20 || i == 40 || i == 60 || i == 75) {
      auto step = (*writer)->speed_up();
      ASSERT_TRUE(step.has_value()) << step.error();
      steps.push_back(step->value_or("(none)"));
    }
    double mean = 0;
    auto f = picture(i, 320, 240, mean);
    means.push_back(mean);
    auto written = (*writer)->write_video(f.get());
    ASSERT_TRUE(written.has_value()) << written.error();
  }
  ASSERT_TRUE((*writer)->finish().has_value());
  EXPECT_EQ(steps, (std::vector<std::string>{"veryfast in slices", "superfast", "ultrafast", "(none)"}));

  auto decoded = klavora::testing::decode_video(path);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->errors, 0);
  ASSERT_EQ(decoded->luma.size(), means.size());
  for (std::size_t i = 0; i < means.size(); ++i) {
    EXPECT_NEAR(decoded->luma[i], means[i], 3.0) << "picture " << i;
    EXPECT_NEAR(decoded->times_s[i], double(i) / 30, 0.002) << "picture " << i;
  }
}

}  // namespace
}  // namespace klavora::capture::x11
