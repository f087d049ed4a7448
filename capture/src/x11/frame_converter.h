#pragma once
// Turns a grabbed BGRX picture into a yuv420p frame of the frame's size (libyuv, BT.601 limited range). A
// picture at most one pixel larger than the frame (the even rounding of frame sizes) is cut and converted
// in one pass; a larger one is scaled first, in its own colours, and the smaller result converted (band
// by band), except at three quarters each way, where bands are converted first and their planes scaled;
// a smaller one is converted at its own size and scaled up. The buffers that takes are kept from frame to
// frame: one converter per recording segment, used by one thread.
#include <cstdint>
#include <vector>

#include "image.h"

struct AVFrame;

namespace klavora::capture::x11 {

class FrameConverter {
 public:
  // `out` has its planes, size and line sizes set (yuv420p).
  void convert(const ImageView& image, AVFrame* out);

 private:
  // Rows of the frame scaled at a time, before conversion (even: the colour planes have a row for two).
  static constexpr int kBandRows = 16;
  // Rows of the picture converted at a time before scaling by three quarters (whole groups of eight).
  static constexpr int kSourceRows = 32;
  static bool three_quarters(int iw, int ih, int w, int h);
  std::vector<std::uint8_t> band_;  // a band of the picture at the frame's size, before conversion
  // The picture converted at its own size, before scaling (a band of it for three quarters)
  std::vector<std::uint8_t> y_, u_, v_;
};

}  // namespace klavora::capture::x11
