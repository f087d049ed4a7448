#include "x11/frame_converter.h"

extern "C" {
#include <libavutil/frame.h>
}
#include <libyuv.h>

#include <algorithm>
#include <cstddef>

namespace klavora::capture::x11 {

bool FrameConverter::three_quarters(int iw, int ih, int w, int h) {
  // Sizes in whole groups of eight rows and columns: each band's colour planes then scale by 3/4 too.
  return iw % 8 == 0 && ih % 8 == 0 && w * 4 == iw * 3 && h * 4 == ih * 3;
}

void FrameConverter::convert(const ImageView& image, AVFrame* out) {
  const int w = out->width, h = out->height;
  const int iw = static_cast<int>(image.width), ih = static_cast<int>(image.height);
  const int stride = static_cast<int>(image.stride);
  if (iw >= w && ih >= h && iw - w <= 1 && ih - h <= 1) {
    libyuv::ARGBToI420(image.data, stride, out->data[0], out->linesize[0], out->data[1], out->linesize[1], out->data[2],
                       out->linesize[2], w, h);
    return;
  }
  if (three_quarters(iw, ih, w, h)) {
    // Three quarters each way (a 2560x1440 screen into 1080p): libyuv scales converted planes by exactly
    // 3/4 in its own fast path, where scaling the four channels first takes twice the time. Every four
    // rows of a plane give three on their own, so a band of kSourceRows rows is converted and scaled at a
    // time: the same pixels as converting and scaling the whole picture, without a picture-sized buffer.
    const int icw = iw / 2;
    y_.resize(static_cast<std::size_t>(iw) * kSourceRows);
    u_.resize(static_cast<std::size_t>(icw) * kSourceRows / 2);
    v_.resize(static_cast<std::size_t>(icw) * kSourceRows / 2);
    for (int top = 0; top < ih; top += kSourceRows) {
      const int rows = std::min(kSourceRows, ih - top);
      const int out_top = top / 4 * 3;
      libyuv::ARGBToI420(image.data + static_cast<std::ptrdiff_t>(top) * stride, stride, y_.data(), iw, u_.data(), icw,
                         v_.data(), icw, iw, rows);
      libyuv::I420Scale(y_.data(), iw, u_.data(), icw, v_.data(), icw, iw, rows,
                        out->data[0] + static_cast<std::ptrdiff_t>(out_top) * out->linesize[0], out->linesize[0],
                        out->data[1] + static_cast<std::ptrdiff_t>(out_top / 2) * out->linesize[1], out->linesize[1],
                        out->data[2] + static_cast<std::ptrdiff_t>(out_top / 2) * out->linesize[2], out->linesize[2], w,
                        rows / 4 * 3, libyuv::kFilterBox);
    }
    return;
  }
  if (static_cast<std::int64_t>(w) * h < static_cast<std::int64_t>(iw) * ih) {
    // Smaller: scaling the picture first leaves the conversion the frame's pixels only. A band of
    // kBandRows rows at a time (the same pixels as the whole frame at once: each band is the frame's clip
    // of the same scaling), so the scaled picture never takes a frame of its own in memory.
    const int band_bytes = w * 4;
    band_.resize(static_cast<std::size_t>(band_bytes) * kBandRows);
    for (int top = 0; top < h; top += kBandRows) {
      const int rows = std::min(kBandRows, h - top);
      // The scaling writes the clip at its place in a frame-sized picture: that picture's start, as seen
      // from the band.
      std::uint8_t* frame_start = band_.data() - static_cast<std::ptrdiff_t>(top) * band_bytes;
      libyuv::ARGBScaleClip(image.data, stride, iw, ih, frame_start, band_bytes, w, h, 0, top, w, rows,
                            libyuv::kFilterBox);
      libyuv::ARGBToI420(band_.data(), band_bytes, out->data[0] + static_cast<std::ptrdiff_t>(top) * out->linesize[0],
                         out->linesize[0], out->data[1] + static_cast<std::ptrdiff_t>(top / 2) * out->linesize[1],
                         out->linesize[1], out->data[2] + static_cast<std::ptrdiff_t>(top / 2) * out->linesize[2],
                         out->linesize[2], w, rows);
    }
    return;
  }
  // Larger (a window that grew smaller than its frame): three planes to enlarge instead of four channels.
  const int cw = (iw + 1) / 2, ch = (ih + 1) / 2;
  y_.resize(static_cast<std::size_t>(iw) * ih);
  u_.resize(static_cast<std::size_t>(cw) * ch);
  v_.resize(static_cast<std::size_t>(cw) * ch);
  libyuv::ARGBToI420(image.data, stride, y_.data(), iw, u_.data(), cw, v_.data(), cw, iw, ih);
  libyuv::I420Scale(y_.data(), iw, u_.data(), cw, v_.data(), cw, iw, ih, out->data[0], out->linesize[0], out->data[1],
                    out->linesize[1], out->data[2], out->linesize[2], w, h, libyuv::kFilterBilinear);
}

}  // namespace klavora::capture::x11
