/*
 * Serves listings, screenshots and recordings from the X server. A listing opens a connection,
 * copies out the public part of what it read and closes it again. A screenshot reuses one
 * connection and grabber under shot_mutex_: it reads the content, plans the source and size,
 * grabs, scales, and writes the PNG after the lock is released. Screenshots and recordings first
 * call keep_pixels, whose separate connection must stay open for windows to be left out of a
 * picture.
 */
#include "x11/backend.h"

#include "image.h"
#include "klavora/base/log.h"
#include "klavora/capture/plan.h"
#include "png_writer.h"
#include "recording/session.h"
#include "x11/access.h"
#include "x11/content.h"
#include "x11/segment_recorder.h"

namespace klavora::capture::x11 {
namespace {

constexpr const char* kLog = "klavora_capture::x11";

}  // namespace

X11Backend::X11Backend() { keep_pixels(); }

// Callable at any time and from several threads: a live keeper is left alone and a broken one
// replaced. Failure is not reported to the caller; keeper_ then stays empty and the next call
// tries again.
void X11Backend::keep_pixels() {
  std::lock_guard lock(keeper_mutex_);
  if (keeper_ && !keeper_->broken()) return;
  keeper_.reset();
  auto conn = open_for_capture();
  if (!conn) return;
  if (auto kept = keep_window_pixels(**conn); !kept) {
    log::warn(kLog, "windows cannot be left out of captures", {{"error", kept.error().text()}});
    return;
  }
  // Stored only after keep_window_pixels succeeded, so a keeper that is set is also keeping; on
  // the failure path above the connection closes on return.
  keeper_ = std::move(*conn);
}

PermissionStatus X11Backend::permission_status() { return check_access().status; }

PermissionStatus X11Backend::request_permission() {
  // X11 has nothing to ask: the probe decides.
  AccessCheck check = check_access();
  log::info(kLog, "permission probe: x11 grab",
            {{"ok", check.status == PermissionStatus::granted}, {"err", check.reason}});
  // The display may have become reachable only after the constructor's attempt.
  if (check.status == PermissionStatus::granted) keep_pixels();
  return check.status;
}

CaptureResult<std::vector<DisplayInfo>> X11Backend::displays() {
  auto conn = open_for_capture();
  if (!conn) return fail(conn.error());
  auto displays = read_displays(**conn);
  if (!displays) return fail(displays.error());
  std::vector<DisplayInfo> out;
  for (const auto& d : *displays) out.push_back(d.info);
  return out;
}

CaptureResult<std::vector<WindowInfo>> X11Backend::windows() {
  auto conn = open_for_capture();
  if (!conn) return fail(conn.error());
  auto windows = read_windows(**conn, Flavour::listing);
  if (!windows) return fail(windows.error());
  std::vector<WindowInfo> out;
  for (const auto& w : *windows) out.push_back(w.info);
  return out;
}

CaptureResult<Screenshot> X11Backend::screenshot(const CaptureTarget& target, const RecordOptions& options,
                                                 const std::filesystem::path& path) {
  // Done before shot_mutex_ is taken, so the two locks are never held together.
  keep_pixels();
  Image picture;
  std::uint32_t width = 0, height = 0;
  {
    std::lock_guard lock(shot_mutex_);
    if (shot_conn_ && shot_conn_->broken()) {
      // The grabber goes first because it was created on this connection.
      shot_grabber_.reset();
      shot_conn_.reset();
    }
    if (!shot_conn_) {
      auto conn = open_for_capture();
      if (!conn) return fail(conn.error());
      auto grabber = FrameGrabber::create(**conn);
      if (!grabber) return fail(grabber.error());
      // Both are stored only when both were made, so a set shot_conn_ means that shot_grabber_ is
      // set too. A failed grabber leaves neither, and the next screenshot starts afresh.
      shot_conn_ = std::move(*conn);
      shot_grabber_ = std::move(*grabber);
    }
    // Read anew for each screenshot, since windows move, open and close between two of them.
    auto content = read_content(*shot_conn_, Flavour::capture);
    if (!content) return fail(content.error());
    auto made = plan(*content, target, options.scale, options.exclude_bundle_ids, options.include_window_ids);
    if (!made) return fail(made.error());

    PointerMode pointer = options.show_cursor ? PointerMode::shown : PointerMode::hidden;
    // A placeholder that either branch below overwrites.
    CaptureResult<Image> frame = fail(CaptureError::capture("nothing grabbed"));
    if (made->filter.kind == ContentFilter::Kind::window) {
      auto window = find_window(*content, made->filter.id);
      if (!window) return fail(window.error());
      // The grab takes the top-level window recorded for the planned one, not the planned id
      // itself.
      frame = shot_grabber_->grab_window((*window)->top_level, pointer);
    } else {
      frame = shot_grabber_->grab(GrabRequest{made->source_pixels, made->filter.excluded_top_levels, pointer});
    }
    if (!frame) return fail(frame.error());
    width = made->width;
    height = made->height;
    // The plan sets the size, not the grabbed frame; the same width and height go into the
    // returned Screenshot, so file and answer agree.
    picture = fit_to(std::move(*frame), width, height);
  }
  // Encoding and writing need no X connection, so another screenshot can grab meanwhile.
  if (auto written = write_png(path, picture); !written) return fail(written.error());
  log::debug(kLog, "screenshot taken",
             {{"target", debug(target)}, {"path", path.string()}, {"width", width}, {"height", height}});
  return Screenshot{path, width, height};
}

CaptureResult<std::unique_ptr<RecordingSession>> X11Backend::start_recording(const CaptureTarget& target,
                                                                             const RecordOptions& options,
                                                                             const std::filesystem::path& output) {
  // Windows left out of the recording need their pixels kept off screen, as for screenshots.
  keep_pixels();
  // The session takes over the recorder; the screenshot connection and its lock are not involved,
  // so screenshots can go on during a recording.
  auto session = recording::SegmentedRecording::start(std::make_unique<X11SegmentRecorder>(), target, options, output);
  if (!session) return fail(session.error());
  return std::unique_ptr<RecordingSession>(std::move(*session));
}

}  // namespace klavora::capture::x11
