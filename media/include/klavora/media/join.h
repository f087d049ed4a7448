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

// Joins the segment files, in order, into `output`:
//  - every segment's video, and audio when any segment has audio (silence over segments without);
//  - timestamps offset per segment by the length of the video before it, so the joints have no gap
//    and audio and video stay aligned at every joint;
//  - the first segment's orientation; the index (moov) in front of the media data;
//  - written to a temporary file in the output's folder, flushed, then renamed over `output`, so a
//    failed join leaves an existing file at `output` untouched and no partial file behind.
// Segments whose video (or audio) format differs from the first are refused.
Result<void, JoinError> join(const std::vector<std::string>& paths, const std::filesystem::path& output);

}  // namespace klavora::media
