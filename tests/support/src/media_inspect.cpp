/*
 * Reads media files back with FFmpeg so tests can check what they contain: stream properties,
 * decoded brightness per frame, mono audio samples, still pictures and the box order of an MP4.
 * The decoding functions share one path, which opens the file, picks the best stream, opens a
 * decoder and passes each frame to a callback. Tone and level measurements then work on the
 * decoded samples alone, without the file. Error counting for video and audio goes through
 * FFmpeg's process-wide log callback, so those two decoders must not run at the same time.
 */
#include "klavora/testing/media_inspect.h"

#include <atomic>
#include <cmath>
#include <fstream>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace klavora::testing {
namespace {

struct InputClose {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputClose>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

constexpr double kPi = 3.14159265358979323846;

std::string av_text(int rc) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(rc, buf, sizeof buf);
  return buf;
}

// Error messages FFmpeg logs while a test decodes count as decoding errors.
std::atomic<int> g_logged_errors{0};
void count_errors(void* avcl, int level, const char* fmt, va_list vl) {
  // FFmpeg gives more severe levels smaller numbers, so this also counts fatal and panic messages.
  // Warnings are printed but not counted.
  if (level <= AV_LOG_ERROR) g_logged_errors.fetch_add(1);
  if (level <= AV_LOG_WARNING) av_log_default_callback(avcl, level, fmt, vl);
}
// Counts for as long as it lives, then restores the default callback. Two living at once would
// disturb each other: the second resets the shared count, and the first to go removes the callback
// for both.
struct ErrorCounter {
  ErrorCounter() {
    g_logged_errors = 0;
    av_log_set_callback(count_errors);
  }
  ~ErrorCounter() { av_log_set_callback(av_log_default_callback); }
  int count() const { return g_logged_errors.load(); }
};

Result<InputPtr> open(const std::filesystem::path& path) {
  AVFormatContext* raw = nullptr;
  int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (rc < 0) return fail("open " + path.string() + ": " + av_text(rc));
  // Ownership starts only here, because a failed avformat_open_input has already freed the
  // context.
  InputPtr in(raw);
  rc = avformat_find_stream_info(in.get(), nullptr);
  if (rc < 0) return fail("stream info: " + av_text(rc));
  return in;
}

int find(AVFormatContext* f, AVMediaType t) { return av_find_best_stream(f, t, -1, -1, nullptr, 0); }

Result<CodecPtr> decoder(AVStream* st) {
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) return fail("no decoder");
  CodecPtr c(avcodec_alloc_context3(codec));
  avcodec_parameters_to_context(c.get(), st->codecpar);
  // Gives the decoder the unit of the packet timestamps, which it needs to correct them when it
  // trims priming samples from audio.
  c->pkt_timebase = st->time_base;
  c->thread_count = 1;
  int rc = avcodec_open2(c.get(), codec, nullptr);
  if (rc < 0) return fail("open decoder: " + av_text(rc));
  return c;
}

// Feeds every packet of stream `index` to `dec` and hands each frame to `take`; counts errors.
template <class Take>
int decode_all(AVFormatContext* f, int index, AVCodecContext* dec, Take take) {
  int errors = 0;
  PacketPtr pkt(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  auto drain = [&] {
    for (;;) {
      int rc = avcodec_receive_frame(dec, frame.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
      if (rc < 0) {
        ++errors;
        return;
      }
      // A damaged frame is counted but still handed on, so the caller's frame count and times stay
      // complete.
      if (frame->decode_error_flags) ++errors;
      take(frame.get());
      av_frame_unref(frame.get());
    }
  };
  while (av_read_frame(f, pkt.get()) >= 0) {
    if (pkt->stream_index == index) {
      // A rejected packet adds an error and the loop goes on. Draining after each packet makes
      // room in the decoder for the next one.
      if (avcodec_send_packet(dec, pkt.get()) < 0) ++errors;
      drain();
    }
    av_packet_unref(pkt.get());
  }
  // A null packet makes the decoder release the frames it holds back for reordering; otherwise the
  // last ones would be missing.
  avcodec_send_packet(dec, nullptr);
  drain();
  return errors;
}

// Returns the share of the signal's energy that lies at hz, using the Goertzel recurrence. A pure
// sine of amplitude A has energy A²n/2 and power (An/2)², so the quotient is 1 whatever its
// loudness. n must be above zero, which tone_share ensures.
double goertzel_share(const float* x, size_t n, double hz, int rate) {
  const double w = 2 * kPi * hz / rate;
  const double coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0, energy = 0;
  for (size_t i = 0; i < n; ++i) {
    double s0 = x[i] + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
    energy += double(x[i]) * x[i];
  }
  // The limit is a mean square of 1e-6, an RMS of 0.001. It also keeps the division below away
  // from zero.
  if (energy < 1e-6 * n) return 0;  // silence
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return power / (energy * n / 2.0);
}

}  // namespace

// The pointer leads into this object's own list, so it is valid only while the MediaInfo lives and
// its streams are unchanged. Null means there is no such stream.
const StreamInfo* MediaInfo::first(const std::string& type) const {
  for (const auto& s : streams)
    if (s.type == type) return &s;
  return nullptr;
}

Result<MediaInfo> inspect_media(const std::filesystem::path& path) {
  auto in = open(path);
  if (!in) return fail(in.error());
  AVFormatContext* f = in->get();
  MediaInfo info;
  info.format = f->iformat->name;
  // FFmpeg counts in microseconds here, so 2500000 becomes 2.5. An unknown duration is negative
  // and is reported as 0.
  info.duration_s = f->duration > 0 ? double(f->duration) / AV_TIME_BASE : 0;
  for (unsigned i = 0; i < f->nb_streams; ++i) {
    const AVStream* st = f->streams[i];
    StreamInfo s;
    s.type =
        av_get_media_type_string(st->codecpar->codec_type) ? av_get_media_type_string(st->codecpar->codec_type) : "";
    s.codec = avcodec_get_name(st->codecpar->codec_id);
    char tag[AV_FOURCC_MAX_STRING_SIZE] = {0};
    av_fourcc_make_string(tag, st->codecpar->codec_tag);
    s.tag = tag;
    s.width = st->codecpar->width;
    s.height = st->codecpar->height;
    s.sample_rate = st->codecpar->sample_rate;
    s.channels = st->codecpar->ch_layout.nb_channels;
    size_t size = 0;
    if (auto* m = reinterpret_cast<const int32_t*>(av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size)))
      s.rotation_degrees = av_display_rotation_get(m);
    info.streams.push_back(s);
  }
  PacketPtr pkt(av_packet_alloc());
  while (av_read_frame(f, pkt.get()) >= 0) {
    // The packet's index fits this list because the loop above added one entry per stream in the
    // same order. Reading to the end counts real packets instead of relying on header fields.
    info.streams[pkt->stream_index].packets++;
    av_packet_unref(pkt.get());
  }
  return info;
}

Result<DecodedVideo> decode_video(const std::filesystem::path& path) {
  // Created before the file is opened, so errors logged while probing count as well.
  ErrorCounter counter;
  auto in = open(path);
  if (!in) return fail(in.error());
  int v = find(in->get(), AVMEDIA_TYPE_VIDEO);
  if (v < 0) return fail("no video");
  AVStream* st = (*in)->streams[v];
  auto dec = decoder(st);
  if (!dec) return fail(dec.error());
  DecodedVideo out;
  const double tb = av_q2d(st->time_base);
  int errors = decode_all(in->get(), v, dec->get(), [&](AVFrame* fr) {
    out.width = fr->width;
    out.height = fr->height;
    out.times_s.push_back(fr->best_effort_timestamp * tb);
    double sum = 0;
    // Averages the first plane, one byte per pixel, which is brightness for 8-bit planar YUV. Rows
    // are linesize apart, since they may be padded beyond the width.
    for (int y = 0; y < fr->height; ++y)
      for (int x = 0; x < fr->width; ++x) sum += fr->data[0][y * fr->linesize[0] + x];
    out.luma.push_back(sum / (double(fr->width) * fr->height));
  });
  // One fault can be counted both by the decoder's return code and by the log, so the sum tells
  // clean from damaged but is not a number of bad frames.
  out.errors = errors + counter.count();
  return out;
}

Result<DecodedAudio> decode_audio(const std::filesystem::path& path) {
  ErrorCounter counter;
  auto in = open(path);
  if (!in) return fail(in.error());
  int a = find(in->get(), AVMEDIA_TYPE_AUDIO);
  if (a < 0) return fail("no audio");
  AVStream* st = (*in)->streams[a];
  auto dec = decoder(st);
  if (!dec) return fail(dec.error());
  DecodedAudio out;
  out.sample_rate = st->codecpar->sample_rate;
  bool first = true;
  const double tb = av_q2d(st->time_base);
  int errors = decode_all(in->get(), a, dec->get(), [&](AVFrame* fr) {
    if (first) {
      out.start_s = fr->best_effort_timestamp != AV_NOPTS_VALUE ? fr->best_effort_timestamp * tb : 0;
      first = false;
    }
    if (fr->best_effort_timestamp != AV_NOPTS_VALUE) {
      // The index at which this frame should start according to its timestamp, compared with the
      // samples held so far. A difference of one sample is taken as rounding.
      const auto at =
          static_cast<long long>(std::llround((fr->best_effort_timestamp * tb - out.start_s) * out.sample_rate));
      const auto have = static_cast<long long>(out.samples.size());
      if (at > have + 1 || at < have - 1) ++out.timestamp_jumps;
      // Fills a gap with silence so that index and time stay aligned: with 47000 samples held and
      // a frame due at 48000, 1000 zeros are added and one jump is counted. An overlap is counted,
      // but nothing is cut.
      if (at > have) out.samples.resize(static_cast<size_t>(at), 0.0f);
    }
    const int ch = fr->ch_layout.nb_channels;
    for (int i = 0; i < fr->nb_samples; ++i) {
      double sum = 0;
      for (int c = 0; c < ch; ++c) {
        // Planar formats hold one plane per channel, the others interleave all channels in the
        // first. 16-bit values are scaled to the range -1 to 1, and the channels are averaged to
        // mono below.
        if (fr->format == AV_SAMPLE_FMT_FLTP) sum += reinterpret_cast<const float*>(fr->extended_data[c])[i];
        else if (fr->format == AV_SAMPLE_FMT_FLT)
          sum += reinterpret_cast<const float*>(fr->extended_data[0])[i * ch + c];
        else if (fr->format == AV_SAMPLE_FMT_S16P)
          sum += reinterpret_cast<const int16_t*>(fr->extended_data[c])[i] / 32768.0;
        else if (fr->format == AV_SAMPLE_FMT_S16)
          sum += reinterpret_cast<const int16_t*>(fr->extended_data[0])[i * ch + c] / 32768.0;
      }
      out.samples.push_back(static_cast<float>(sum / std::max(1, ch)));
    }
  });
  out.errors = errors + counter.count();
  return out;
}

double tone_share(const DecodedAudio& a, double hz, double from_s, double to_s) {
  if (a.sample_rate <= 0) return 0;
  // Times are on the file's clock, so the start of the audio is subtracted first. With a start of
  // 0.5 s at 48000 Hz, 1.0 to 1.5 s becomes samples 24000 to 48000. The range is cut to the
  // samples present, and an empty one yields 0.
  auto i0 = static_cast<long>(std::max(0.0, (from_s - a.start_s) * a.sample_rate));
  auto i1 = static_cast<long>(std::min<double>(a.samples.size(), (to_s - a.start_s) * a.sample_rate));
  if (i1 <= i0) return 0;
  return goertzel_share(a.samples.data() + i0, static_cast<size_t>(i1 - i0), hz, a.sample_rate);
}

double rms_level(const DecodedAudio& a, double from_s, double to_s) {
  if (a.sample_rate <= 0) return 0;
  auto i0 = static_cast<long>(std::max(0.0, (from_s - a.start_s) * a.sample_rate));
  auto i1 = static_cast<long>(std::min<double>(a.samples.size(), (to_s - a.start_s) * a.sample_rate));
  if (i1 <= i0) return 0;
  double sum = 0;
  for (long i = i0; i < i1; ++i) sum += double(a.samples[i]) * a.samples[i];
  // A steady sine of amplitude 0.4 gives about 0.283.
  return std::sqrt(sum / double(i1 - i0));
}

std::optional<double> tone_start(const DecodedAudio& a, double hz, double from_s, double to_s) {
  // Only whole windows inside the decoded audio count.
  from_s = std::max(from_s, a.start_s);
  to_s = std::min(to_s, a.end_s());
  // Slides a 10 ms window forward by 1 ms. If a tone fills only part of a window and the rest is
  // silent, its share equals the filled part, so 0.5 is passed when the tone's start reaches the
  // middle. That is why the middle, t + 0.005, is returned. The RMS test rejects faint traces that
  // happen to match the frequency.
  for (double t = from_s; t + 0.010 <= to_s; t += 0.001)
    if (tone_share(a, hz, t, t + 0.010) > 0.5 && rms_level(a, t, t + 0.010) > 0.05) return t + 0.005;
  return std::nullopt;
}

std::optional<double> tone_end(const DecodedAudio& a, double hz, double from_s, double to_s) {
  from_s = std::max(from_s, a.start_s);
  to_s = std::min(to_s, a.end_s());
  // The same search from the back: the last window more than half filled by the tone has its
  // middle near the tone's end.
  for (double t = to_s - 0.010; t >= from_s; t -= 0.001)
    if (tone_share(a, hz, t, t + 0.010) > 0.5 && rms_level(a, t, t + 0.010) > 0.05) return t + 0.005;
  return std::nullopt;
}

// Lists the four-letter types of the outermost MP4 boxes in file order by hopping from header to
// header, without reading their contents. A faststart file shows moov before mdat.
std::vector<std::string> top_level_boxes(const std::filesystem::path& path) {
  std::vector<std::string> out;
  std::ifstream in(path, std::ios::binary);
  in.seekg(0, std::ios::end);
  const uint64_t end = static_cast<uint64_t>(in.tellg());
  uint64_t pos = 0;
  while (pos + 8 <= end) {
    unsigned char h[16];
    in.seekg(static_cast<std::streamoff>(pos));
    // If the file could not be opened, end is a huge value from the failed tellg, but this read
    // fails too and the list stays empty.
    if (!in.read(reinterpret_cast<char*>(h), 8)) break;
    // The size is big-endian and includes the header: bytes 00 00 00 20 mean the next box starts
    // 32 bytes on.
    uint64_t size = (uint64_t(h[0]) << 24) | (uint64_t(h[1]) << 16) | (uint64_t(h[2]) << 8) | h[3];
    out.emplace_back(reinterpret_cast<char*>(h + 4), 4);
    // Size 1 announces a 64-bit size in the next eight bytes, used for very large boxes. Size 0
    // means the box runs to the end of the file, so nothing can follow it.
    if (size == 1) {
      if (!in.read(reinterpret_cast<char*>(h + 8), 8)) break;
      size = 0;
      for (int i = 8; i < 16; ++i) size = (size << 8) | h[i];
    } else if (size == 0) {
      break;
    }
    // A size smaller than its own header is invalid, and a zero from the 64-bit field would keep
    // pos in place forever.
    if (size < 8) break;
    pos += size;
  }
  return out;
}

namespace {
Result<FramePtr> decode_still(const std::filesystem::path& path) {
  auto in = open(path);
  if (!in) return fail(in.error());
  int v = find(in->get(), AVMEDIA_TYPE_VIDEO);
  if (v < 0) return fail("no picture");
  auto dec = decoder((*in)->streams[v]);
  if (!dec) return fail(dec.error());
  FramePtr out;
  decode_all(in->get(), v, dec->get(), [&](AVFrame* fr) {
    // Keeps the first picture only. The clone holds its own reference, because decode_all releases
    // the frame once the callback returns.
    if (!out) out.reset(av_frame_clone(fr));
  });
  if (!out) return fail("no picture decoded");
  return out;
}
}  // namespace

Result<StillInfo> inspect_still(const std::filesystem::path& path) {
  auto f = decode_still(path);
  if (!f) return fail(f.error());
  return StillInfo{(*f)->width, (*f)->height};
}

// The corners are fractions of the picture, from 0 to 1, and the result is the mean grey value of
// that area, 0 to 255.
Result<double> still_luma(const std::filesystem::path& path, double x0, double y0, double x1, double y1) {
  auto f = decode_still(path);
  if (!f) return fail(f.error());
  AVFrame* fr = f->get();
  // Brightness through a conversion to 8-bit grey, whatever the stored format.
  SwsContext* sws = sws_getContext(fr->width, fr->height, static_cast<AVPixelFormat>(fr->format), fr->width, fr->height,
                                   AV_PIX_FMT_GRAY8, SWS_POINT, nullptr, nullptr, nullptr);
  if (!sws) return fail("scaler");
  std::vector<uint8_t> grey(static_cast<size_t>(fr->width) * fr->height);
  uint8_t* dst[4] = {grey.data(), nullptr, nullptr, nullptr};
  int stride[4] = {fr->width, 0, 0, 0};
  sws_scale(sws, fr->data, fr->linesize, 0, fr->height, dst, stride);
  sws_freeContext(sws);
  // Width 100 with x0 0.25 and x1 0.5 covers columns 25 to 49. The max keeps at least one column
  // and row for very small areas; an area starting at the far edge holds no pixels and gives 0.
  const int xa = int(x0 * fr->width), xb = std::max(xa + 1, int(x1 * fr->width));
  const int ya = int(y0 * fr->height), yb = std::max(ya + 1, int(y1 * fr->height));
  double sum = 0;
  long n = 0;
  for (int y = ya; y < yb && y < fr->height; ++y)
    for (int x = xa; x < xb && x < fr->width; ++x, ++n) sum += grey[static_cast<size_t>(y) * fr->width + x];
  return n ? sum / n : 0.0;
}

}  // namespace klavora::testing
