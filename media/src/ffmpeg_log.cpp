/*
 * Passes FFmpeg's messages to the program's log. After route_ffmpeg_log has run, FFmpeg calls
 * to_program_log for the whole process, possibly from several threads at once, so the callback
 * keeps its state in locals.
 */
#include "klavora/media/ffmpeg_log.h"

#include <cstdarg>
#include <string>

#include "klavora/base/log.h"

extern "C" {
#include <libavutil/log.h>
}

namespace klavora::media {
namespace {

constexpr const char* kFfmpegTarget = "klavora_capture::media::ffmpeg";

void to_program_log(void* avcl, int level, const char* fmt, va_list vl) {
  // FFmpeg's levels rise with verbosity, so info and debug messages stop here.
  if (level > AV_LOG_WARNING) return;
  const log::Level ours = level <= AV_LOG_ERROR ? log::Level::warn : log::Level::debug;
  if (!log::enabled(kFfmpegTarget, ours)) return;
  char line[1024];
  int print_prefix = 1;
  if (av_log_format_line2(avcl, level, fmt, vl, line, sizeof line, &print_prefix) < 0) return;
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) return;
  log::write(kFfmpegTarget, ours, "ffmpeg message", {{"text", text}});
}

}  // namespace

void route_ffmpeg_log() { av_log_set_callback(to_program_log); }

}  // namespace klavora::media
