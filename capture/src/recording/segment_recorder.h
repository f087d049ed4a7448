#pragma once
// The narrow interface between the recording session and the platform: something that records one segment
// file at a time. The session decides names, order, pauses, waits and joining; the recorder plans the
// capture, grabs, encodes and writes, and reports through the segment's event channel (recording/event.h).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "klavora/capture/error.h"
#include "klavora/capture/types.h"
#include "recording/event.h"

namespace klavora::capture::recording {

// What one segment records.
struct SegmentRequest {
  CaptureTarget target;
  // The session's options, with `microphone_device_id` replaced by the microphone this segment uses (none:
  // the system default).
  RecordOptions options;
  std::uint32_t frame_rate = 30;  // frames per second: 1 to 60
  std::filesystem::path path;     // the segment file; nothing exists there yet
  std::uint32_t number = 1;       // the segment's number in its file name
  // When the segment's time 0 is (a resume's key press): its pictures are due from then on. None: as soon
  // as the capture runs.
  std::optional<std::chrono::steady_clock::time_point> origin;
};

// A segment being recorded. Dropping it releases the capture, the writer and their sending ends at once; a
// file already begun stays on disk.
class LiveSegment {
 public:
  virtual ~LiveSegment() = default;
  // Frame size of the segment, from its plan.
  virtual std::uint32_t width() const = 0;
  virtual std::uint32_t height() const = 0;
  // Ends the capture and has the writer complete the file; completion arrives as `Finished` (or `Failed`)
  // on the channel. An error here means the request could not even be made.
  virtual CaptureResult<void> stop() = 0;
  // Where the segment ends (a pause's key press): nothing due at or after it goes into the file. Called
  // before `stop`; without it the segment ends when stopped.
  virtual void end_at(std::chrono::steady_clock::time_point) {}
  // Bytes of the segment file written so far.
  virtual std::uint64_t recorded_bytes() const = 0;
};

class SegmentRecorder {
 public:
  virtual ~SegmentRecorder() = default;
  // The ids of the microphones that exist now.
  virtual std::vector<std::string> microphone_ids() = 0;
  // Plans the capture (access, content, plan) and starts writing `request.path`. An error means nothing
  // runs. On success the segment's events (`Started` first, unless it fails) go to `events`; the
  // recorder keeps sending ends only as long as something of the segment runs.
  virtual CaptureResult<std::unique_ptr<LiveSegment>> start(const SegmentRequest& request, EventSender events) = 0;
};

}  // namespace klavora::capture::recording
