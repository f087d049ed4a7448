/*
 * Reduces a decoded frame to a small upright JPEG held in memory. The frame is first scaled to
 * packed RGB while still in its stored orientation, then mirrored and rotated, then converted to
 * full-range YUV and encoded as a single MJPEG frame. Scaling comes first so that the per-pixel
 * turn runs on the small picture. The two orientation functions reduce a display matrix or an EXIF
 * value to the same mirror-then-rotate form that the turning step applies.
 */
#include "picture.h"

#include <algorithm>
#include <cmath>
#include <vector>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
}

namespace klavora::media {
namespace {

// FFmpeg's MJPEG encoder takes a quantiser, not a quality: qscale 5 gives what libjpeg calls
// quality 83, the nearest step to the 0.82 wanted.
constexpr int kJpegQscale = 5;

struct Rgb {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> px;  // packed RGB24, no padding
};

// The YUVJ formats mean full range by definition, whatever color_range says; for other formats the
// frame's own tag decides, and an unspecified range counts as limited.
bool full_range(const AVFrame* f) {
  switch (f->format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P: return true;
    default: return f->color_range == AVCOL_RANGE_JPEG;
  }
}

// The YUV-to-RGB coefficients of the frame's colour space (BT.601 when it says nothing).
const int* coefficients(const AVFrame* f) {
  // The cast works because swscale numbers its colour spaces like AVCOL_SPC, for example 1 for
  // BT.709 and 9 for BT.2020.
  int space = f->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : static_cast<int>(f->colorspace);
  return sws_getCoefficients(space);
}

Result<Rgb> scale_to_rgb(const AVFrame* frame, int width, int height) {
  av::Sws sws(sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), width, height,
                             AV_PIX_FMT_RGB24, SWS_AREA | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
  if (!sws) return fail("cannot convert the picture");
  // Video is mostly limited range, JPEG full range: say which, or the picture comes out washed or dark.
  sws_setColorspaceDetails(sws.get(), coefficients(frame), full_range(frame) ? 1 : 0,
                           sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
  // The size is computed in size_t so that large dimensions do not overflow int. Rows are exactly
  // width * 3 bytes, which turn and encode_jpeg rely on.
  Rgb out{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
  uint8_t* dst[4] = {out.px.data(), nullptr, nullptr, nullptr};
  int stride[4] = {width * 3, 0, 0, 0};
  if (sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, dst, stride) <= 0)
    return fail("cannot convert the picture");
  return out;
}

// Walks the source pixels and computes where each one lands. With a 3x2 input and one quarter turn
// the output is 2x3, and the top-left pixel (0,0) goes to dx = 2-1-0 = 1, dy = 0, the top-right
// corner.
Rgb turn(const Rgb& in, Orientation o) {
  if (o.quarter_turns == 0 && !o.mirror) return in;
  const bool swap = o.quarter_turns % 2 == 1;
  Rgb out{swap ? in.height : in.width, swap ? in.width : in.height, {}};
  out.px.resize(in.px.size());
  for (int y = 0; y < in.height; ++y) {
    for (int x = 0; x < in.width; ++x) {
      // The mirror is applied to x before the rotation uses it; the other order would give a
      // different picture for odd quarter turns.
      int sx = o.mirror ? in.width - 1 - x : x;  // mirrored picture coordinates
      int sy = y;
      int dx = sx, dy = sy;
      switch (o.quarter_turns) {
        case 1:
          dx = in.height - 1 - sy;
          dy = sx;
          break;  // clockwise
        case 2:
          dx = in.width - 1 - sx;
          dy = in.height - 1 - sy;
          break;
        case 3:
          dx = sy;
          dy = in.width - 1 - sx;
          break;
        default: break;
      }
      const uint8_t* s = &in.px[(static_cast<size_t>(y) * in.width + x) * 3];
      uint8_t* d = &out.px[(static_cast<size_t>(dy) * out.width + dx) * 3];
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    }
  }
  return out;
}

Result<std::string> encode_jpeg(const Rgb& rgb) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (!codec) return fail("no JPEG encoder");
  av::Codec enc(avcodec_alloc_context3(codec));
  if (!enc) return fail("no JPEG encoder");
  enc->width = rgb.width;
  enc->height = rgb.height;
  enc->pix_fmt = AV_PIX_FMT_YUV420P;
  enc->color_range = AVCOL_RANGE_JPEG;  // JPEG's own full range
  enc->time_base = AVRational{1, 25};
  enc->flags |= AV_CODEC_FLAG_QSCALE;
  // With the QSCALE flag the encoder takes a fixed quantiser in lambda units, hence the factor;
  // the frame carries the same value below.
  enc->global_quality = kJpegQscale * FF_QP2LAMBDA;
  int rc = avcodec_open2(enc.get(), codec, nullptr);
  if (rc < 0) return fail(av::error_text(rc));

  auto frame = av::make_frame();
  frame->format = enc->pix_fmt;
  frame->width = rgb.width;
  frame->height = rgb.height;
  frame->quality = enc->global_quality;
  if ((rc = av_frame_get_buffer(frame.get(), 0)) < 0) return fail(av::error_text(rc));
  av::Sws sws(sws_getContext(rgb.width, rgb.height, AV_PIX_FMT_RGB24, rgb.width, rgb.height, AV_PIX_FMT_YUV420P,
                             SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
  if (!sws) return fail("cannot convert the picture");
  // Both sides are full range here, so levels are not squeezed to 16..235 on the way into the
  // JPEG.
  sws_setColorspaceDetails(sws.get(), sws_getCoefficients(SWS_CS_DEFAULT), 1, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                           1 << 16, 1 << 16);
  const uint8_t* src[4] = {rgb.px.data(), nullptr, nullptr, nullptr};
  int stride[4] = {rgb.width * 3, 0, 0, 0};
  sws_scale(sws.get(), src, stride, 0, rgb.height, frame->data, frame->linesize);
  frame->pts = 0;
  if ((rc = avcodec_send_frame(enc.get(), frame.get())) < 0) return fail(av::error_text(rc));
  // A null frame starts draining, so the one packet comes out below even if the encoder would
  // otherwise wait for more input.
  avcodec_send_frame(enc.get(), nullptr);
  auto pkt = av::make_packet();
  if ((rc = avcodec_receive_packet(enc.get(), pkt.get())) < 0) return fail(av::error_text(rc));
  return std::string(reinterpret_cast<const char*>(pkt->data), static_cast<size_t>(pkt->size));
}

}  // namespace

Orientation orientation_from_display_matrix(const int32_t* matrix) {
  if (!matrix) return {};
  double ccw = av_display_rotation_get(matrix);
  // A matrix that cannot be read as a rotation gives NaN, and the picture is left as stored.
  if (std::isnan(ccw)) return {};
  long turns = std::lround(-ccw / 90.0);  // players turn the picture clockwise by -angle
  // The remainder of a negative number is negative in C++, so 4 is added: 90 degrees
  // counterclockwise gives -1, then 3 clockwise turns.
  return Orientation{static_cast<int>(((turns % 4) + 4) % 4), false};
}

// Values 5 and 7 are the two diagonal flips, expressed as a mirror followed by three turns or one.
Orientation orientation_from_exif(int value) {
  switch (value) {
    case 2: return {0, true};
    case 3: return {2, false};
    case 4: return {2, true};
    case 5: return {3, true};
    case 6: return {1, false};
    case 7: return {1, true};
    case 8: return {3, false};
    default: return {};
  }
}

Result<std::string> thumbnail_jpeg(const AVFrame* frame, Orientation orientation, int max_edge) {
  if (!frame || frame->width <= 0 || frame->height <= 0) return fail("empty picture");
  const bool swap = orientation.quarter_turns % 2 == 1;
  const int shown_w = swap ? frame->height : frame->width;
  const int shown_h = swap ? frame->width : frame->height;
  // Capped at 1 so small pictures keep their size. A 1920x1080 frame with one quarter turn is
  // shown as 1080x1920; with max_edge 480 the scale is 0.25 and the result 270x480.
  const double scale = std::min(1.0, double(max_edge) / double(std::max(shown_w, shown_h)));
  // At least one pixel, since a very long, thin picture could round to 0.
  const int w = std::max(1, static_cast<int>(std::lround(shown_w * scale)));
  const int h = std::max(1, static_cast<int>(std::lround(shown_h * scale)));
  // Width and height are swapped back for the unturned picture: the example is scaled to 480x270,
  // then turned into 270x480.
  auto rgb = scale_to_rgb(frame, swap ? h : w, swap ? w : h);
  if (!rgb) return fail(rgb.error());
  return encode_jpeg(turn(*rgb, orientation));
}

}  // namespace klavora::media
