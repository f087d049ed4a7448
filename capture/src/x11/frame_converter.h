#pragma once
// Turns a grabbed BGRX picture into a yuv420p frame of the frame's size (libyuv, BT.601 limited range). A
// picture at most one pixel larger than the frame (the even rounding of frame sizes) is cut and converted
// in one pass; a larger one is scaled first, in its own colours, and the smaller result converted (band
// by band); a smaller one is converted at its own size and scaled up. The buffers that takes are kept from frame to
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
  std::vector<std::uint8_t> band_;       // a band of the picture at the frame's size, before conversion
  std::vector<std::uint8_t> y_, u_, v_;  // the picture converted at its own size, before scaling up
};

}  // namespace klavora::capture::x11
