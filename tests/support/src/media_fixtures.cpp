/*
 * Generates small media files for tests with FFmpeg: MP4 clips of flat or noisy grey with an
 * optional sine tone, and PNG or JPEG stills. A clip is encoded once into packet lists held in
 * memory, then muxed either once or again and again with shifted timestamps until the file reaches
 * a wanted size. The order of the muxer steps matters: streams are added first, then the file is
 * opened and the header written, and only then are packets rescaled, because the header may change
 * the stream time bases. Failures come back as a Result with FFmpeg's error text, and the smart
 * pointers release whatever was built so far.
 */
#include "klavora/testing/media_fixtures.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace klavora::testing {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kAudioRate = 48000;

struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct OutputFree {
  void operator()(AVFormatContext* f) const {
    // avformat_free_context does not close the file, so it is closed here on early returns. After
    // a normal finish pb is already null and this step is skipped.
    if (f->pb) avio_closep(&f->pb);
    avformat_free_context(f);
  }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputFree>;

std::string av_text(int rc) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(rc, buf, sizeof buf);
  return buf;
}

tl::unexpected<std::string> failure(const std::string& what, int rc) { return fail(what + ": " + av_text(rc)); }

// Drains every packet the encoder has ready into `out`, in the stream's time base.
Result<void> drain(AVCodecContext* enc, AVStream* st, std::vector<PacketPtr>& out, int64_t frame_duration) {
  for (;;) {
    PacketPtr pkt(av_packet_alloc());
    int rc = avcodec_receive_packet(enc, pkt.get());
    // Both codes are a normal end: EAGAIN means the encoder wants more input, EOF that it has been
    // flushed and emptied.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return ok();
    if (rc < 0) return failure("encode", rc);
    av_packet_rescale_ts(pkt.get(), enc->time_base, st->time_base);
    if (frame_duration > 0) pkt->duration = frame_duration;  // x264 leaves it 0: the last frame would be lost
    pkt->stream_index = st->index;
    out.push_back(std::move(pkt));
  }
}

// Uses dts because packets are interleaved in decoding order, which differs from display order
// once there are B-frames.
double seconds(const AVPacket* p, const AVStream* st) { return p->dts * av_q2d(st->time_base); }

}  // namespace

Result<void> write_video_fixture(const std::filesystem::path& path, const VideoFixture& spec) {
  if (spec.width <= 0 || spec.height <= 0 || spec.fps <= 0 || spec.frames <= 0) return fail("bad fixture size");
  if (spec.repeat_to_bytes > 0 && spec.frames % spec.fps != 0) return fail("repeated clips must be whole seconds");
  // An audio-only clip cannot be repeated either: the repeating branch below takes its clock from
  // the video stream, which is null in that case.
  if (!spec.with_video && (!spec.tone_hz || spec.repeat_to_bytes > 0)) return fail("an audio-only clip needs a tone");

  AVFormatContext* raw = nullptr;
  int rc = avformat_alloc_output_context2(&raw, nullptr, "mp4", path.c_str());
  if (rc < 0) return failure("output", rc);
  OutputPtr oc(raw);

  // Video encoder (made also for audio-only clips, to keep one code path; its stream is left out).
  const char* vname = spec.codec == FixtureCodec::h264 ? "libx264" : "libx265";
  const AVCodec* vcodec = avcodec_find_encoder_by_name(vname);
  if (!vcodec) return fail(std::string("encoder missing: ") + vname);
  CodecPtr venc(avcodec_alloc_context3(vcodec));
  venc->width = spec.width;
  venc->height = spec.height;
  venc->pix_fmt = AV_PIX_FMT_YUV420P;
  venc->time_base = AVRational{1, spec.fps};
  venc->framerate = AVRational{spec.fps, 1};
  // Keyframes are at most one second apart, which in the fragmented layout also bounds the length
  // of a fragment.
  venc->gop_size = spec.fps;
  venc->max_b_frames = spec.b_frames;
  venc->thread_count = 2;
  // MP4 keeps the codec's parameter sets in the file header, so the encoder must put them in
  // extradata. The flag has to be set before avcodec_open2.
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* vopts = nullptr;
  av_dict_set(&vopts, "preset", spec.noise > 0 ? "ultrafast" : "veryfast", 0);
  if (spec.codec == FixtureCodec::h264) {
    // A low quantizer keeps the noise from being smoothed away, so the packets stay large and a
    // size target is reached in fewer repeats.
    if (spec.noise > 0) av_dict_set(&vopts, "qp", "4", 0);
  } else {
    std::string params = "log-level=error:bframes=" + std::to_string(spec.b_frames) +
                         ":keyint=" + std::to_string(spec.fps) + ":min-keyint=" + std::to_string(spec.fps);
    av_dict_set(&vopts, "x265-params", params.c_str(), 0);
  }
  rc = avcodec_open2(venc.get(), vcodec, &vopts);
  av_dict_free(&vopts);
  if (rc < 0) return failure("open video encoder", rc);
  AVStream* vst = avformat_new_stream(oc.get(), nullptr);
  avcodec_parameters_from_context(vst->codecpar, venc.get());
  vst->time_base = venc->time_base;
  if (!spec.with_video) {
    // An audio-only file: the stream is replaced by the audio one below.
    avformat_free_context(oc.release());
    raw = nullptr;
    rc = avformat_alloc_output_context2(&raw, nullptr, "mp4", path.c_str());
    if (rc < 0) return failure("output", rc);
    oc.reset(raw);
    vst = nullptr;
  }
  // Left alone, the MP4 muxer tags HEVC as hev1, which Apple players do not accept; hvc1 is the
  // form they play.
  if (vst && spec.codec == FixtureCodec::hevc) vst->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
  if (vst && spec.rotation_degrees != 0) {
    // The rotation is metadata only: the pixels are not turned, and width and height stay as
    // given. It must be attached before the header is written.
    auto* m = reinterpret_cast<int32_t*>(av_stream_new_side_data(vst, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
    if (!m) return fail("display matrix");
    av_display_rotation_set(m, spec.rotation_degrees);
  }

  // Audio encoder.
  CodecPtr aenc;
  AVStream* ast = nullptr;
  if (spec.tone_hz) {
    const AVCodec* acodec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!acodec) return fail("aac encoder missing");
    aenc.reset(avcodec_alloc_context3(acodec));
    aenc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    aenc->sample_rate = kAudioRate;
    av_channel_layout_default(&aenc->ch_layout, 2);
    aenc->bit_rate = 128000;
    aenc->time_base = AVRational{1, kAudioRate};
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    rc = avcodec_open2(aenc.get(), acodec, nullptr);
    if (rc < 0) return failure("open audio encoder", rc);
    ast = avformat_new_stream(oc.get(), nullptr);
    avcodec_parameters_from_context(ast->codecpar, aenc.get());
    ast->time_base = aenc->time_base;
  }

  // The file is created only after the encoders have opened, so a missing or refused encoder
  // leaves no empty file behind.
  rc = avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (rc < 0) return failure("open " + path.string(), rc);
  AVDictionary* mopts = nullptr;
  // The fragmented layout writes an index without samples up front and starts a fragment at each
  // video keyframe. The other one moves the full index ahead of the media data while the trailer
  // is written.
  av_dict_set(&mopts, "movflags",
              spec.layout == FixtureLayout::fragmented ? "frag_keyframe+empty_moov+default_base_moof" : "+faststart",
              0);
  rc = avformat_write_header(oc.get(), &mopts);
  av_dict_free(&mopts);
  if (rc < 0) return failure("write header", rc);

  // Encode the clip once.
  std::vector<PacketPtr> vpk, apk;
  // Length of one frame in stream ticks, read after the header because the muxer may have replaced
  // the time base. With 30 fps and a stream base of 1/15360 it is 512.
  const int64_t vdur = vst ? av_rescale_q(1, venc->time_base, vst->time_base) : 0;
  // The seed depends only on the spec, so equal specs give the same noise. Luma 100 with 30 frames
  // seeds 791930.
  std::mt19937 rng(static_cast<unsigned>(spec.luma * 7919 + spec.frames));
  FramePtr frame(av_frame_alloc());
  frame->format = venc->pix_fmt;
  frame->width = spec.width;
  frame->height = spec.height;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return fail("frame buffer");
  for (int i = 0; vst && i < spec.frames; ++i) {
    // The encoder may still hold a reference to the previous picture; without this call the loop
    // would overwrite pixels that are waiting to be encoded.
    if (av_frame_make_writable(frame.get()) < 0) return fail("frame writable");
    for (int y = 0; y < spec.height; ++y) {
      uint8_t* row = frame->data[0] + y * frame->linesize[0];
      for (int x = 0; x < spec.width; ++x) {
        int v = spec.luma + i * spec.luma_step;
        // Noise 3 takes the remainder by 7 and subtracts 3, giving offsets from -3 to 3. The clamp
        // below keeps the sum inside a byte.
        if (spec.noise > 0) v += static_cast<int>(rng() % (2 * spec.noise + 1)) - spec.noise;
        row[x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
      }
    }
    // 128 is neutral chroma, so the picture is pure grey. The chroma planes are half size, rounded
    // up for odd dimensions.
    for (int p = 1; p <= 2; ++p)
      for (int y = 0; y < (spec.height + 1) / 2; ++y)
        std::fill_n(frame->data[p] + y * frame->linesize[p], (spec.width + 1) / 2, 128);
    frame->pts = i;
    rc = avcodec_send_frame(venc.get(), frame.get());
    if (rc < 0) return failure("send video frame", rc);
    if (auto r = drain(venc.get(), vst, vpk, vdur); !r) return r;
  }
  if (vst) {
    // A null frame flushes the encoder, which holds pictures back for reordering and lookahead;
    // without it the end of the clip would be missing.
    avcodec_send_frame(venc.get(), nullptr);
    if (auto r = drain(venc.get(), vst, vpk, vdur); !r) return r;
  }

  if (aenc) {
    // Gives the audio the length of the video: 45 frames at 30 fps make 72000 samples.
    const int64_t total = av_rescale(spec.frames, kAudioRate, spec.fps);
    FramePtr af(av_frame_alloc());
    for (int64_t done = 0; done < total;) {
      // The last frame may be short. With AAC's 1024 samples a frame, 72000 samples are 70 full
      // frames and one of 320.
      int n = static_cast<int>(std::min<int64_t>(aenc->frame_size, total - done));
      // Drops only this reference to the old buffer; the encoder may still be using it, so each
      // round allocates a new one.
      av_frame_unref(af.get());
      af->format = aenc->sample_fmt;
      af->sample_rate = kAudioRate;
      av_channel_layout_copy(&af->ch_layout, &aenc->ch_layout);
      af->nb_samples = n;
      if (av_frame_get_buffer(af.get(), 0) < 0) return fail("audio buffer");
      for (int s = 0; s < n; ++s) {
        // The phase comes from the sample's position in the whole clip, so the sine runs on across
        // frame borders without clicks.
        float v = static_cast<float>(0.4 * std::sin(2 * kPi * *spec.tone_hz * double(done + s) / kAudioRate));
        for (int c = 0; c < af->ch_layout.nb_channels; ++c) reinterpret_cast<float*>(af->data[c])[s] = v;
      }
      af->pts = done;
      rc = avcodec_send_frame(aenc.get(), af.get());
      if (rc < 0) return failure("send audio frame", rc);
      // Zero keeps the duration the audio encoder set itself.
      if (auto r = drain(aenc.get(), ast, apk, 0); !r) return r;
      done += n;
    }
    avcodec_send_frame(aenc.get(), nullptr);
    if (auto r = drain(aenc.get(), ast, apk, 0); !r) return r;
  }

  auto write = [&](const AVPacket* src, int64_t shift) -> Result<void> {
    // The muxer takes over the reference it is handed and blanks the packet. Writing a clone
    // leaves the stored one intact for the next repeat.
    PacketPtr p(av_packet_clone(src));
    if (!p) return fail("packet clone");
    if (p->pts != AV_NOPTS_VALUE) p->pts += shift;
    if (p->dts != AV_NOPTS_VALUE) p->dts += shift;
    int r = av_interleaved_write_frame(oc.get(), p.get());
    if (r < 0) return failure("write packet", r);
    return ok();
  };

  if (spec.repeat_to_bytes == 0) {
    size_t vi = 0, ai = 0;
    while (vi < vpk.size() || ai < apk.size()) {
      // Merges the two lists by decoding time, with video first on a tie. Once one list is used up
      // the rest comes from the other, and the size checks run before either index is used.
      bool take_video =
          ai >= apk.size() || (vi < vpk.size() && seconds(vpk[vi].get(), vst) <= seconds(apk[ai].get(), ast));
      auto r = take_video ? write(vpk[vi++].get(), 0) : write(apk[ai++].get(), 0);
      if (!r) return r;
    }
  } else {
    // Whole clips one after another; the audio is the clip's packets (without the encoder's priming)
    // cycled so that it keeps pace with the video.
    std::vector<const AVPacket*> cycle;
    for (auto& p : apk)
      if (p->pts >= 0) cycle.push_back(p.get());
    // Clip length in video ticks, the shift between repeats: 60 frames of 512 ticks are 30720, or
    // 2 seconds at 1/15360.
    const int64_t clip_v = vdur * spec.frames;
    int64_t audio_next = 0;  // in the audio stream's time base
    size_t ci = 0;
    // The size is tested between whole clips, so the last one may carry the file past the target.
    // The test on rep guarantees at least one clip.
    for (int rep = 0; avio_tell(oc->pb) < static_cast<int64_t>(spec.repeat_to_bytes) || rep == 0; ++rep) {
      const double clip_end = double(clip_v * (rep + 1)) * av_q2d(vst->time_base);
      for (auto& v : vpk) {
        const double vt = double(v->dts + clip_v * rep) * av_q2d(vst->time_base);
        // Sends the audio that is due up to this video packet, so both streams advance together
        // and the muxer has little to buffer.
        while (ast && !cycle.empty() && double(audio_next) * av_q2d(ast->time_base) <= vt &&
               double(audio_next) * av_q2d(ast->time_base) < clip_end) {
          // The counter runs on across repeats and the modulo wraps it. The shift moves the packet
          // to exactly audio_next: one with pts 2048 written at 96256 is shifted by 94208.
          const AVPacket* a = cycle[ci++ % cycle.size()];
          if (auto r = write(a, audio_next - a->pts); !r) return r;
          audio_next += a->duration;
        }
        if (auto r = write(v.get(), clip_v * rep); !r) return r;
      }
      // Fills the time between the clip's last video packet and its end. The final packet may
      // stick out a little; audio_next remembers that, so the next repeat starts later and no
      // drift builds up.
      while (ast && !cycle.empty() && double(audio_next) * av_q2d(ast->time_base) < clip_end) {
        const AVPacket* a = cycle[ci++ % cycle.size()];
        if (auto r = write(a, audio_next - a->pts); !r) return r;
        audio_next += a->duration;
      }
    }
  }
  // Flushes packets still queued for interleaving and completes the index, so it has to run while
  // the file is open.
  rc = av_write_trailer(oc.get());
  if (rc < 0) return failure("write trailer", rc);
  // Closing here rather than in the deleter lets a late write error be reported. It also nulls pb,
  // so the deleter does not close twice.
  rc = avio_closep(&oc->pb);
  if (rc < 0) return failure("close", rc);
  return ok();
}

// Draws a colour gradient with a black top-left corner, so that turning or mirroring the picture
// is visible. The orientation is written for JPEG only; the pixels are not turned to match it.
Result<void> write_still_fixture(const std::filesystem::path& path, StillFormat format, int width, int height,
                                 int exif_orientation) {
  const AVCodec* codec = avcodec_find_encoder(format == StillFormat::png ? AV_CODEC_ID_PNG : AV_CODEC_ID_MJPEG);
  if (!codec) return fail("image encoder missing");
  CodecPtr enc(avcodec_alloc_context3(codec));
  enc->width = width;
  enc->height = height;
  enc->time_base = AVRational{1, 1};
  // The JPEG format is full range with unreduced chroma, so colour edges are not blurred by
  // subsampling.
  enc->pix_fmt = format == StillFormat::png ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_YUVJ444P;
  if (format == StillFormat::jpeg) {
    enc->flags |= AV_CODEC_FLAG_QSCALE;
    enc->global_quality = 2 * FF_QP2LAMBDA;
  }
  int rc = avcodec_open2(enc.get(), codec, nullptr);
  if (rc < 0) return failure("open image encoder", rc);

  FramePtr rgb(av_frame_alloc());
  rgb->format = AV_PIX_FMT_RGB24;
  rgb->width = width;
  rgb->height = height;
  if (av_frame_get_buffer(rgb.get(), 0) < 0) return fail("frame buffer");
  for (int y = 0; y < height; ++y) {
    uint8_t* row = rgb->data[0] + y * rgb->linesize[0];
    for (int x = 0; x < width; ++x) {
      bool dark = x < width / 4 && y < height / 4;
      // Red rises from 64 at the left edge to 255 at the right, and green does the same downwards.
      // At width 101, x = 50 gives 64 + 95 = 159. The max avoids a division by zero for a picture
      // one pixel wide.
      row[3 * x] = dark ? 0 : static_cast<uint8_t>(64 + 191 * x / std::max(1, width - 1));
      row[3 * x + 1] = dark ? 0 : static_cast<uint8_t>(64 + 191 * y / std::max(1, height - 1));
      row[3 * x + 2] = dark ? 0 : 160;
    }
  }
  FramePtr frame;
  if (enc->pix_fmt == AV_PIX_FMT_RGB24) {
    frame = std::move(rgb);
  } else {
    frame.reset(av_frame_alloc());
    frame->format = enc->pix_fmt;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return fail("frame buffer");
    SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, enc->pix_fmt, SWS_BICUBIC, nullptr,
                                     nullptr, nullptr);
    if (!sws) return fail("scaler");
    sws_scale(sws, rgb->data, rgb->linesize, 0, height, frame->data, frame->linesize);
    sws_freeContext(sws);
  }
  frame->pts = 0;
  rc = avcodec_send_frame(enc.get(), frame.get());
  if (rc < 0) return failure("encode image", rc);
  // Tells the encoder that no more pictures follow, so it hands out the single packet even if it
  // was holding it back.
  avcodec_send_frame(enc.get(), nullptr);
  PacketPtr pkt(av_packet_alloc());
  rc = avcodec_receive_packet(enc.get(), pkt.get());
  if (rc < 0) return failure("encode image", rc);
  std::string bytes(reinterpret_cast<const char*>(pkt->data), pkt->size);
  // Orientation 1 is the upright default and means the same as no tag, so nothing is inserted for
  // it.
  if (format == StillFormat::jpeg && exif_orientation != 1 && bytes.size() > 2) {
    // APP1 "Exif" with a big-endian TIFF header and one IFD entry: Orientation (0x0112), SHORT, 1 value.
    const unsigned char app1[] = {0xFF, 0xE1,
                                  0x00, 0x22,
                                  'E',  'x',
                                  'i',  'f',
                                  0,    0,  // marker, length 34, id
                                  'M',  'M',
                                  0x00, 0x2A,
                                  0x00, 0x00,
                                  0x00, 0x08,  // TIFF header, IFD at 8
                                  0x00, 0x01,  // one entry
                                  0x01, 0x12,
                                  0x00, 0x03,
                                  0x00, 0x00,
                                  0x00, 0x01,  // tag, type, count
                                  0x00, static_cast<unsigned char>(exif_orientation),
                                  0x00, 0x00,  // value
                                  0x00, 0x00,
                                  0x00, 0x00};  // no next IFD
    // Offset 2 is just behind the two-byte start marker that opens a JPEG. The segment's length
    // field counts itself but not its marker: 2 + 6 + 8 + 2 + 12 + 4 = 34, so any change to the
    // array must update it.
    bytes.insert(2, reinterpret_cast<const char*>(app1), sizeof app1);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Tested after close, so a failure while flushing the last bytes is caught too.
  if (!out) return fail("write " + path.string());
  return ok();
}

}  // namespace klavora::testing
