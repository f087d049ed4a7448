/*
 * Makes a small audio-only copy of a recording by running its first audio stream through a
 * decoder, a resampler, a sample FIFO and an AAC encoder into an M4A writer. extract_audio opens
 * and checks the input, then has AudioCopy convert into a temporary file, which is flushed and
 * renamed to the final name once complete. AudioCopy's open must succeed before run, and run is
 * for one use, since it drains the stages and closes the output.
 */
#include "klavora/media/audio_track.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "av_handles.h"
#include "klavora/base/log.h"
#include "log_target.h"
#include "open_media.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace klavora::media {
namespace {

namespace fs = std::filesystem;

struct FifoFree {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

// Borrows the input and the decoder, which must outlive it, and owns the output, encoder,
// resampler and FIFO.
class AudioCopy {
 public:
  AudioCopy(AVFormatContext* in, int stream, AVCodecContext* dec) : in_(in), stream_(stream), dec_(dec) {}

  // Sets up the encoder and the output; false: the audio file cannot be written.
  bool open(const fs::path& temp) {
    auto out = open_output(temp, "ipod");
    if (!out) return false;
    out_ = std::move(*out);
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) return false;
    enc_.reset(avcodec_alloc_context3(codec));
    if (!enc_) return false;
    enc_->sample_rate = kAudioCopyRate;
    av_channel_layout_default(&enc_->ch_layout, 1);
    enc_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    enc_->bit_rate = kAudioCopyBitRate;
    enc_->time_base = AVRational{1, kAudioCopyRate};
    // Must be set before avcodec_open2: the MP4 family keeps the AAC configuration in the file
    // header instead of in the packets, so the encoder has to produce it up front.
    if (out_->oformat->flags & AVFMT_GLOBALHEADER) enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(enc_.get(), codec, nullptr) < 0) return false;
    st_ = avformat_new_stream(out_.get(), nullptr);
    if (!st_ || avcodec_parameters_from_context(st_->codecpar, enc_.get()) < 0) return false;
    st_->time_base = enc_->time_base;

    AVChannelLayout in_layout;
    if (dec_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || dec_->ch_layout.nb_channels <= 0)
      av_channel_layout_default(&in_layout, dec_->ch_layout.nb_channels > 0 ? dec_->ch_layout.nb_channels : 2);
    else av_channel_layout_copy(&in_layout, &dec_->ch_layout);
    SwrContext* swr = nullptr;
    int rc = swr_alloc_set_opts2(&swr, &enc_->ch_layout, enc_->sample_fmt, enc_->sample_rate, &in_layout,
                                 dec_->sample_fmt, dec_->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in_layout);
    swr_.reset(swr);
    if (rc < 0 || swr_init(swr_.get()) < 0) return false;
    fifo_.reset(av_audio_fifo_alloc(enc_->sample_fmt, 1, enc_->frame_size));
    if (!fifo_) return false;
    return avformat_write_header(out_.get(), nullptr) >= 0;
  }

  enum class Outcome { ok, read_failed, write_failed };

  Outcome run() {
    auto pkt = av::make_packet();
    auto frame = av::make_frame();
    for (;;) {
      int rc = av_read_frame(in_, pkt.get());
      // A recording kept from an interrupted session can end in a cut-short fragment: what was
      // readable is copied.
      if (rc == AVERROR_EOF || rc == AVERROR_INVALIDDATA) break;
      if (rc < 0) return Outcome::read_failed;
      if (pkt->stream_index == stream_) {
        // A packet the decoder refuses is skipped; the copy goes on.
        if (avcodec_send_packet(dec_, pkt.get()) >= 0 && !drain_decoder(frame.get())) return Outcome::write_failed;
      }
      av_packet_unref(pkt.get());
    }
    // Flush in pipeline order: decoder, resampler, FIFO, encoder, then the trailer. A stage may
    // still hold samples that the next one needs, so swapping steps would cut the end of the
    // sound.
    avcodec_send_packet(dec_, nullptr);
    if (!drain_decoder(frame.get())) return Outcome::write_failed;
    if (!convert(nullptr) || !encode_fifo(true)) return Outcome::write_failed;
    if (!send_to_encoder(nullptr)) return Outcome::write_failed;
    if (av_write_trailer(out_.get()) < 0) return Outcome::write_failed;
    if (!close_output(out_)) return Outcome::write_failed;
    return Outcome::ok;
  }

 private:
  bool drain_decoder(AVFrame* frame) {
    // Any non-zero result ends the loop, whether the decoder wants more input, is finished or hit
    // an error, so false means that converting or encoding failed.
    while (avcodec_receive_frame(dec_, frame) == 0) {
      bool ok = convert(frame);
      av_frame_unref(frame);
      if (!ok || !encode_fifo(false)) return false;
    }
    return true;
  }

  // Resamples `frame` (null: what the resampler still holds) into the FIFO.
  bool convert(const AVFrame* frame) {
    const int in_samples = frame ? frame->nb_samples : 0;
    // An upper bound that counts samples already held in the resampler. For 1024 samples at 48 kHz
    // the output is about 341 at 16 kHz, so roughly three decoded frames fill one encoder frame of
    // 1024.
    const int max_out = swr_get_out_samples(swr_.get(), in_samples);
    if (max_out < 0) return false;
    if (max_out == 0) return true;
    uint8_t* buf = nullptr;
    if (av_samples_alloc(&buf, nullptr, 1, max_out, enc_->sample_fmt, 0) < 0) return false;
    int got = swr_convert(swr_.get(), &buf, max_out,
                          frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr, in_samples);
    bool ok = got >= 0 && (got == 0 || av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(&buf), got) == got);
    av_freep(&buf);
    return ok;
  }

  bool encode_fifo(bool final) {
    // The encoder takes full frames except for the last. With a frame size of 1024, 2500 queued
    // samples give two frames and leave 452 waiting; with final set, those go out as a short third
    // frame.
    while (av_audio_fifo_size(fifo_.get()) >= enc_->frame_size || (final && av_audio_fifo_size(fifo_.get()) > 0)) {
      const int n = std::min(av_audio_fifo_size(fifo_.get()), enc_->frame_size);
      auto f = av::make_frame();
      f->nb_samples = n;
      f->format = enc_->sample_fmt;
      f->sample_rate = enc_->sample_rate;
      av_channel_layout_copy(&f->ch_layout, &enc_->ch_layout);
      if (av_frame_get_buffer(f.get(), 0) < 0) return false;
      if (av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(f->data), n) != n) return false;
      // The encoder's time base is one sample, so the running sample count is the timestamp: 0,
      // 1024, 2048.
      f->pts = next_pts_;
      next_pts_ += n;
      if (!send_to_encoder(f.get())) return false;
    }
    return true;
  }

  bool send_to_encoder(const AVFrame* f) {
    if (avcodec_send_frame(enc_.get(), f) < 0) return false;
    auto pkt = av::make_packet();
    for (;;) {
      int rc = avcodec_receive_packet(enc_.get(), pkt.get());
      // EAGAIN means the encoder wants another frame, EOF that the flush begun by a null frame is
      // done; both are normal ends.
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
      if (rc < 0) return false;
      // The muxer may pick another time base when the header is written, so times are converted
      // from the encoder's.
      av_packet_rescale_ts(pkt.get(), enc_->time_base, st_->time_base);
      pkt->stream_index = st_->index;
      // The call takes over the packet's data and leaves it blank, so the same packet can be
      // filled again.
      if (av_interleaved_write_frame(out_.get(), pkt.get()) < 0) return false;
    }
  }

  AVFormatContext* in_;
  int stream_;
  AVCodecContext* dec_;
  Output out_;
  av::Codec enc_;
  AVStream* st_ = nullptr;
  av::Swr swr_;
  std::unique_ptr<AVAudioFifo, FifoFree> fifo_;
  int64_t next_pts_ = 0;
};

}  // namespace

AudioTrackResult extract_audio(const fs::path& video, const fs::path& audio) {
  auto in = open_mp4(video);
  if (!in) return AudioTrackResult::unreadable;
  const int a = first_stream(in->get(), AVMEDIA_TYPE_AUDIO);
  if (a < 0) return AudioTrackResult::no_audio;
  for (unsigned i = 0; i < (*in)->nb_streams; ++i)
    if (static_cast<int>(i) != a) (*in)->streams[i]->discard = AVDISCARD_ALL;
  auto dec = open_decoder((*in)->streams[a]);
  if (!dec) return AudioTrackResult::unreadable;

  // The video has proved readable: from here on the old file goes, and a failure leaves none.
  std::error_code ec;
  if (audio.has_parent_path()) fs::create_directories(audio.parent_path(), ec);
  fs::remove(audio, ec);

  auto temp = make_temp_beside(audio, ".tmp.m4a");  // the M4A writer wants to see its extension
  if (!temp) {
    log::debug(kLogTarget, "audio copy not written", {{"path", audio.string()}, {"error", temp.error()}});
    return AudioTrackResult::not_written;
  }
  AudioCopy copy(in->get(), a, dec->get());
  AudioCopy::Outcome outcome = copy.open(*temp) ? copy.run() : AudioCopy::Outcome::write_failed;
  if (outcome == AudioCopy::Outcome::ok) {
    // The data is flushed before the rename so that the final name does not appear ahead of its
    // contents; if the flush fails, the rename is skipped.
    if (sync_file(*temp) && (fs::rename(*temp, audio, ec), !ec)) return AudioTrackResult::written;
  }
  fs::remove(*temp, ec);
  log::debug(kLogTarget, "audio copy failed",
             {{"path", audio.string()}, {"reading", outcome == AudioCopy::Outcome::read_failed}});
  return AudioTrackResult::not_written;
}

}  // namespace klavora::media
