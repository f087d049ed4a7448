#pragma once
#include <memory>
#include <mutex>

#include "klavora/capture/backend.h"
#include "x11/connection.h"
#include "x11/frame_grabber.h"

namespace klavora::capture::x11 {

// The X11 backend. Listings open a connection of their own, so calls from several threads share nothing
// but the connection that keeps the windows' off-screen pixels (see frame_grabber.h) and the screenshot
// grabber, which one screenshot at a time uses.
class X11Backend final : public CaptureBackend {
 public:
  X11Backend();

  PermissionStatus permission_status() override;
  PermissionStatus request_permission() override;
  CaptureResult<std::vector<DisplayInfo>> displays() override;
  CaptureResult<std::vector<WindowInfo>> windows() override;
  CaptureResult<Screenshot> screenshot(const CaptureTarget& target, const RecordOptions& options,
                                       const std::filesystem::path& path) override;
  CaptureResult<std::unique_ptr<RecordingSession>> start_recording(const CaptureTarget& target,
                                                                   const RecordOptions& options,
                                                                   const std::filesystem::path& output) override;

 private:
  // Opens the keeping connection when it is not open yet (the display may have been unreachable before).
  void keep_pixels();

  std::mutex keeper_mutex_;
  std::unique_ptr<Connection> keeper_;

  // The screenshots' connection and grabber, made by the first screenshot and kept (its shared memory
  // is set up once), made again when the connection broke.
  std::mutex shot_mutex_;
  std::unique_ptr<Connection> shot_conn_;
  std::unique_ptr<FrameGrabber> shot_grabber_;
};

}  // namespace klavora::capture::x11
