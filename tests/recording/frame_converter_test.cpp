// Converting grabbed pictures into encoder frames: the picture comes with rows of its own stride (the
// bytes past each row are white here, so reading them shows), the frame with its own line sizes, and the
// result is checked against the BT.601 limited-range formulas, pixel by pixel.
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <libyuv.h>

#include "image.h"
#include "x11/frame_converter.h"

namespace klavora::capture::x11 {
namespace {

struct Rgb {
  int r, g, b;
};

double luma(Rgb c) { return 16 + (65.481 * c.r + 128.553 * c.g + 24.966 * c.b) / 255; }
double blue_diff(Rgb c) { return 128 + (-37.797 * c.r - 74.203 * c.g + 112.0 * c.b) / 255; }
double red_diff(Rgb c) { return 128 + (112.0 * c.r - 93.786 * c.g - 18.214 * c.b) / 255; }

// A BGRX picture with `pad` white bytes after each row.
struct Picture {
  std::uint32_t width, height;
  std::size_t stride;
  std::vector<std::uint8_t> bytes;

  Picture(std::uint32_t w, std::uint32_t h, std::size_t pad, const std::function<Rgb(int, int)>& colour)
      : width(w), height(h), stride(w * 4 + pad), bytes(stride * h, 0xff) {
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        Rgb c = colour(static_cast<int>(x), static_cast<int>(y));
        std::uint8_t* p = bytes.data() + y * stride + x * 4;
        p[0] = static_cast<std::uint8_t>(c.b);
        p[1] = static_cast<std::uint8_t>(c.g);
        p[2] = static_cast<std::uint8_t>(c.r);
        p[3] = 0;
      }
    }
  }
  ImageView view() const { return {bytes.data(), stride, width, height}; }
};

struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

std::unique_ptr<AVFrame, FrameFree> yuv_frame(int w, int h) {
  std::unique_ptr<AVFrame, FrameFree> f(av_frame_alloc());
  f->width = w;
  f->height = h;
  f->format = AV_PIX_FMT_YUV420P;
  EXPECT_EQ(av_frame_get_buffer(f.get(), 64), 0);  // line sizes wider than the frame
  return f;
}

TEST(FrameConverter, FramesMatchThePictureWhateverItsStrideAndSize) {
  // Colours per pixel and per 2x2 block, every one different, so that a shifted or mixed-up row shows.
  auto gradient = [](int x, int y) { return Rgb{20 + 31 * x, 200 - 37 * y, 40 + 11 * x + 17 * y}; };
  auto blocks = [](int x, int y) {
    return Rgb{30 + 40 * (x / 2), 220 - 50 * (y / 2), 90 + 25 * ((x / 2 + y / 2) % 3)};
  };
  auto flat = [](int, int) { return Rgb{200, 60, 120}; };
  struct Case {
    const char* name;
    std::uint32_t width, height;
    std::size_t pad;
    int frame_width, frame_height;
    std::function<Rgb(int, int)> colour;
    // The colour each frame pixel should have.
    std::function<Rgb(int, int)> expected;
  };
  const Case cases[] = {
      {"same size, padded rows", 6, 4, 8, 6, 4, gradient, gradient},
      {"one pixel more each way (odd sizes), cut", 7, 5, 12, 6, 4, gradient, gradient},
      {"twice the size, scaled down first", 12, 8, 20, 6, 4, blocks,
       [&](int x, int y) { return blocks(2 * x, 2 * y); }},
      {"an odd ratio down, odd width and stride", 15, 9, 4, 6, 4, flat, flat},
      {"smaller, scaled up", 3, 2, 8, 6, 4, flat, flat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture picture(c.width, c.height, c.pad, c.colour);
    auto frame = yuv_frame(c.frame_width, c.frame_height);
    FrameConverter converter;
    // Twice through the same converter: its kept buffers must not leave anything behind.
    for (int round = 0; round < 2; ++round) {
      converter.convert(picture.view(), frame.get());
      for (int y = 0; y < c.frame_height; ++y) {
        for (int x = 0; x < c.frame_width; ++x) {
          EXPECT_NEAR(frame->data[0][y * frame->linesize[0] + x], luma(c.expected(x, y)), 1.5)
              << "luma at " << x << "," << y;
        }
      }
      for (int y = 0; y < c.frame_height / 2; ++y) {
        for (int x = 0; x < c.frame_width / 2; ++x) {
          double cb = 0, cr = 0;
          for (int k = 0; k < 4; ++k) {
            Rgb e = c.expected(2 * x + k % 2, 2 * y + k / 2);
            cb += blue_diff(e) / 4;
            cr += red_diff(e) / 4;
          }
          EXPECT_NEAR(frame->data[1][y * frame->linesize[1] + x], cb, 2.5) << "blue difference at " << x << "," << y;
          EXPECT_NEAR(frame->data[2][y * frame->linesize[2] + x], cr, 2.5) << "red difference at " << x << "," << y;
        }
      }
    }
  }
}

// A large picture is scaled down band by band: the frame is the same, bit for bit, as scaling the whole
// picture at once and converting that, also where the bands do not divide the frame or the ratio.
TEST(FrameConverter, ScalingDownBandByBandGivesTheWholeFramesPixels) {
  auto noise = [](int x, int y) {
    const unsigned h = static_cast<unsigned>(x) * 2654435761u ^ static_cast<unsigned>(y) * 40503u;
    return Rgb{static_cast<int>(h & 0xff), static_cast<int>((h >> 8) & 0xff), static_cast<int>((h >> 16) & 0xff)};
  };
  struct Case {
    const char* name;
    std::uint32_t width, height;
    int frame_width, frame_height;
  };
  const Case cases[] = {
      {"half each way", 640, 360, 320, 180},
      {"three quarters (an odd ratio), the last band short", 640, 360, 480, 270 - 1},
      {"width only", 640, 100, 320, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture picture(c.width, c.height, 12, noise);
    const int w = c.frame_width, h = c.frame_height & ~1;
    auto frame = yuv_frame(w, h);
    FrameConverter converter;
    converter.convert(picture.view(), frame.get());

    std::vector<std::uint8_t> scaled(static_cast<std::size_t>(w) * h * 4);
    libyuv::ARGBScale(picture.bytes.data(), static_cast<int>(picture.stride), static_cast<int>(c.width),
                      static_cast<int>(c.height), scaled.data(), w * 4, w, h, libyuv::kFilterBox);
    auto whole = yuv_frame(w, h);
    libyuv::ARGBToI420(scaled.data(), w * 4, whole->data[0], whole->linesize[0], whole->data[1], whole->linesize[1],
                       whole->data[2], whole->linesize[2], w, h);
    int differing = 0;
    for (int plane = 0; plane < 3; ++plane) {
      const int pw = plane == 0 ? w : w / 2, ph = plane == 0 ? h : h / 2;
      for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x)
          differing +=
              frame->data[plane][y * frame->linesize[plane] + x] != whole->data[plane][y * whole->linesize[plane] + x];
    }
    EXPECT_EQ(differing, 0);
  }
}

// At three quarters each way (a 2560x1440 screen into 1080p) bands of the picture are converted first and
// their planes scaled: the frame is the same, bit for bit, as converting the whole picture and scaling its
// planes, with no seam where two bands meet, also when the last band is short.
TEST(FrameConverter, ThreeQuartersBandByBandGivesTheWholePicturesPlanesScaled) {
  auto noise = [](int x, int y) {
    const unsigned h = static_cast<unsigned>(x) * 2654435761u ^ static_cast<unsigned>(y) * 40503u;
    return Rgb{static_cast<int>(h & 0xff), static_cast<int>((h >> 8) & 0xff), static_cast<int>((h >> 16) & 0xff)};
  };
  struct Case {
    std::uint32_t width, height;
  };
  for (const Case c : {Case{640, 360}, Case{2560, 1440}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    Picture picture(c.width, c.height, 12, noise);
    const int iw = static_cast<int>(c.width), ih = static_cast<int>(c.height);
    const int w = iw * 3 / 4, h = ih * 3 / 4;
    auto frame = yuv_frame(w, h);
    FrameConverter converter;
    converter.convert(picture.view(), frame.get());

    auto whole = yuv_frame(iw, ih);
    libyuv::ARGBToI420(picture.bytes.data(), static_cast<int>(picture.stride), whole->data[0], whole->linesize[0],
                       whole->data[1], whole->linesize[1], whole->data[2], whole->linesize[2], iw, ih);
    auto scaled = yuv_frame(w, h);
    libyuv::I420Scale(whole->data[0], whole->linesize[0], whole->data[1], whole->linesize[1], whole->data[2],
                      whole->linesize[2], iw, ih, scaled->data[0], scaled->linesize[0], scaled->data[1],
                      scaled->linesize[1], scaled->data[2], scaled->linesize[2], w, h, libyuv::kFilterBox);
    int differing = 0;
    for (int plane = 0; plane < 3; ++plane) {
      const int pw = plane == 0 ? w : w / 2, ph = plane == 0 ? h : h / 2;
      for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x)
          differing += frame->data[plane][y * frame->linesize[plane] + x] !=
                       scaled->data[plane][y * scaled->linesize[plane] + x];
    }
    EXPECT_EQ(differing, 0);
  }
}

}  // namespace
}  // namespace klavora::capture::x11
