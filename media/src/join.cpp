#include "klavora/media/join.h"

#include <chrono>
#include <cstring>
#include <deque>
#include <optional>

#include "av_handles.h"
#include "klavora/base/log.h"
#include "log_target.h"
#include "mp4_boxes.h"
#include "open_media.h"
#include "silence.h"

extern "C" {
#include <libavutil/display.h>
}

namespace klavora::media {
namespace {

namespace fs = std::filesystem;

tl::unexpected<JoinError> join_fail(std::string text) { return tl::unexpected<JoinError>(JoinError{std::move(text)}); }

// What the joiner learns about one segment before writing.
struct Segment {
  std::string path;
  av::Input input;
  int video = -1;
  int audio = -1;
  AVStream* video_stream() const { return input->streams[video]; }
  AVStream* audio_stream() const { return audio >= 0 ? input->streams[audio] : nullptr; }
};

bool same_bytes(const uint8_t* a, int an, const uint8_t* b, int bn) {
  return an == bn && (an == 0 || std::memcmp(a, b, static_cast<size_t>(an)) == 0);
}

bool same_video_format(const AVCodecParameters* a, const AVCodecParameters* b) {
  return a->codec_id == b->codec_id && a->width == b->width && a->height == b->height && a->format == b->format &&
         same_bytes(a->extradata, a->extradata_size, b->extradata, b->extradata_size);
}

bool same_audio_format(const AVCodecParameters* a, const AVCodecParameters* b) {
  return a->codec_id == b->codec_id && a->sample_rate == b->sample_rate &&
         a->ch_layout.nb_channels == b->ch_layout.nb_channels && a->profile == b->profile;
}

// Length of one frame in `tb`: from the stream's frame rate, else 1/30 s.
int64_t nominal_frame_duration(const AVStream* st) {
  AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = AVRational{30, 1};
  int64_t d = av_rescale_q(1, av_inv_q(rate), st->time_base);
  return d > 0 ? d : 1;
}

// Removes the temporary file on every path but success.
struct TempFile {
  fs::path path;
  bool keep = false;
  ~TempFile() {
    if (!keep && !path.empty()) {
      std::error_code ec;
      fs::remove(path, ec);
    }
  }
};

class Writer {
 public:
  Writer(AVFormatContext* out, const fs::path& output) : out_(out), output_(output) {}

  Result<void, JoinError> add_streams(const Segment& first_video, const Segment* first_audio) {
    const AVCodecParameters* vpar = first_video.video_stream()->codecpar;
    if (vpar->codec_id == AV_CODEC_ID_NONE) return join_fail("could not create the video track");
    if (avformat_query_codec(out_->oformat, vpar->codec_id, FF_COMPLIANCE_NORMAL) != 1)
      return join_fail("passthrough export unavailable");
    vout_ = avformat_new_stream(out_, nullptr);
    if (!vout_ || avcodec_parameters_copy(vout_->codecpar, vpar) < 0)
      return join_fail("could not create the video track");
    // Keep the segment's sample entry tag ("hvc1" for HEVC) when MPEG-4 knows it for this codec.
    vout_->codecpar->codec_tag = 0;
    unsigned int tag = 0;
    if (vpar->codec_tag && av_codec_get_tag2(out_->oformat->codec_tag, vpar->codec_id, &tag) &&
        av_codec_get_id(out_->oformat->codec_tag, vpar->codec_tag) == vpar->codec_id)
      vout_->codecpar->codec_tag = vpar->codec_tag;
    vout_->time_base = first_video.video_stream()->time_base;
    // The first segment's orientation.
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(first_video.video_stream(), AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (matrix && size >= 9 * sizeof(int32_t)) {
      uint8_t* copy = av_stream_new_side_data(vout_, AV_PKT_DATA_DISPLAYMATRIX, size);
      if (!copy) return join_fail(write_error(AVERROR(ENOMEM)));
      std::memcpy(copy, matrix, size);
    }
    if (first_audio) {
      const AVCodecParameters* apar = first_audio->audio_stream()->codecpar;
      if (avformat_query_codec(out_->oformat, apar->codec_id, FF_COMPLIANCE_NORMAL) != 1)
        return join_fail("passthrough export unavailable");
      aout_ = avformat_new_stream(out_, nullptr);
      if (!aout_ || avcodec_parameters_copy(aout_->codecpar, apar) < 0) return join_fail(write_error(AVERROR(ENOMEM)));
      aout_->codecpar->codec_tag = 0;
      sample_rate_ = apar->sample_rate;
      aout_->time_base = AVRational{1, sample_rate_};
      frame_samples_ = apar->frame_size > 0 ? apar->frame_size : 1024;
    }
    return {};
  }

  Result<void, JoinError> write_header() {
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "movflags", "+faststart", 0);
    int rc = avformat_write_header(out_, &opts);
    av_dict_free(&opts);
    if (rc < 0) return join_fail(write_error(rc));
    return {};
  }

  // Appends the segment's readable pictures; `whole` turns false when some of them could not be taken.
  Result<void, JoinError> append(Segment& seg, bool first_segment, bool& whole) {
    AVStream* vin = seg.video_stream();
    AVStream* ain = seg.audio_stream();
    const AVRational vtb = vin->time_base;
    const int64_t default_duration = nominal_frame_duration(vin);
    const int64_t seg_start = video_offset_;  // in the output's video time base
    const int64_t seg_start_samples = to_samples(seg_start, vout_->time_base);
    int64_t origin = AV_NOPTS_VALUE;  // first video timestamp, segment time base
    int64_t video_end = 0;            // end of the video so far, from `origin`
    bool any_video = false;
    std::deque<av::Packet> held_audio;  // audio not yet known to lie inside the segment's video

    auto audio_rel = [&](const AVPacket* p) {  // start of an audio packet from the video origin, samples
      return av_rescale_q(p->pts, ain->time_base, AVRational{1, sample_rate_}) -
             av_rescale_q(origin, vtb, AVRational{1, sample_rate_});
    };
    auto release_audio = [&](bool segment_done) -> Result<void, JoinError> {
      const int64_t end_samples = av_rescale_q(video_end, vtb, AVRational{1, sample_rate_});
      while (!held_audio.empty() && origin != AV_NOPTS_VALUE) {
        const AVPacket* p = held_audio.front().get();
        const int64_t rel = audio_rel(p);
        if (rel >= end_samples) {
          if (!segment_done) break;
          held_audio.pop_front();  // audio past the end of the segment's video is cut
          continue;
        }
        auto r = place_audio(held_audio.front().get(), seg_start_samples + rel, first_segment);
        if (!r) return r;
        held_audio.pop_front();
      }
      return {};
    };

    auto pkt = av::make_packet();
    bool stopped = false;
    bool skipped_picture = false;
    for (;;) {
      int rc = av_read_frame(seg.input.get(), pkt.get());
      if (rc == AVERROR_EOF) break;
      if (rc == AVERROR_INVALIDDATA) {
        // An interrupted recording's last fragment can be cut short, and damaged data stops the reading:
        // keep what was readable.
        stopped = true;
        log::warn(kLogTarget, "segment ends early", {{"path", seg.path}, {"error", av::error_text(rc)}});
        break;
      }
      if (rc < 0) return join_fail("cannot read " + seg.path + ": " + av::error_text(rc));
      if (pkt->flags & AV_PKT_FLAG_CORRUPT || pkt->size <= 0) {
        if (pkt->stream_index == seg.video) skipped_picture = true;
        av_packet_unref(pkt.get());
        continue;
      }
      if (pkt->stream_index == seg.video) {
        if (pkt->pts == AV_NOPTS_VALUE) pkt->pts = pkt->dts;
        if (pkt->dts == AV_NOPTS_VALUE) pkt->dts = pkt->pts;
        if (pkt->pts == AV_NOPTS_VALUE) {
          av_packet_unref(pkt.get());
          continue;
        }
        if (origin == AV_NOPTS_VALUE) origin = pkt->pts;
        if (pkt->duration <= 0) pkt->duration = default_duration;  // x264 leaves it 0 in some writers
        video_end = std::max(video_end, pkt->pts - origin + pkt->duration);
        any_video = true;
        auto r = write_video(pkt.get(), vtb, origin, seg_start);
        if (!r) return r;
        if (ain) {
          if (auto a = release_audio(false); !a) return a;
        } else if (aout_) {
          if (auto s = fill_silence(seg_start_samples + av_rescale_q(video_end, vtb, AVRational{1, sample_rate_})); !s)
            return s;
        }
      } else if (ain && aout_ && pkt->stream_index == seg.audio && pkt->pts != AV_NOPTS_VALUE) {
        held_audio.push_back(av::Packet(av_packet_clone(pkt.get())));
        if (!held_audio.back()) return join_fail(write_error(AVERROR(ENOMEM)));
        if (auto a = release_audio(false); !a) return a;
      }
      av_packet_unref(pkt.get());
    }
    if (!any_video) return join_fail("segment has no video frames: " + seg.path);
    // Pictures of the file that are not in the output: damaged ones left out, or a damaged header that
    // ended the reading (the demuxer answers the end of the file there) with whole data after it. A
    // file that merely ends inside its last box lost only what was never written whole.
    const BoxLayout layout = box_layout(seg.path);
    if (layout.damaged || ((stopped || skipped_picture) && !layout.cut_short)) whole = false;
    if (ain && aout_) {
      if (auto a = release_audio(true); !a) return a;
    }
    const int64_t seg_end = seg_start + av_rescale_q(video_end, vtb, vout_->time_base);
    if (aout_) {
      if (auto s = fill_silence(to_samples(seg_end, vout_->time_base)); !s) return s;
    }
    video_offset_ = seg_end;
    return {};
  }

  Result<void, JoinError> finish() {
    int rc = av_write_trailer(out_);
    if (rc < 0) return join_fail(write_error(rc));
    return {};
  }

  std::string write_error(int rc) const { return "cannot write " + output_.string() + ": " + av::error_text(rc); }

 private:
  int64_t to_samples(int64_t t, AVRational tb) const { return av_rescale_q(t, tb, AVRational{1, sample_rate_}); }

  Result<void, JoinError> write_video(AVPacket* pkt, AVRational tb, int64_t origin, int64_t seg_start) {
    const AVRational otb = vout_->time_base;
    int64_t pts = seg_start + av_rescale_q(pkt->pts - origin, tb, otb);
    int64_t dts = seg_start + av_rescale_q(pkt->dts - origin, tb, otb);
    if (last_video_dts_ != AV_NOPTS_VALUE && dts <= last_video_dts_) dts = last_video_dts_ + 1;
    if (pts < dts) pts = dts;
    last_video_dts_ = dts;
    pkt->pts = pts;
    pkt->dts = dts;
    pkt->duration = av_rescale_q(pkt->duration, tb, otb);
    pkt->stream_index = vout_->index;
    pkt->pos = -1;
    int rc = av_interleaved_write_frame(out_, pkt);
    if (rc < 0) return join_fail(write_error(rc));
    return {};
  }

  // Places one audio packet that belongs at `target` (samples on the output's timeline). The audio
  // track is kept continuous: each packet follows the previous one exactly; a packet more than half a
  // frame early overlaps the audio already written and is dropped; a gap of half a frame or more is
  // filled with silence first. So audio never drifts from the video by more than half a frame.
  Result<void, JoinError> place_audio(const AVPacket* src, int64_t target, bool first_segment) {
    const bool priming = src->flags & AV_PKT_FLAG_DISCARD;
    if (priming) {
      // Encoder priming: kept only at the very start of the file (where the index marks it to be
      // skipped); elsewhere it would shift the audio by a frame at every joint.
      if (!(first_segment && !audio_started_ && target < 0)) return {};
      audio_cursor_ = target;
    } else {
      if (auto s = fill_silence(target); !s) return s;
      if (target - audio_cursor_ <= -frame_samples_ / 2) return {};
    }
    av::Packet p(av_packet_clone(src));
    if (!p) return join_fail(write_error(AVERROR(ENOMEM)));
    return write_audio(p.get());
  }

  Result<void, JoinError> fill_silence(int64_t until) {
    while (until - audio_cursor_ >= frame_samples_ / 2 && frame_samples_ > 0) {
      if (!silence_) {
        auto made = make_silent_packet(aout_->codecpar);
        if (!made) return join_fail("cannot write " + output_.string() + ": " + made.error());
        silence_ = std::move(*made);
      }
      av::Packet p(av_packet_clone(silence_->packet.get()));
      if (!p) return join_fail(write_error(AVERROR(ENOMEM)));
      if (auto r = write_audio(p.get()); !r) return r;
    }
    return {};
  }

  Result<void, JoinError> write_audio(AVPacket* p) {
    const AVRational stb{1, sample_rate_};
    p->pts = p->dts = av_rescale_q(audio_cursor_, stb, aout_->time_base);
    p->duration = av_rescale_q(frame_samples_, stb, aout_->time_base);
    p->stream_index = aout_->index;
    p->pos = -1;
    audio_cursor_ += frame_samples_;
    audio_started_ = true;
    int rc = av_interleaved_write_frame(out_, p);
    if (rc < 0) return join_fail(write_error(rc));
    return {};
  }

  AVFormatContext* out_;
  fs::path output_;
  AVStream* vout_ = nullptr;
  AVStream* aout_ = nullptr;
  int sample_rate_ = 48000;
  int frame_samples_ = 1024;
  int64_t video_offset_ = 0;  // output video time base
  int64_t last_video_dts_ = AV_NOPTS_VALUE;
  int64_t audio_cursor_ = 0;  // samples
  bool audio_started_ = false;
  std::optional<SilentPacket> silence_;  // made when a gap first needs it
};

}  // namespace

Result<JoinReport, JoinError> join(const std::vector<std::string>& paths, const fs::path& output) {
  if (paths.empty()) return join_fail("no segments");
  const auto started = std::chrono::steady_clock::now();

  std::vector<Segment> segments;
  segments.reserve(paths.size());
  for (const auto& path : paths) {
    auto in = open_mp4(path);
    if (!in) return join_fail("cannot read " + path + ": " + in.error());
    Segment seg{path, std::move(*in)};
    seg.video = first_stream(seg.input.get(), AVMEDIA_TYPE_VIDEO);
    if (seg.video < 0) return join_fail("segment has no video track: " + path);
    seg.audio = first_stream(seg.input.get(), AVMEDIA_TYPE_AUDIO);
    if (!segments.empty() &&
        !same_video_format(segments.front().video_stream()->codecpar, seg.video_stream()->codecpar))
      return join_fail("segment video format differs from the first: " + path);
    segments.push_back(std::move(seg));
  }
  const Segment* first_audio = nullptr;
  for (const auto& seg : segments) {
    if (seg.audio < 0) continue;
    if (!first_audio) first_audio = &seg;
    else if (!same_audio_format(first_audio->audio_stream()->codecpar, seg.audio_stream()->codecpar))
      return join_fail("segment audio format differs from the first: " + seg.path);
  }

  auto temp_path = make_temp_beside(output);
  if (!temp_path) return join_fail("cannot write " + output.string() + ": " + temp_path.error());
  TempFile temp{*temp_path};
  auto out = open_output(temp.path, "mp4");
  if (!out) return join_fail("cannot write " + output.string() + ": " + out.error());

  Writer writer(out->get(), output);
  if (auto r = writer.add_streams(segments.front(), first_audio); !r) return tl::unexpected(r.error());
  if (auto r = writer.write_header(); !r) return tl::unexpected(r.error());
  JoinReport report;
  for (size_t i = 0; i < segments.size(); ++i) {
    bool whole = true;
    if (auto r = writer.append(segments[i], i == 0, whole); !r) return tl::unexpected(r.error());
    if (!whole) report.partly_joined.push_back(i);
  }
  if (auto r = writer.finish(); !r) return tl::unexpected(r.error());
  if (auto c = close_output(*out); !c) return join_fail("cannot write " + output.string() + ": " + c.error());
  out->reset();
  if (auto s = sync_file(temp.path); !s) return join_fail("cannot write " + output.string() + ": " + s.error());
  std::error_code ec;
  fs::rename(temp.path, output, ec);
  if (ec) return join_fail("cannot write " + output.string() + ": " + ec.message());
  temp.keep = true;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  log::debug(kLogTarget, "segments joined", {{"segments", segments.size()}, {"ms", static_cast<int64_t>(ms.count())}});
  return report;
}

}  // namespace klavora::media
