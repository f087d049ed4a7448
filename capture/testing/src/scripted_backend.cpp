/*
 * Answers the capture interface from memory, with one State object behind a single mutex. The test
 * writes its script into State through the setters, the backend's calls read it under the lock,
 * and each ScriptedSession holds the same State, so later script changes can still reach a running
 * recording. A screenshot or a new recording is first noted, then checked against the permission
 * and the scripted failures, then sized by plan() from the scripted displays and windows. Hooks,
 * listeners and file writes run with the lock released, because the mutex is not recursive and a
 * callback may call back in.
 */
#include "klavora/capture/testing/scripted_backend.h"

#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <functional>
#include <mutex>
#include <thread>

#include "image.h"
#include "klavora/base/files.h"
#include "klavora/capture/plan.h"
#include "png_writer.h"

namespace klavora::capture::testing {

struct ScriptedBackend::State {
  mutable std::mutex mutex;
  PermissionStatus permission = PermissionStatus::granted;
  std::optional<PermissionStatus> permission_after_request;
  std::vector<DisplayInfo> displays;
  std::vector<WindowInfo> windows;
  std::map<Operation, std::deque<CaptureError>> next_failures;
  std::map<Operation, CaptureError> sticky_failures;
  std::string recording_bytes = "scripted recording";
  std::optional<std::chrono::nanoseconds> recording_duration;
  // While held, a pause or resume stays in its segment switch (after its state changed) until released.
  bool segment_switch_held = false;
  std::condition_variable segment_switch_released;
  std::uint8_t colour[3] = {0x33, 0x66, 0x99};
  std::function<void(const std::filesystem::path&)> screenshot_write_hook;
  int permission_requests = 0;
  // The running recording's failure listener, and why it was broken (see break_recording).
  std::function<void(const std::string&)> failure_listener;
  // Stays set after a break until the next start_recording() clears it, so that both stop() and a
  // listener set late can still learn the reason.
  std::optional<std::string> cut_short;
  std::vector<ScreenshotCall> screenshots;
  std::vector<RecordingCall> recordings;

  // The failure scripted for this call of `op`, if any. Caller holds the mutex.
  std::optional<CaptureError> take_failure(Operation op) {
    // Queued failures go before the sticky one, oldest first, and each is used up. With one queued
    // and one sticky, the first call gets the queued error and the calls after it the sticky one.
    auto queued = next_failures.find(op);
    if (queued != next_failures.end() && !queued->second.empty()) {
      CaptureError error = queued->second.front();
      queued->second.pop_front();
      return error;
    }
    auto sticky = sticky_failures.find(op);
    if (sticky != sticky_failures.end()) return sticky->second;
    return std::nullopt;
  }

  // The scripted screen as the plan sees it: pixels are points times the display's scale.
  ShareableContent content() const {
    ShareableContent out;
    for (const auto& d : displays) {
      ContentDisplay cd;
      cd.info = d;
      // A scale of zero or less counts as 1. The default display of 1440 x 900 points at scale 2
      // becomes 2880 x 1800 pixels, and its origin is scaled as well.
      double s = d.scale > 0 ? d.scale : 1.0;
      cd.pixels = PixelRect{
          static_cast<std::int32_t>(std::lround(d.x * s)), static_cast<std::int32_t>(std::lround(d.y * s)),
          static_cast<std::uint32_t>(std::lround(d.width * s)), static_cast<std::uint32_t>(std::lround(d.height * s))};
      out.displays.push_back(cd);
    }
    // Windows take the main display's scale whichever display they lie on; with no main display it
    // stays 1, and of several the last one wins.
    float scale = 1.0f;
    for (const auto& d : displays) {
      if (d.is_main) scale = d.scale;
    }
    for (const auto& w : windows) {
      ContentWindow cw;
      cw.info = w;
      cw.top_level = w.id;
      cw.scale = scale;
      // A width of 400.3 at scale 2 is 800.6 and rounds to 801. A negative size is raised to zero
      // first, because casting a negative floating-point value to an unsigned type is undefined.
      cw.pixels = PixelRect{static_cast<std::int32_t>(std::lround(w.frame.x * scale)),
                            static_cast<std::int32_t>(std::lround(w.frame.y * scale)),
                            static_cast<std::uint32_t>(std::max(0.0, std::round(w.frame.width * scale))),
                            static_cast<std::uint32_t>(std::max(0.0, std::round(w.frame.height * scale)))};
      out.windows.push_back(cw);
    }
    return out;
  }
};

namespace {

using Clock = std::chrono::steady_clock;

// Shares ownership of State, so a session still works after its backend is destroyed. Its changing
// fields are guarded by the State's mutex; output_, width_ and height_ are fixed at construction.
class ScriptedSession final : public RecordingSession {
 public:
  ScriptedSession(std::shared_ptr<ScriptedBackend::State> state, std::filesystem::path output, std::uint32_t width,
                  std::uint32_t height)
      : state_(std::move(state)), output_(std::move(output)), width_(width), height_(height), started_(Clock::now()) {}

  CaptureResult<RecordingResult> stop() override {
    std::string bytes;
    std::optional<std::chrono::nanoseconds> duration;
    std::chrono::nanoseconds length{0};
    std::optional<std::string> cut_short;
    {
      std::lock_guard lock(state_->mutex);
      if (stopped_) return fail(CaptureError::recording("the recording has ended"));
      // Must come before stopped_ is set: elapsed_locked() leaves out the running stretch once the
      // session is stopped, so 5 s recorded without a pause would be reported as 0.
      length = elapsed_locked();
      stopped_ = true;
      state_->failure_listener = nullptr;
      cut_short = state_->cut_short;
      // A scripted failure comes after the session is marked stopped: nothing is written, and a
      // second stop() answers that the recording has ended.
      if (auto error = state_->take_failure(ScriptedBackend::Operation::stop)) return fail(*error);
      bytes = state_->recording_bytes;
      duration = state_->recording_duration;
    }
    if (auto written = files::write_atomic(output_, bytes); !written) {
      return fail(CaptureError::io(std::error_code(), written.error()));
    }
    RecordingResult result{output_, duration.value_or(length), bytes.size(), width_, height_};
    result.cut_short = std::move(cut_short);
    return result;
  }

  CaptureResult<void> pause() override {
    std::function<void()> listener;
    {
      std::lock_guard lock(state_->mutex);
      // Pausing while paused succeeds without calling the listener, using up a scripted failure or
      // waiting for the switch.
      if (paused_) return {};
      if (auto error = state_->take_failure(ScriptedBackend::Operation::pause)) return fail(*error);
      // Closes the running stretch. With 3 s recorded, a 2 s pause and 1 s more, accumulated_
      // holds 3 s, resume() sets started_ afresh, and elapsed() answers 3 + 1 = 4 s.
      accumulated_ += Clock::now() - started_;
      paused_ = true;
      // Copied so that it can be called without the lock: a listener that asks is_paused() or
      // elapsed() takes the same mutex and would deadlock under it.
      listener = listener_;
    }
    // The state has changed; the segment switch follows.
    if (listener) listener();
    run_segment_switch();
    return {};
  }

  CaptureResult<void> resume() override {
    std::function<void()> listener;
    {
      std::lock_guard lock(state_->mutex);
      if (!paused_) return {};
      if (auto error = state_->take_failure(ScriptedBackend::Operation::resume)) return fail(*error);
      started_ = Clock::now();
      paused_ = false;
      listener = listener_;
    }
    if (listener) listener();
    run_segment_switch();
    return {};
  }

  void set_state_listener(std::function<void()> listener) override {
    std::lock_guard lock(state_->mutex);
    listener_ = std::move(listener);
  }

  void set_failure_listener(std::function<void(const std::string&)> listener) override {
    std::optional<std::string> already;
    {
      std::lock_guard lock(state_->mutex);
      if (stopped_) return;
      // Storing the listener and reading cut_short under one lock mirrors break_recording(), which
      // sets the reason and reads the listener under one lock. Whichever comes first, the other
      // side sees it, so a break is not missed.
      state_->failure_listener = listener;
      already = state_->cut_short;
    }
    if (already && listener) listener(*already);
  }

  bool is_paused() const override {
    std::lock_guard lock(state_->mutex);
    return paused_;
  }

  std::chrono::nanoseconds elapsed() const override {
    std::lock_guard lock(state_->mutex);
    return elapsed_locked();
  }

  std::uint64_t bytes_written() const override {
    std::lock_guard lock(state_->mutex);
    // The full scripted size from the start, 18 for the default text; it does not grow as the
    // recording runs.
    return state_->recording_bytes.size();
  }

 private:
  // The segment switch behind a pause or resume: waits while the test holds it.
  void run_segment_switch() {
    std::unique_lock lock(state_->mutex);
    // wait() gives up the mutex while it blocks, so another thread can still call is_paused() or
    // hold_segment_switch(false). When the switch is not held it returns at once.
    state_->segment_switch_released.wait(lock, [&] { return !state_->segment_switch_held; });
  }

  std::chrono::nanoseconds elapsed_locked() const {
    auto total = accumulated_;
    if (!paused_ && !stopped_) total += Clock::now() - started_;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(total);
  }

  std::shared_ptr<ScriptedBackend::State> state_;
  std::filesystem::path output_;
  std::uint32_t width_;
  std::uint32_t height_;
  Clock::time_point started_;
  Clock::duration accumulated_{0};
  bool paused_ = false;
  bool stopped_ = false;
  std::function<void()> listener_;
};

}  // namespace

ScriptedBackend::ScriptedBackend() : state_(std::make_shared<State>()) {
  DisplayInfo main;
  main.id = 1;
  main.width = 1440;
  main.height = 900;
  main.scale = 2.0f;
  main.is_main = true;
  state_->displays.push_back(main);
}

ScriptedBackend::~ScriptedBackend() = default;

void ScriptedBackend::set_permission(PermissionStatus status) {
  std::lock_guard lock(state_->mutex);
  state_->permission = status;
}

void ScriptedBackend::set_permission_after_request(PermissionStatus status) {
  std::lock_guard lock(state_->mutex);
  state_->permission_after_request = status;
}

void ScriptedBackend::set_displays(std::vector<DisplayInfo> displays) {
  std::lock_guard lock(state_->mutex);
  state_->displays = std::move(displays);
}

void ScriptedBackend::set_windows(std::vector<WindowInfo> windows) {
  std::lock_guard lock(state_->mutex);
  state_->windows = std::move(windows);
}

void ScriptedBackend::fail_next(Operation operation, CaptureError error) {
  std::lock_guard lock(state_->mutex);
  state_->next_failures[operation].push_back(std::move(error));
}

void ScriptedBackend::fail_always(Operation operation, std::optional<CaptureError> error) {
  std::lock_guard lock(state_->mutex);
  if (error) state_->sticky_failures.insert_or_assign(operation, std::move(*error));
  else state_->sticky_failures.erase(operation);
}

void ScriptedBackend::set_recording_bytes(std::string bytes) {
  std::lock_guard lock(state_->mutex);
  state_->recording_bytes = std::move(bytes);
}

void ScriptedBackend::set_recording_duration(std::optional<std::chrono::nanoseconds> duration) {
  std::lock_guard lock(state_->mutex);
  state_->recording_duration = duration;
}

void ScriptedBackend::hold_segment_switch(bool held) {
  {
    std::lock_guard lock(state_->mutex);
    // Changed under the lock so that a waiter cannot test the old value and then go to sleep after
    // the notification has passed.
    state_->segment_switch_held = held;
  }
  state_->segment_switch_released.notify_all();
}

void ScriptedBackend::break_recording(const std::string& reason) {
  std::function<void(const std::string&)> listener;
  {
    std::lock_guard lock(state_->mutex);
    state_->cut_short = reason;
    listener = state_->failure_listener;
  }
  // The join keeps the captured references valid and makes break_recording() return only after the
  // listener has. A listener that waits for the calling thread would therefore hang.
  if (listener) std::thread([&] { listener(reason); }).join();
}

void ScriptedBackend::set_screenshot_colour(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  std::lock_guard lock(state_->mutex);
  state_->colour[0] = red;
  state_->colour[1] = green;
  state_->colour[2] = blue;
}

void ScriptedBackend::on_screenshot_write(std::function<void(const std::filesystem::path&)> hook) {
  std::lock_guard lock(state_->mutex);
  state_->screenshot_write_hook = std::move(hook);
}

int ScriptedBackend::permission_requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->permission_requests;
}

std::vector<ScriptedBackend::ScreenshotCall> ScriptedBackend::screenshots() const {
  std::lock_guard lock(state_->mutex);
  return state_->screenshots;
}

std::vector<ScriptedBackend::RecordingCall> ScriptedBackend::recordings() const {
  std::lock_guard lock(state_->mutex);
  return state_->recordings;
}

PermissionStatus ScriptedBackend::permission_status() {
  std::lock_guard lock(state_->mutex);
  return state_->permission;
}

PermissionStatus ScriptedBackend::request_permission() {
  std::lock_guard lock(state_->mutex);
  ++state_->permission_requests;
  // The scripted answer is not used up: each later request applies it again, even after
  // set_permission().
  if (state_->permission_after_request) state_->permission = *state_->permission_after_request;
  return state_->permission;
}

CaptureResult<std::vector<DisplayInfo>> ScriptedBackend::displays() {
  std::lock_guard lock(state_->mutex);
  // Permission is checked before the script, so a denied call leaves queued failures in place for
  // a later one.
  if (state_->permission != PermissionStatus::granted) return fail(CaptureError::permission_denied());
  if (auto error = state_->take_failure(Operation::displays)) return fail(*error);
  return state_->displays;
}

CaptureResult<std::vector<WindowInfo>> ScriptedBackend::windows() {
  std::lock_guard lock(state_->mutex);
  if (state_->permission != PermissionStatus::granted) return fail(CaptureError::permission_denied());
  if (auto error = state_->take_failure(Operation::windows)) return fail(*error);
  return state_->windows;
}

CaptureResult<Screenshot> ScriptedBackend::screenshot(const CaptureTarget& target, const RecordOptions& options,
                                                      const std::filesystem::path& path) {
  CaptureResult<CapturePlan> made = fail(CaptureError::capture("not planned"));
  std::uint8_t colour[3];
  std::function<void(const std::filesystem::path&)> hook;
  {
    std::lock_guard lock(state_->mutex);
    // Noted before anything can refuse it, so screenshots() also lists the calls that failed.
    state_->screenshots.push_back({target, options, path});
    hook = state_->screenshot_write_hook;
    if (state_->permission != PermissionStatus::granted) return fail(CaptureError::permission_denied());
    if (auto error = state_->take_failure(Operation::screenshot)) return fail(*error);
    made = plan(state_->content(), target, options.scale, options.exclude_bundle_ids, options.include_window_ids);
    std::copy(std::begin(state_->colour), std::end(state_->colour), colour);
  }
  if (!made) return fail(made.error());
  // Runs only once a plan exists, with the lock released, so the hook may call back into the
  // backend.
  if (hook) hook(path);
  Image image = Image::blank(made->width, made->height);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    // Four bytes per pixel in the order blue, green, red: the default colour is stored as 0x99,
    // 0x66, 0x33. The fourth byte keeps what Image::blank() put there.
    image.pixels[i] = colour[2];
    image.pixels[i + 1] = colour[1];
    image.pixels[i + 2] = colour[0];
  }
  if (auto written = write_png(path, image); !written) return fail(written.error());
  return Screenshot{path, made->width, made->height};
}

CaptureResult<std::unique_ptr<RecordingSession>> ScriptedBackend::start_recording(const CaptureTarget& target,
                                                                                  const RecordOptions& options,
                                                                                  const std::filesystem::path& output) {
  CaptureResult<CapturePlan> made = fail(CaptureError::capture("not planned"));
  {
    std::lock_guard lock(state_->mutex);
    state_->recordings.push_back({target, options, output});
    // A break left over from an earlier recording must not cut this one short, nor a new break
    // reach the old listener. Both are cleared even if the start is refused below.
    state_->failure_listener = nullptr;
    state_->cut_short.reset();
  }
  // Like the real session: the folder is made and an old file at the output is removed first.
  std::error_code ec;
  auto dir = output.parent_path();
  if (!dir.empty()) std::filesystem::create_directories(dir, ec);
  if (ec) return fail(CaptureError::io(ec));
  std::filesystem::remove(output, ec);
  if (ec) return fail(CaptureError::io(ec));
  {
    std::lock_guard lock(state_->mutex);
    // Checked after the file work, so a refused start has already removed an old file at the
    // output.
    if (state_->permission != PermissionStatus::granted) return fail(CaptureError::permission_denied());
    if (auto error = state_->take_failure(Operation::start_recording)) return fail(*error);
    made = plan(state_->content(), target, options.scale, options.exclude_bundle_ids, options.include_window_ids);
  }
  if (!made) return fail(made.error());
  // The session's clock starts in its constructor, so the time spent on the folder and the plan is
  // not counted.
  return std::unique_ptr<RecordingSession>(
      std::make_unique<ScriptedSession>(state_, output, made->width, made->height));
}

}  // namespace klavora::capture::testing
