#pragma once
// Joining recording segments into one MPEG-4 file, without re-encoding.
#include <filesystem>
#include <string>
#include <vector>

#include "klavora/base/result.h"

namespace klavora::media {

// The joiner's own error; its text is `description` alone.
struct JoinError {
  std::string description;
  const std::string& text() const { return description; }
};

// What a successful join could not take in whole.
struct JoinReport {
  // The positions (in the list given) of the segments read only in part: the reading stopped before
  // the segment's end (damaged or cut-off data), or pictures in it were damaged and left out.
  std::vector<std::size_t> partly_joined;
};

// Joins the segment files, in order, into `output`:
//  - every segment's video, and audio when any segment has audio (silence over segments without);
//  - timestamps offset per segment by the length of the video before it, so the joints have no gap
//    and audio and video stay aligned at every joint;
//  - the first segment's orientation; the index (moov) in front of the media data;
//  - written to a temporary file in the output's folder, flushed, then renamed over `output`, so a
//    failed join leaves an existing file at `output` untouched and no partial file behind.
// Segments whose video (or audio) format differs from the first are refused. A segment that can be
// read only in part gives what was readable and is named in the report.
Result<JoinReport, JoinError> join(const std::vector<std::string>& paths, const std::filesystem::path& output);

}  // namespace klavora::media
