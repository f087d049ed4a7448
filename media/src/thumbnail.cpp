/*
 * Makes a JPEG thumbnail file from a video or a still image. The source's extension picks the
 * route: a video is decoded up to a chosen moment, while anything else is read whole and decoded
 * by its leading bytes. Both routes give a frame with its orientation, which is then scaled,
 * turned, encoded and written. The result tells a source that gave no thumbnail from a JPEG that
 * could not be written.
 */
#include "klavora/media/thumbnail.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

#include "av_handles.h"
#include "klavora/base/files.h"
#include "klavora/base/log.h"
#include "klavora/media/probe.h"
#include "log_target.h"
#include "open_media.h"
#include "picture.h"

extern "C" {
#include <libavutil/display.h>
}

namespace klavora::media {
namespace {

namespace fs = std::filesystem;

// 268435456 bytes, which also keeps the size within int for the packet allocated in still_picture.
constexpr std::uintmax_t kMaxStillBytes = 256u << 20;

// The comparison ignores case, so "CLIP.MP4" counts as a video. The unsigned char parameter
// matters because tolower is undefined for negative values.
bool is_video_name(const fs::path& p) {
  std::string ext = p.extension().string();
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == "mp4" || ext == "mov" || ext == "m4v";
}

// A null frame means that no picture has been found yet.
struct Picture {
  av::Frame frame;
  Orientation orientation;
};

// Where the thumbnail of a video is taken: 0.6 s, or the middle of a video shorter than 0.7 s,
// on a 1/600 s grid.
double frame_time(const fs::path& source) {
  // A 0.5 s video gives 0.25 s, which is 150/600. When the duration is unknown the standard time
  // is kept.
  double t = kThumbnailSeconds;
  if (auto d = duration_seconds(source); d && *d < kShortVideoSeconds) t = std::max(0.0, *d / 2);
  return std::round(t * 600.0) / 600.0;
}

// The frame shown at `seconds`: the last frame that starts at or before it (the last frame of the
// video when it is shorter).
std::optional<Picture> video_frame(const fs::path& source) {
  // The duration is measured through a separate open of the file, so any packets read for it do
  // not move the position of the input opened below.
  const double at = frame_time(source);
  auto in = open_mp4(source);
  if (!in) return std::nullopt;
  int v = first_stream(in->get(), AVMEDIA_TYPE_VIDEO);
  if (v < 0) return std::nullopt;
  AVStream* st = (*in)->streams[v];
  // The demuxer drops the packets of the other streams, so the loop below does not read audio for
  // nothing.
  for (unsigned i = 0; i < (*in)->nb_streams; ++i)
    if (static_cast<int>(i) != v) (*in)->streams[i]->discard = AVDISCARD_ALL;
  auto dec = open_decoder(st, 2);
  if (!dec) return std::nullopt;

  Picture best;
  size_t size = 0;
  best.orientation = orientation_from_display_matrix(
      reinterpret_cast<const int32_t*>(av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size)));
  const double tb = av_q2d(st->time_base);
  // True once the picture shown at `at` is known.
  auto consider = [&](AVFrame* f) {
    const int64_t ts = f->best_effort_timestamp;
    // The small margin keeps a frame that starts exactly at the wanted time from counting as later
    // through rounding. With frames at 0.56, 0.60 and 0.64 s and 0.6 wanted, 0.64 ends the search
    // and 0.60 is kept. A frame without a timestamp counts as not later.
    const bool after = ts != AV_NOPTS_VALUE && ts * tb > at + 1e-6;
    if (after && best.frame) return true;
    // The clone takes its own reference to the picture data, so the caller can unref its frame and
    // decode the next one into it.
    best.frame.reset(av_frame_clone(f));
    return after;  // a video that starts late: its first frame is the one shown
  };
  auto pkt = av::make_packet();
  auto frame = av::make_frame();
  bool found = false;
  while (!found && av_read_frame(in->get(), pkt.get()) >= 0) {
    // The result is not checked: a packet the decoder rejects is passed over and the search goes
    // on with the next.
    if (pkt->stream_index == v) avcodec_send_packet(dec->get(), pkt.get());
    av_packet_unref(pkt.get());
    while (!found && avcodec_receive_frame(dec->get(), frame.get()) == 0) {
      found = consider(frame.get());
      av_frame_unref(frame.get());
    }
  }
  // Decoders hold frames back for reordering and threading. When the file ends first, a null
  // packet releases them, so the last frame of a short video is still considered.
  if (!found) {
    avcodec_send_packet(dec->get(), nullptr);
    while (!found && avcodec_receive_frame(dec->get(), frame.get()) == 0) {
      found = consider(frame.get());
      av_frame_unref(frame.get());
    }
  }
  if (!best.frame) return std::nullopt;
  return best;
}

// Chooses by signature, so a wrong extension does not matter here. Lengths are passed explicitly
// because the TIFF signatures contain a zero byte, where a C string would end.
AVCodecID still_codec(const std::string& b) {
  auto starts = [&](const char* sig, size_t n, size_t at = 0) {
    return b.size() >= at + n && b.compare(at, n, sig, n) == 0;
  };
  if (starts("\x89PNG\r\n\x1a\n", 8)) return AV_CODEC_ID_PNG;
  if (starts("\xFF\xD8\xFF", 3)) return AV_CODEC_ID_MJPEG;
  // RIFF is a general container; bytes 4 to 7 hold its length, so the WEBP mark is looked for at
  // offset 8.
  if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return AV_CODEC_ID_WEBP;
  if (starts("GIF87a", 6) || starts("GIF89a", 6)) return AV_CODEC_ID_GIF;
  if (starts("BM", 2)) return AV_CODEC_ID_BMP;
  if (starts("II*\0", 4) || starts("MM\0*", 4)) return AV_CODEC_ID_TIFF;
  return AV_CODEC_ID_NONE;
}

int exif_orientation(const AVFrame* f) {
  const AVDictionaryEntry* e = av_dict_get(f->metadata, "Orientation", nullptr, 0);
  if (!e || !e->value) return 1;
  char* end = nullptr;
  long v = std::strtol(e->value, &end, 10);  // skips the leading blanks FFmpeg pads it with
  // Text without digits leaves end at the start; that and values outside 1..8 give 1, upright.
  return (end && end != e->value && v >= 1 && v <= 8) ? static_cast<int>(v) : 1;
}

// A still image decoded in memory with the image decoder its first bytes name (no demuxer, no
// protocol): PNG, JPEG, WebP, GIF, BMP, TIFF.
std::optional<Picture> still_picture(const fs::path& source) {
  std::error_code ec;
  auto size = fs::file_size(source, ec);
  if (ec || size == 0 || size > kMaxStillBytes) return std::nullopt;
  auto bytes = files::read_all(source);
  if (!bytes) return std::nullopt;
  AVCodecID id = still_codec(*bytes);
  const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
  if (!codec) return std::nullopt;
  av::Codec dec(avcodec_alloc_context3(codec));
  if (!dec || avcodec_open2(dec.get(), codec, nullptr) < 0) return std::nullopt;
  auto pkt = av::make_packet();
  // Copied into a packet rather than pointed at, since decoders may read past the end and
  // av_new_packet adds the padding they need.
  if (av_new_packet(pkt.get(), static_cast<int>(bytes->size())) < 0) return std::nullopt;
  std::copy(bytes->begin(), bytes->end(), pkt->data);
  pkt->flags |= AV_PKT_FLAG_KEY;
  if (avcodec_send_packet(dec.get(), pkt.get()) < 0) return std::nullopt;
  // Tells the decoder that no more data follows, so a frame it would hold back is delivered by the
  // receive below.
  avcodec_send_packet(dec.get(), nullptr);
  Picture pic;
  pic.frame = av::make_frame();
  if (avcodec_receive_frame(dec.get(), pic.frame.get()) < 0) return std::nullopt;
  // A display matrix on the frame takes precedence; the EXIF tag is consulted when there is none
  // of full size (nine 32-bit values).
  if (auto* sd = av_frame_get_side_data(pic.frame.get(), AV_FRAME_DATA_DISPLAYMATRIX);
      sd && sd->size >= 9 * sizeof(int32_t)) {
    pic.orientation = orientation_from_display_matrix(reinterpret_cast<const int32_t*>(sd->data));
  } else {
    pic.orientation = orientation_from_exif(exif_orientation(pic.frame.get()));
  }
  return pic;
}

}  // namespace

ThumbnailResult make_thumbnail(const fs::path& source, const fs::path& jpeg, int max_edge) {
  // Smaller requests, including zero and negative ones, are raised to the minimum edge before any
  // scaling.
  max_edge = std::max(max_edge, kMinThumbnailEdge);
  auto picture = is_video_name(source) ? video_frame(source) : still_picture(source);
  if (!picture) return ThumbnailResult::unreadable;
  auto bytes = thumbnail_jpeg(picture->frame.get(), picture->orientation, max_edge);
  if (!bytes) {
    log::debug(kLogTarget, "thumbnail not encoded", {{"path", source.string()}, {"error", bytes.error()}});
    // A picture that decodes but cannot be encoded is also reported as unreadable; not_written is
    // kept for a failed write.
    return ThumbnailResult::unreadable;
  }
  std::error_code ec;
  if (jpeg.has_parent_path()) fs::create_directories(jpeg.parent_path(), ec);  // a failure shows in the write
  if (auto w = files::write_atomic(jpeg, *bytes); !w) {
    log::debug(kLogTarget, "thumbnail not written", {{"path", jpeg.string()}, {"error", w.error()}});
    return ThumbnailResult::not_written;
  }
  return ThumbnailResult::written;
}

}  // namespace klavora::media
