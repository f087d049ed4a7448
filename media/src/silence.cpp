/*
 * Encodes four frames of zeros in a track's codec, sample rate and channel layout, and keeps one
 * resulting packet together with the number of samples it covers. The encoder is opened from the
 * track's parameters, fed and emptied frame by frame, then drained before the packet is chosen. A
 * codec without an encoder, or a differing frame length, is an error.
 */
#include "silence.h"

#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace klavora::media {

Result<SilentPacket> make_silent_packet(const AVCodecParameters* track) {
  const AVCodec* codec = avcodec_find_encoder(track->codec_id);
  if (!codec) return fail(std::string("no encoder for ") + avcodec_get_name(track->codec_id));
  av::Codec enc(avcodec_alloc_context3(codec));
  if (!enc) return fail(av::error_text(AVERROR(ENOMEM)));
  enc->sample_rate = track->sample_rate;
  // A layout that cannot be copied or has no channels is replaced by the default one for the
  // track's channel count, or stereo if that is unknown.
  if (av_channel_layout_copy(&enc->ch_layout, &track->ch_layout) < 0 || enc->ch_layout.nb_channels <= 0)
    av_channel_layout_default(&enc->ch_layout, track->ch_layout.nb_channels > 0 ? track->ch_layout.nb_channels : 2);
  enc->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
  // One tick per sample, so the frames start at 0, 1024, 2048 and 3072 when a frame holds 1024
  // samples.
  enc->time_base = AVRational{1, track->sample_rate};
  enc->bit_rate = 64000;
  enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (track->codec_id == AV_CODEC_ID_AAC) enc->profile = FF_PROFILE_AAC_LOW;
  int rc = avcodec_open2(enc.get(), codec, nullptr);
  if (rc < 0) return fail(av::error_text(rc));
  const int samples = enc->frame_size > 0 ? enc->frame_size : 1024;
  // A packet of another length would shift the timing: a track of 960-sample frames cannot take
  // 1024-sample packets.
  if (track->frame_size > 0 && track->frame_size != samples) return fail("silence frames do not match the audio track");

  // A few frames of zeros; the encoder's first packet is its priming, so a later one is taken.
  std::vector<av::Packet> out;
  auto frame = av::make_frame();
  for (int i = 0; i < 4; ++i) {
    // The encoder may still hold the previous buffer, so each round drops it and allocates a new
    // one; this also resets the fields, which are set again.
    av_frame_unref(frame.get());
    frame->format = enc->sample_fmt;
    frame->sample_rate = enc->sample_rate;
    av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
    frame->nb_samples = samples;
    if ((rc = av_frame_get_buffer(frame.get(), 0)) < 0) return fail(av::error_text(rc));
    av_samples_set_silence(frame->data, 0, samples, enc->ch_layout.nb_channels, enc->sample_fmt);
    frame->pts = int64_t(i) * samples;
    if ((rc = avcodec_send_frame(enc.get(), frame.get())) < 0) return fail(av::error_text(rc));
    for (;;) {
      auto pkt = av::make_packet();
      rc = avcodec_receive_packet(enc.get(), pkt.get());
      if (rc == AVERROR(EAGAIN)) break;
      if (rc < 0) return fail(av::error_text(rc));
      out.push_back(std::move(pkt));
    }
  }
  avcodec_send_frame(enc.get(), nullptr);  // drain, so the encoder closes with nothing queued
  for (auto pkt = av::make_packet(); avcodec_receive_packet(enc.get(), pkt.get()) == 0; pkt = av::make_packet())
    out.push_back(std::move(pkt));
  if (out.empty()) return fail("the encoder gave no silence");
  SilentPacket s;
  // The third packet is taken, or the last one if there are fewer: of two packets, index 1.
  s.packet = std::move(out[out.size() > 2 ? 2 : out.size() - 1]);
  s.packet->flags |= AV_PKT_FLAG_KEY;
  s.samples = samples;
  return s;
}

}  // namespace klavora::media
