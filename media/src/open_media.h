#pragma once
// The one way the module opens media files. Recordings are always MPEG-4: the mp4 demuxer is forced
// (nothing is probed) and only the local `file` protocol is allowed, so a path can never make FFmpeg
// reach another protocol (network, concat, pipes) whatever it contains.
#include <filesystem>
#include <string>

#include "av_handles.h"
#include "klavora/base/result.h"

namespace klavora::media {

// The URL handed to FFmpeg for a local path: "file:" + path, so a name with a colon is never taken
// for a protocol prefix.
std::string file_url(const std::filesystem::path& path);

// Opens `path` with the mp4 demuxer and reads its stream information. The error is FFmpeg's text.
Result<av::Input> open_mp4(const std::filesystem::path& path);

// The first stream of `type`, or -1.
int first_stream(const AVFormatContext* fmt, AVMediaType type);

// An output context for `format_name` ("mp4", "ipod") writing to `path`, limited to the `file` protocol
// (also for the second pass of a fast-start rewrite). The file is created or truncated.
struct OutputCloser {
  void operator()(AVFormatContext* f) const;
};
using Output = std::unique_ptr<AVFormatContext, OutputCloser>;
Result<Output> open_output(const std::filesystem::path& path, const char* format_name);

// Closes the output file and reports a failed flush or close as an error text.
Result<void> close_output(Output& out);

// Opens a decoder for `st`, with `threads` worker threads (0: FFmpeg's choice).
Result<av::Codec> open_decoder(const AVStream* st, int threads = 1);

// Creates a new, hidden, uniquely named file beside `target` ("." + its name + ".XXXXXX" + `suffix`,
// which no segment or recording pattern matches), with the mode of a newly created file (0666 less
// the umask). The error is the system's text.
Result<std::filesystem::path> make_temp_beside(const std::filesystem::path& target, const std::string& suffix = ".tmp");

// Flushes `path` to disk (fsync); used before a finished file is renamed into place.
Result<void> sync_file(const std::filesystem::path& path);

}  // namespace klavora::media
