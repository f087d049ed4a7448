#pragma once
// FFmpeg writes its own messages to stderr unless told otherwise.

namespace klavora::media {

// Routes FFmpeg's messages into the program's log (target "klavora_capture::media::ffmpeg"): its
// errors as warnings, its warnings at debug level, everything quieter dropped. Process-wide; call
// once at start-up, after logging is installed.
void route_ffmpeg_log();

}  // namespace klavora::media
