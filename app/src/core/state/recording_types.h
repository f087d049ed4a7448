#pragma once
// The recording as the application tracks it: the running one, one waiting for its countdown, and
// what the front end is shown of it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "klavora/base/json_fwd.h"
#include "klavora/capture/backend.h"
#include "klavora/capture/types.h"

namespace klavora::app {

class CursorTrack;  // the pointer track of one recording

struct ActiveRecording {
  // Shared so that a pause, a resume or a new segment runs under the session's own turn with this state's
  // lock released: readers (the snapshot, the tray clock) never wait for a segment switch.
  std::shared_ptr<capture::RecordingSession> session;
  std::shared_ptr<std::atomic<bool>> timer_stop = std::make_shared<std::atomic<bool>>(false);
  std::optional<capture::Region> region;  // none: the whole main display
  std::optional<std::string> label;
  std::shared_ptr<CursorTrack> cursor_track;
  const char* kind = "screen";  // "screen", "window" or "area"
  std::uint64_t started_at_ms = 0;
  std::uint32_t pauses = 0;
};

struct PendingRecord {
  std::optional<capture::Region> region;
  std::optional<std::string> label;
  const char* kind = "screen";
};

struct RecordingStatus {
  bool active = false;
  bool paused = false;
  std::uint64_t elapsed_ms = 0;
  std::optional<std::uint64_t> started_at_ms;
};

// {"active", "paused", "elapsed_ms", "started_at_ms"}; started_at_ms is null when not recording.
json::Json to_json(const RecordingStatus& s);

}  // namespace klavora::app
