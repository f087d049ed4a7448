#pragma once
// A capture backend for tests: scripted displays, windows and permission, failures injected per operation,
// and a record of every call. Screenshots write a real PNG of one colour at the exact planned size;
// recordings write the scripted bytes to their output when stopped; a session tells its listener of a
// pause or resume before its scripted segment switch. Thread-safe.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "klavora/capture/backend.h"

namespace klavora::capture::testing {

class ScriptedBackend final : public CaptureBackend {
 public:
  enum class Operation { displays, windows, screenshot, start_recording, pause, resume, stop };

  struct ScreenshotCall {
    CaptureTarget target;
    RecordOptions options;
    std::filesystem::path path;
  };
  struct RecordingCall {
    CaptureTarget target;
    RecordOptions options;
    std::filesystem::path output;
  };

  // Starts with one main display (id 1, 1440 x 900 points at scale 2), no windows, permission granted.
  ScriptedBackend();
  ~ScriptedBackend() override;

  // The script.
  void set_permission(PermissionStatus status);
  // What `request_permission` switches the status to (by default it leaves it as it is).
  void set_permission_after_request(PermissionStatus status);
  void set_displays(std::vector<DisplayInfo> displays);
  void set_windows(std::vector<WindowInfo> windows);  // frontmost first, returned as given
  // The next call of `operation` fails with `error`, once (queued failures come out in order).
  void fail_next(Operation operation, CaptureError error);
  // Every call of `operation` fails with `error` until cleared with none.
  void fail_always(Operation operation, std::optional<CaptureError> error);
  // What a stopped recording writes to its output (default: a short text).
  void set_recording_bytes(std::string bytes);
  // The duration a stopped recording reports (default: its elapsed time).
  void set_recording_duration(std::optional<std::chrono::nanoseconds> duration);
  void set_screenshot_colour(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
  // Called with a screenshot's path just before the picture is written there (the moment a program
  // killed mid-shot would leave its folder as it is then); none: nothing.
  void on_screenshot_write(std::function<void(const std::filesystem::path&)> hook);
  // Held, a pause or resume called from now on stays in the segment switch behind it (its state already
  // changed) until the switch is let go again (default: not held).
  void hold_segment_switch(bool held);
  // The running recording can no longer be written (`reason`, a full disk say): its failure listener is
  // told on a thread of its own, as the engine's writer would tell it, and its stop then answers the
  // bytes written so far with `cut_short` set to the reason.
  void break_recording(const std::string& reason);

  // What happened.
  int permission_requests() const;
  std::vector<ScreenshotCall> screenshots() const;
  std::vector<RecordingCall> recordings() const;

  // CaptureBackend.
  PermissionStatus permission_status() override;
  PermissionStatus request_permission() override;
  CaptureResult<std::vector<DisplayInfo>> displays() override;
  CaptureResult<std::vector<WindowInfo>> windows() override;
  CaptureResult<Screenshot> screenshot(const CaptureTarget& target, const RecordOptions& options,
                                       const std::filesystem::path& path) override;
  CaptureResult<std::unique_ptr<RecordingSession>> start_recording(const CaptureTarget& target,
                                                                   const RecordOptions& options,
                                                                   const std::filesystem::path& output) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace klavora::capture::testing
