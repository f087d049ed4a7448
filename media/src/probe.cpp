#include "klavora/media/probe.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "av_handles.h"
#include "mp4_boxes.h"
#include "open_media.h"

extern "C" {
#include <libavutil/display.h>
}

namespace klavora::media {

namespace {

// Reads every packet of the audio and video streams: a fragmented file's length is only known from
// its fragments (its movie header says 0, and an interrupted one has no index at the end).
std::optional<double> scanned_duration(AVFormatContext* fmt) {
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    auto type = fmt->streams[i]->codecpar->codec_type;
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) fmt->streams[i]->discard = AVDISCARD_ALL;
  }
  double start = std::numeric_limits<double>::infinity();
  double end = -std::numeric_limits<double>::infinity();
  auto pkt = av::make_packet();
  for (;;) {
    int rc = av_read_frame(fmt, pkt.get());
    if (rc < 0) break;  // end of file, or a cut-short last fragment: what was read counts
    const AVStream* st = fmt->streams[pkt->stream_index];
    const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    if (ts != AV_NOPTS_VALUE && !(pkt->flags & AV_PKT_FLAG_DISCARD)) {
      const double tb = av_q2d(st->time_base);
      start = std::min(start, ts * tb);
      end = std::max(end, (ts + std::max<int64_t>(pkt->duration, 0)) * tb);
    }
    av_packet_unref(pkt.get());
  }
  if (!(end > start)) return std::nullopt;
  return end - start;
}

}  // namespace

std::optional<double> duration_seconds(const std::filesystem::path& path) {
  auto in = open_mp4(path);
  if (!in) return std::nullopt;
  if (is_fragmented(path)) return scanned_duration(in->get());
  if ((*in)->duration == AV_NOPTS_VALUE || (*in)->duration <= 0) return scanned_duration(in->get());
  return static_cast<double>((*in)->duration) / AV_TIME_BASE;
}

std::optional<PixelSize> displayed_size(const std::filesystem::path& path) {
  auto in = open_mp4(path);
  if (!in) return std::nullopt;
  int v = first_stream(in->get(), AVMEDIA_TYPE_VIDEO);
  if (v < 0) return std::nullopt;
  const AVStream* st = (*in)->streams[v];
  const double w = st->codecpar->width, h = st->codecpar->height;
  double a = 1, b = 0, c = 0, d = 1;
  size_t size = 0;
  if (auto* m = reinterpret_cast<const int32_t*>(av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size));
      m && size >= 9 * sizeof(int32_t)) {
    a = m[0] / 65536.0;
    b = m[1] / 65536.0;
    c = m[3] / 65536.0;
    d = m[4] / 65536.0;
  }
  // The picture's rectangle through the transform: x' = a x + c y, y' = b x + d y.
  const double xs[4] = {0, a * w, c * h, a * w + c * h};
  const double ys[4] = {0, b * w, d * h, b * w + d * h};
  const double out_w = *std::max_element(xs, xs + 4) - *std::min_element(xs, xs + 4);
  const double out_h = *std::max_element(ys, ys + 4) - *std::min_element(ys, ys + 4);
  if (!std::isfinite(out_w) || !std::isfinite(out_h) || out_w >= INT32_MAX || out_h >= INT32_MAX) return std::nullopt;
  PixelSize s{static_cast<int>(std::lround(out_w)), static_cast<int>(std::lround(out_h))};
  if (s.width <= 0 || s.height <= 0) return std::nullopt;
  return s;
}

}  // namespace klavora::media
