#include "x11/frame_converter.h"

extern "C" {
#include <libavutil/frame.h>
}
#include <libyuv.h>

namespace klavora::capture::x11 {

void FrameConverter::convert(const ImageView& image, AVFrame* out) {
  const int w = out->width, h = out->height;
  const int iw = static_cast<int>(image.width), ih = static_cast<int>(image.height);
  const int stride = static_cast<int>(image.stride);
  if (iw >= w && ih >= h && iw - w <= 1 && ih - h <= 1) {
    libyuv::ARGBToI420(image.data, stride, out->data[0], out->linesize[0], out->data[1], out->linesize[1], out->data[2],
                       out->linesize[2], w, h);
    return;
  }
  if (static_cast<std::int64_t>(w) * h < static_cast<std::int64_t>(iw) * ih) {
    // Smaller: scaling the picture first leaves the conversion the frame's pixels only.
    scaled_.resize(static_cast<std::size_t>(w) * h * 4);
    libyuv::ARGBScale(image.data, stride, iw, ih, scaled_.data(), w * 4, w, h, libyuv::kFilterBox);
    libyuv::ARGBToI420(scaled_.data(), w * 4, out->data[0], out->linesize[0], out->data[1], out->linesize[1],
                       out->data[2], out->linesize[2], w, h);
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
