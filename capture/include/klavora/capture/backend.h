#pragma once
// The two interfaces through which the rest of the program reaches the screen. The backend is created once
// at start-up and called from any thread without a lock; every operation but `permission_status` may block.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "klavora/capture/error.h"
#include "klavora/capture/types.h"

namespace klavora::capture {

// One running recording. Any thread may call it; its operations run one at a time in the order they were
// called. `is_paused` and `elapsed` change the moment `pause`, `resume` or `stop` is called, before the
// segment work behind it is done, and never wait for that work.
class RecordingSession {
 public:
  virtual ~RecordingSession() = default;
  // Called (from the calling thread, no lock held) each time `is_paused` or `elapsed` changes course.
  virtual void set_state_listener(std::function<void()> listener) { (void)listener; }
  // Called once, on a thread of the recorder, when the recording cannot go on (its file cannot be
  // written: a full disk, say), with the reason; also at once when that happened before the listener
  // was set. Nothing more is recorded after it: the caller ends the session with `stop` (never from
  // inside the listener, which must return promptly), and the result keeps what was written.
  virtual void set_failure_listener(std::function<void(const std::string& reason)> listener) { (void)listener; }
  // Finishes the recording and writes the output file. It ends the session whatever the outcome: the
  // caller drops the session afterwards and calls nothing else on it.
  virtual CaptureResult<RecordingResult> stop() = 0;
  virtual CaptureResult<void> pause() = 0;
  virtual CaptureResult<void> resume() = 0;
  virtual bool is_paused() const = 0;
  // Recorded time, pauses not counted.
  virtual std::chrono::nanoseconds elapsed() const = 0;
  virtual std::uint64_t bytes_written() const = 0;
};

class CaptureBackend {
 public:
  virtual ~CaptureBackend() = default;
  // Never prompts, never fails.
  virtual PermissionStatus permission_status() = 0;
  // Asks for access where the system has a way to; answers the status afterwards. Never fails.
  virtual PermissionStatus request_permission() = 0;
  virtual CaptureResult<std::vector<DisplayInfo>> displays() = 0;
  // On-screen windows, frontmost first.
  virtual CaptureResult<std::vector<WindowInfo>> windows() = 0;
  // Writes a PNG (RGB) of the target at `path`, creating missing folders, at the plan's exact pixel size.
  // The pointer is drawn when `options.show_cursor` is set; the windows of `options.exclude_bundle_ids`
  // (except `options.include_window_ids`) are left out of display and area shots, and so are the
  // content-protected windows whatever the options say.
  virtual CaptureResult<Screenshot> screenshot(const CaptureTarget& target, const RecordOptions& options,
                                               const std::filesystem::path& path) = 0;
  virtual CaptureResult<std::unique_ptr<RecordingSession>> start_recording(const CaptureTarget& target,
                                                                           const RecordOptions& options,
                                                                           const std::filesystem::path& output) = 0;
};

// The platform's backend (X11). It does not fail when no display can be reached: its permission status is
// then denied.
CaptureResult<std::unique_ptr<CaptureBackend>> backend();

// What the user is told when screen capture is not possible.
std::string permission_needed_text();

}  // namespace klavora::capture
