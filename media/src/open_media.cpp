/*
 * Opens MPEG-4 files and decoders for reading, opens and closes output files, and creates and
 * syncs temporary files. Input and output paths go through the same URL form and protocol limit
 * before FFmpeg sees them. Contexts move into owning handles once opened or allocated, so a later
 * error return releases them. A caller that must know whether the last writes succeeded calls
 * close_output before dropping the handle, whose deleter discards errors.
 */
#include "open_media.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/opt.h>
}

namespace klavora::media {

std::string file_url(const std::filesystem::path& path) { return "file:" + path.string(); }

Result<av::Input> open_mp4(const std::filesystem::path& path) {
  const AVInputFormat* mp4 = av_find_input_format("mp4");
  if (!mp4) return fail("mp4 demuxer missing from FFmpeg");
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  AVFormatContext* raw = nullptr;
  // On failure avformat_open_input frees the context itself, so the owning handle is made after
  // the check.
  int rc = avformat_open_input(&raw, file_url(path).c_str(), mp4, &opts);
  av_dict_free(&opts);
  if (rc < 0) return fail(av::error_text(rc));
  av::Input in(raw);
  rc = avformat_find_stream_info(in.get(), nullptr);
  if (rc < 0) return fail(av::error_text(rc));
  return in;
}

int first_stream(const AVFormatContext* fmt, AVMediaType type) {
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVStream* st = fmt->streams[i];
    if (st->codecpar->codec_type != type) continue;
    // Cover art is stored as a video stream with this flag; skipping it keeps a still cover from
    // being taken for the video.
    if (type == AVMEDIA_TYPE_VIDEO && (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
    return static_cast<int>(i);
  }
  return -1;
}

void OutputCloser::operator()(AVFormatContext* f) const {
  if (!f) return;
  // Formats flagged AVFMT_NOFILE do their own I/O. After close_output pb is null, and just the
  // context is left to free.
  if (f->pb && !(f->oformat->flags & AVFMT_NOFILE)) avio_closep(&f->pb);
  avformat_free_context(f);
}

Result<Output> open_output(const std::filesystem::path& path, const char* format_name) {
  AVFormatContext* raw = nullptr;
  const std::string url = file_url(path);
  // The URL is kept on the context: the fast-start pass reopens the file by it.
  int rc = avformat_alloc_output_context2(&raw, nullptr, format_name, url.c_str());
  if (rc < 0 || !raw) return fail(av::error_text(rc < 0 ? rc : AVERROR(ENOMEM)));
  Output out(raw);
  av_opt_set(out.get(), "protocol_whitelist", "file", 0);
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  rc = avio_open2(&out->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &opts);
  av_dict_free(&opts);
  if (rc < 0) return fail(av::error_text(rc));
  return out;
}

Result<void> close_output(Output& out) {
  if (!out || !out->pb) return ok();
  avio_flush(out->pb);
  // Read before avio_closep, which frees the I/O context and nulls pb. An earlier write error wins
  // over the result of the close, and a second call returns ok.
  int err = out->pb->error;
  int rc = avio_closep(&out->pb);
  if (err < 0) return fail(av::error_text(err));
  if (rc < 0) return fail(av::error_text(rc));
  return ok();
}

Result<av::Codec> open_decoder(const AVStream* st, int threads) {
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) return fail(std::string("no decoder for ") + avcodec_get_name(st->codecpar->codec_id));
  av::Codec ctx(avcodec_alloc_context3(codec));
  if (!ctx) return fail(av::error_text(AVERROR(ENOMEM)));
  int rc = avcodec_parameters_to_context(ctx.get(), st->codecpar);
  if (rc < 0) return fail(av::error_text(rc));
  ctx->pkt_timebase = st->time_base;
  ctx->thread_count = threads;
  rc = avcodec_open2(ctx.get(), codec, nullptr);
  if (rc < 0) return fail(av::error_text(rc));
  return ctx;
}

namespace {

// The process's umask, read without changing it (umask(2) would race with other threads).
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // strtoul skips the tab and reads octal: "0022" gives 022, so a new file gets 0666 & ~022 =
    // 0644.
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  }
  return 022;
}

}  // namespace

Result<std::filesystem::path> make_temp_beside(const std::filesystem::path& target, const std::string& suffix) {
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::string name = (dir / ("." + target.filename().string() + ".XXXXXX" + suffix)).string();
  // mkostemps fills in the six X's in place and needs the suffix length to find them: 4 for
  // ".tmp". It creates the file as 0600, hence the fchmod below.
  int fd = ::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) return fail(std::string(std::strerror(errno)));
  ::fchmod(fd, 0666 & ~current_umask());
  ::close(fd);
  return std::filesystem::path(name);
}

Result<void> sync_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::string(std::strerror(errno)));
  int rc = ::fsync(fd);
  // Saved because close may overwrite errno.
  int saved = errno;
  ::close(fd);
  if (rc != 0) return fail(std::string(std::strerror(saved)));
  return ok();
}

}  // namespace klavora::media
