#include "x11/segment_recorder_writer.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "klavora/base/files.h"
#include "klavora/base/log.h"
#include "x11/segment_recorder_audio.h"

namespace klavora::capture::x11 {
namespace {

std::string av_text(int rc) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(rc, buf, sizeof buf);
  return buf;
}

tl::unexpected<std::string> av_fail(const std::string& what, int rc) { return fail(what + ": " + av_text(rc)); }

// The H.264 encoder's settings, slowest first; the writer steps down them when the pictures come faster
// than it encodes. Every step keeps what the stream's parameter sets say (CABAC, 8x8 transforms,
// weighted prediction, one reference), so a step changes the encoder's effort, not the stream's format.
// H.264 is encoded on the encoder thread alone at first, with a short look-ahead (three pictures): at
// 1080p on two cores that holds about 80 MB fewer pictures in memory than x264's own choice of threads
// and look-ahead. Threads sharing each picture (slices) cost 5-10 % more work per picture than one
// thread, for the same or a larger file at the same or a lower quality (the slices' edges); threads taking pictures of
// their own held three more pictures in the hand-over (20 MB at 1080p) for no less work. One thread encodes a 1080p
// picture in about 15 ms on the bench machine, half a frame at 30 fps; the capture runs on the other core. Behind all
// the same (a busy machine, pictures that change whole), the first step brings in a second thread at the same setting,
// the next steps faster settings. (Five pictures of look-ahead held 12 MB more, for the same CPU and file size on
// screen pictures.)
struct H264Preset {
  const char* label;  // what the log says of the step
  const char* name;
  const char* params;
  int threads;  // at most
};
constexpr H264Preset kH264Presets[] = {
    {"veryfast", "veryfast", "bframes=0:rc-lookahead=3:sync-lookahead=0", 1},
    {"veryfast in slices", "veryfast", "bframes=0:sliced-threads=1:rc-lookahead=3:sync-lookahead=0", 2},
    {"superfast", "superfast", "bframes=0:sliced-threads=1:sync-lookahead=0:cabac=1:8x8dct=1:weightp=1", 2},
    {"ultrafast", "ultrafast", "bframes=0:sliced-threads=1:sync-lookahead=0:cabac=1:8x8dct=1:weightp=1", 2},
};

// Writers alive in this process (see SegmentWriter::alive).
std::atomic<std::size_t> g_writers_alive{0};
// Black pictures x264 encodes before the first picture, thrown away (see SegmentWriter::Impl::warm_up).
constexpr int kWarmUpPictures = 8;

}  // namespace

int usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

struct SegmentWriter::Impl {
  WriterConfig config;
  AVFormatContext* oc = nullptr;
  AVCodecContext* venc = nullptr;
  AVCodecContext* aenc = nullptr;
  AVStream* vst = nullptr;
  AVStream* ast = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* aframe = nullptr;
  std::vector<float> pending_left;
  std::vector<float> pending_right;
  std::int64_t audio_next_pts = 0;
  std::int64_t last_video_pts = -1;
  bool hevc = false;
  bool warmed = false;
  // The encoder's timestamps run this far ahead of the file's (its warm-up's pictures came first, from 0:
  // x264 takes timestamps before 0 for out of order).
  std::int64_t warm_up_shift = 0;
  bool key_next = false;   // the next picture starts the stream afresh (after the warm-up)
  std::size_t preset = 0;  // into kH264Presets
  bool file_created = false;
  bool header_written = false;
  bool finished = false;
  std::atomic<std::uint64_t> bytes{0};

  Impl() { g_writers_alive.fetch_add(1, std::memory_order_relaxed); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    g_writers_alive.fetch_sub(1, std::memory_order_relaxed);
    if (oc) {
      // Dropped without finishing: the fragments already written stay readable.
      if (oc->pb) avio_closep(&oc->pb);
      avformat_free_context(oc);
    }
    avcodec_free_context(&venc);
    avcodec_free_context(&aenc);
    av_packet_free(&packet);
    av_frame_free(&aframe);
    if (file_created && !header_written) {
      std::error_code ec;
      std::filesystem::remove(config.path, ec);  // our own empty file
    }
  }

  void count_bytes() {
    if (oc && oc->pb)
      bytes.store(static_cast<std::uint64_t>(std::max<std::int64_t>(0, avio_tell(oc->pb))), std::memory_order_relaxed);
  }

  // Sends everything the encoder has ready to the file.
  Result<void> drain(AVCodecContext* enc, AVStream* st, std::int64_t frame_duration) {
    for (;;) {
      int rc = avcodec_receive_packet(enc, packet);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
      if (rc < 0) return av_fail("encoding failed", rc);
      if (st == vst && warm_up_shift > 0) {
        if (packet->pts < warm_up_shift) {  // a warm-up picture's
          av_packet_unref(packet);
          continue;
        }
        packet->pts -= warm_up_shift;
        packet->dts -= warm_up_shift;
      }
      // x264 leaves the duration unset: without it the last picture's length would be lost.
      if (frame_duration > 0 && packet->duration <= 0) packet->duration = frame_duration;
      av_packet_rescale_ts(packet, enc->time_base, st->time_base);
      packet->stream_index = st->index;
      rc = av_interleaved_write_frame(oc, packet);
      av_packet_unref(packet);
      if (rc < 0) return av_fail("cannot write " + config.path.string(), rc);
      // A completed fragment goes to the file at once.
      avio_flush(oc->pb);
      if (oc->pb->error < 0) return av_fail("cannot write " + config.path.string(), oc->pb->error);
      count_bytes();
    }
  }

  // The video encoder at step `preset` of kH264Presets (HEVC has one step only).
  Result<AVCodecContext*> open_video(std::size_t preset_step) {
    const int fps = static_cast<int>(std::clamp<std::uint32_t>(config.frame_rate, 1, 60));
    const char* encoder_name = hevc ? "libx265" : "libx264";
    const AVCodec* vcodec = avcodec_find_encoder_by_name(encoder_name);
    if (!vcodec) return fail(std::string("video encoder missing: ") + encoder_name);
    AVCodecContext* enc = avcodec_alloc_context3(vcodec);
    if (!enc) return fail("out of memory");
    enc->width = static_cast<int>(config.width);
    enc->height = static_cast<int>(config.height);
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->time_base = AVRational{1, fps};
    enc->framerate = AVRational{fps, 1};
    enc->gop_size = fps;  // a keyframe, and so a fragment, every second
    enc->max_b_frames = 0;
    enc->color_range = AVCOL_RANGE_MPEG;
    enc->colorspace = AVCOL_SPC_SMPTE170M;  // the conversion's BT.601 matrix
    const int threads = std::min(usable_cpus(), 4);
    enc->thread_count = hevc ? threads : std::min(threads, kH264Presets[preset_step].threads);
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* vopts = nullptr;
    if (hevc) {
      av_dict_set(&vopts, "preset", "ultrafast", 0);
      std::string params = "log-level=error:bframes=0:keyint=" + std::to_string(fps) +
                           ":rc-lookahead=5:frame-threads=" + std::to_string(std::min(threads, 2)) +
                           ":pools=" + std::to_string(threads);
      av_dict_set(&vopts, "x265-params", params.c_str(), 0);
    } else {
      av_dict_set(&vopts, "preset", kH264Presets[preset_step].name, 0);
      av_dict_set(&vopts, "x264-params", kH264Presets[preset_step].params, 0);
    }
    int rc = avcodec_open2(enc, vcodec, &vopts);
    av_dict_free(&vopts);
    if (rc < 0) {
      avcodec_free_context(&enc);
      return av_fail(std::string("cannot open ") + encoder_name, rc);
    }
    return enc;
  }

  // x264 makes the memory of its pictures, and writes it a first time, while it encodes its first frames:
  // on a machine where that memory is slow to map (a virtual one), a recording's first second took
  // several times the usual work, the hand-over filled up, pictures were lost and the encoder stepped to a
  // faster setting for the rest of the recording. Black pictures encoded first have that done before the
  // clock runs; what they encode is thrown away (the encoder's timestamps run kWarmUpPictures ahead of the
  // file's), and the first picture of the recording starts the stream afresh, as a keyframe.
  Result<void> warm_up() {
    if (hevc || warmed) return {};
    warmed = true;
    warm_up_shift = kWarmUpPictures;
    AVFrame* black = av_frame_alloc();
    if (!black) return fail("out of memory");
    black->format = AV_PIX_FMT_YUV420P;
    black->width = venc->width;
    black->height = venc->height;
    Result<void> done;
    if (int rc = av_frame_get_buffer(black, 0); rc < 0) {
      done = av_fail("warm-up picture", rc);
    } else {
      std::memset(black->data[0], 16, static_cast<std::size_t>(black->linesize[0]) * black->height);
      for (int plane = 1; plane < 3; ++plane) {
        std::memset(black->data[plane], 128,
                    static_cast<std::size_t>(black->linesize[plane]) * ((black->height + 1) / 2));
      }
      for (int i = 0; i < kWarmUpPictures && done; ++i) {
        black->pts = i;
        if (int rc = avcodec_send_frame(venc, black); rc < 0) done = av_fail("video encoding failed", rc);
        else done = drain(venc, vst, 1);
      }
    }
    av_frame_free(&black);
    if (done) key_next = true;
    return done;
  }

  Result<void> encode_audio_frame(int samples) {
    av_frame_unref(aframe);
    aframe->format = AV_SAMPLE_FMT_FLTP;
    aframe->sample_rate = kAudioRate;
    av_channel_layout_default(&aframe->ch_layout, kAudioChannels);
    aframe->nb_samples = samples;
    if (int rc = av_frame_get_buffer(aframe, 0); rc < 0) return av_fail("audio buffer", rc);
    std::memcpy(aframe->data[0], pending_left.data(), sizeof(float) * static_cast<size_t>(samples));
    std::memcpy(aframe->data[1], pending_right.data(), sizeof(float) * static_cast<size_t>(samples));
    pending_left.erase(pending_left.begin(), pending_left.begin() + samples);
    pending_right.erase(pending_right.begin(), pending_right.begin() + samples);
    aframe->pts = audio_next_pts;
    audio_next_pts += samples;
    if (int rc = avcodec_send_frame(aenc, aframe); rc < 0) return av_fail("audio encoding failed", rc);
    return drain(aenc, ast, 0);
  }
};

SegmentWriter::SegmentWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SegmentWriter::~SegmentWriter() = default;

std::uint64_t SegmentWriter::bytes_written() const { return impl_->bytes.load(std::memory_order_relaxed); }

Result<std::unique_ptr<SegmentWriter>> SegmentWriter::open(const WriterConfig& config) {
  auto impl = std::make_unique<Impl>();
  impl->config = config;

  // The file is ours alone: created here, never taken over.
  if (auto created = files::create_exclusive(config.path, "", 0644); !created) {
    return fail(created.error());
  }
  impl->file_created = true;

  int rc = avformat_alloc_output_context2(&impl->oc, nullptr, "mp4", nullptr);
  if (rc < 0 || !impl->oc) return av_fail("mp4 writer unavailable", rc);
  impl->packet = av_packet_alloc();
  impl->aframe = av_frame_alloc();
  if (!impl->packet || !impl->aframe) return fail("out of memory");

  // HEVC takes several times the work of H.264: with fewer than four processors it falls behind the
  // screen and loses frames, so such a machine records H.264.
  bool hevc = config.codec == VideoCodec::hevc;
  if (hevc && usable_cpus() < kHevcMinCpus) {
    log::info("klavora_capture::x11", "too few processors for HEVC; recording H.264",
              {{"cpus", static_cast<std::uint64_t>(usable_cpus())}, {"path", config.path.string()}});
    hevc = false;
  }
  impl->hevc = hevc;
  auto venc = impl->open_video(0);
  if (!venc) return fail(venc.error());
  impl->venc = *venc;
  impl->vst = avformat_new_stream(impl->oc, nullptr);
  if (!impl->vst) return fail("out of memory");
  avcodec_parameters_from_context(impl->vst->codecpar, impl->venc);
  impl->vst->time_base = impl->venc->time_base;
  if (hevc) impl->vst->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');

  if (config.audio) {
    const AVCodec* acodec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!acodec) return fail("audio encoder missing: aac");
    AVCodecContext* aenc = impl->aenc = avcodec_alloc_context3(acodec);
    if (!aenc) return fail("out of memory");
    aenc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    aenc->sample_rate = kAudioRate;
    av_channel_layout_default(&aenc->ch_layout, kAudioChannels);
    aenc->bit_rate = 128000;
    aenc->time_base = AVRational{1, kAudioRate};
    if (impl->oc->oformat->flags & AVFMT_GLOBALHEADER) aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    rc = avcodec_open2(aenc, acodec, nullptr);
    if (rc < 0) return av_fail("cannot open the aac encoder", rc);
    impl->ast = avformat_new_stream(impl->oc, nullptr);
    if (!impl->ast) return fail("out of memory");
    avcodec_parameters_from_context(impl->ast->codecpar, aenc);
    impl->ast->time_base = aenc->time_base;
  }

  AVDictionary* io_opts = nullptr;
  av_dict_set(&io_opts, "protocol_whitelist", "file", 0);
  const std::string url = "file:" + config.path.string();
  rc = avio_open2(&impl->oc->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &io_opts);
  av_dict_free(&io_opts);
  if (rc < 0) return av_fail("cannot open " + config.path.string(), rc);
  AVDictionary* mux_opts = nullptr;
  av_dict_set(&mux_opts, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
  rc = avformat_write_header(impl->oc, &mux_opts);
  av_dict_free(&mux_opts);
  if (rc < 0) return av_fail("cannot write " + config.path.string(), rc);
  impl->header_written = true;
  avio_flush(impl->oc->pb);
  impl->count_bytes();
  return std::unique_ptr<SegmentWriter>(new SegmentWriter(std::move(impl)));
}

Result<void> SegmentWriter::warm_up() {
  Impl& w = *impl_;
  if (!w.venc || w.last_video_pts >= 0) return {};  // too late: the stream has begun
  return w.warm_up();
}

Result<void> SegmentWriter::write_video(AVFrame* frame) {
  Impl& w = *impl_;
  if (!w.venc) return fail("the video encoder could not be made again");  // after a failed step
  if (w.key_next) frame->pict_type = AV_PICTURE_TYPE_I;
  frame->pts += w.warm_up_shift;
  const int rc = avcodec_send_frame(w.venc, frame);
  frame->pts -= w.warm_up_shift;
  if (w.key_next) {
    frame->pict_type = AV_PICTURE_TYPE_NONE;
    w.key_next = false;
  }
  if (rc < 0) return av_fail("video encoding failed", rc);
  w.last_video_pts = frame->pts;
  return w.drain(w.venc, w.vst, 1);
}

Result<std::optional<std::string>> SegmentWriter::speed_up() {
  Impl& w = *impl_;
  if (w.hevc || w.finished || w.preset + 1 >= std::size(kH264Presets)) return std::optional<std::string>{};
  // What the slower encoder still holds goes to the file first, and the slower encoder is gone before the
  // faster one is made: the step comes when the queue is full, and two encoders' pictures at once would
  // be the recording's peak of memory. The next encoder starts with a keyframe.
  const std::vector<std::uint8_t> format(w.venc->extradata, w.venc->extradata + std::max(0, w.venc->extradata_size));
  avcodec_send_frame(w.venc, nullptr);
  if (auto r = w.drain(w.venc, w.vst, 1); !r) return fail(r.error());
  avcodec_free_context(&w.venc);
  w.warm_up_shift = 0;  // the next encoder starts at the file's own timestamps
  auto faster = w.open_video(w.preset + 1);
  const bool same_format = faster &&
                           static_cast<std::size_t>(std::max(0, (*faster)->extradata_size)) == format.size() &&
                           std::equal(format.begin(), format.end(), (*faster)->extradata);
  if (same_format) {
    w.venc = *faster;
    ++w.preset;
    return std::optional<std::string>{kH264Presets[w.preset].label};
  }
  // The file's header describes the first encoder's stream: one that differs (or none) cannot follow it,
  // so the recording goes on at the setting it had, and tries no other.
  if (faster) {
    avcodec_free_context(&*faster);
  } else {
    log::warn("klavora_capture::x11", "faster encoder setting unavailable", {{"error", faster.error()}});
  }
  auto same = w.open_video(w.preset);
  if (!same) return fail(same.error());
  w.venc = *same;
  w.preset = std::size(kH264Presets);
  return std::optional<std::string>{};
}

Result<void> SegmentWriter::write_audio(const std::vector<float>& left, const std::vector<float>& right) {
  Impl& w = *impl_;
  if (!w.aenc) return {};
  w.pending_left.insert(w.pending_left.end(), left.begin(), left.end());
  w.pending_right.insert(w.pending_right.end(), right.begin(), right.end());
  const int frame = w.aenc->frame_size > 0 ? w.aenc->frame_size : 1024;
  while (static_cast<int>(w.pending_left.size()) >= frame) {
    if (auto r = w.encode_audio_frame(frame); !r) return r;
  }
  return {};
}

Result<void> SegmentWriter::finish() {
  Impl& w = *impl_;
  if (w.finished) return {};
  w.finished = true;
  if (w.aenc) {
    if (!w.pending_left.empty()) {
      const int frame = w.aenc->frame_size > 0 ? w.aenc->frame_size : 1024;
      const bool small_last = (w.aenc->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
      int samples = static_cast<int>(w.pending_left.size());
      if (!small_last && samples < frame) {
        w.pending_left.resize(static_cast<size_t>(frame), 0.0f);
        w.pending_right.resize(static_cast<size_t>(frame), 0.0f);
        samples = frame;
      }
      if (auto r = w.encode_audio_frame(samples); !r) return r;
    }
    avcodec_send_frame(w.aenc, nullptr);
    if (auto r = w.drain(w.aenc, w.ast, 0); !r) return r;
  }
  if (!w.venc) return fail("the video encoder could not be made again");
  avcodec_send_frame(w.venc, nullptr);
  if (auto r = w.drain(w.venc, w.vst, 1); !r) return r;
  int rc = av_write_trailer(w.oc);
  if (rc < 0) return av_fail("cannot complete " + w.config.path.string(), rc);
  w.count_bytes();
  rc = avio_closep(&w.oc->pb);
  if (rc < 0) return av_fail("cannot complete " + w.config.path.string(), rc);
  int fd = ::open(w.config.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    int err = errno;
    if (fd >= 0) ::close(fd);
    return fail("cannot flush " + w.config.path.string() + ": " + std::strerror(err));
  }
  ::close(fd);
  return {};
}

std::int64_t SegmentWriter::video_end_samples() const {
  const Impl& w = *impl_;
  const std::int64_t fps = std::clamp<std::uint32_t>(w.config.frame_rate, 1, 60);
  return (w.last_video_pts + 1) * kAudioRate / fps;
}

std::size_t SegmentWriter::alive() { return g_writers_alive.load(std::memory_order_relaxed); }

}  // namespace klavora::capture::x11
