#pragma once
// Turning one decoded picture into a thumbnail: orientation, fitting, JPEG encoding.
#include <string>

#include "av_handles.h"
#include "klavora/base/result.h"

namespace klavora::media {

// How a stored picture must be turned to be shown upright: mirrored left-right first (EXIF only),
// then rotated clockwise by `quarter_turns` (0..3).
struct Orientation {
  int quarter_turns = 0;
  bool mirror = false;
};

// From a track's display matrix (the rotation FFmpeg's players apply), rounded to quarter turns.
Orientation orientation_from_display_matrix(const int32_t* matrix);
// From an EXIF orientation value 1..8 (others: upright).
Orientation orientation_from_exif(int value);

// The JPEG bytes of `frame`, turned upright and scaled to fit a square of `max_edge` pixels
// (never enlarged), at quality 0.82.
Result<std::string> thumbnail_jpeg(const AVFrame* frame, Orientation orientation, int max_edge);

}  // namespace klavora::media
