#include "recording/session.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "klavora/base/files.h"
#include "klavora/base/log.h"
#include "klavora/capture/microphone_choice.h"
#include "klavora/media/join.h"
#include "klavora/media/probe.h"
#include "recording/segment_naming.h"

namespace klavora::capture::recording {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kLog = "klavora_capture::recording";

std::int64_t to_ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

std::chrono::nanoseconds from_seconds(double seconds) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

double to_seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A media file's length when it is a finite number above 0.
std::optional<double> media_seconds(const fs::path& path) {
  auto seconds = media::duration_seconds(path);
  if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) return std::nullopt;
  return seconds;
}

bool exists_no_follow(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

CaptureError io_error(int err, const std::string& what) {
  std::error_code code(err, std::generic_category());
  return CaptureError::io(code, what + ": " + code.message());
}

// Moves `from` to `to` without ever replacing a file at `to`.
std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (err != EINVAL && err != ENOSYS) return {err, std::generic_category()};
  // A file system without no-replace renames: check, then rename.
  if (exists_no_follow(to)) return std::make_error_code(std::errc::file_exists);
  if (::rename(from.c_str(), to.c_str()) != 0) return {errno, std::generic_category()};
  return {};
}

// Flushes a file or folder to disk.
std::error_code sync_path(const fs::path& path, bool directory) {
  int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return {errno, std::generic_category()};
  std::error_code ec;
  if (::fsync(fd) != 0) ec = {errno, std::generic_category()};
  ::close(fd);
  return ec;
}

// A new empty hidden file in `dir` for the joined recording, before it takes the output's name.
Result<fs::path> joined_temp(const fs::path& dir, const std::string& stem) {
  for (int k = 1; k <= 100; ++k) {
    std::string name = "." + stem + ".joined" + (k == 1 ? std::string() : "-" + std::to_string(k)) + ".mp4";
    fs::path candidate = dir / name;
    if (files::create_exclusive(candidate, "", 0644)) return candidate;
    if (!exists_no_follow(candidate)) return fail("cannot create " + candidate.string());
  }
  return fail("no free temporary name in " + dir.string());
}

}  // namespace

SegmentedRecording::SegmentedRecording(std::unique_ptr<SegmentRecorder> recorder, const CaptureTarget& target,
                                       const RecordOptions& options, const fs::path& output, SessionLimits limits)
    : recorder_(std::move(recorder)),
      output_(output),
      dir_(output_dir(output)),
      stem_(segment_stem(output)),
      options_(options),
      target_(target),
      limits_(limits),
      microphone_generation_(recording_microphone().generation) {}

SegmentedRecording::~SegmentedRecording() {
  failure_->set_listener(nullptr);  // a recorder thread still ending tells nobody any more
  std::optional<Live> live;
  {
    std::lock_guard lock(state_mutex_);
    live.swap(live_);
  }
  // Released here: its capture and writer stop, its file stays for the recovery.
}

void SegmentedRecording::FailureSignal::report(const std::string& reason) {
  std::lock_guard lock(mutex_);
  if (reason_) return;
  reason_ = reason;
  if (listener_) {
    told_ = true;
    listener_(reason);
  }
}

void SegmentedRecording::FailureSignal::set_listener(std::function<void(const std::string&)> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
  if (listener_ && reason_ && !told_) {
    told_ = true;
    listener_(*reason_);
  }
}

std::optional<std::string> SegmentedRecording::FailureSignal::reason() const {
  std::lock_guard lock(mutex_);
  return reason_;
}

CaptureResult<std::unique_ptr<SegmentedRecording>> SegmentedRecording::start(std::unique_ptr<SegmentRecorder> recorder,
                                                                             const CaptureTarget& target,
                                                                             const RecordOptions& options,
                                                                             const fs::path& output,
                                                                             SessionLimits limits) {
  const fs::path dir = output_dir(output);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(CaptureError::io(ec, ec.message() + ": cannot create " + dir.string()));
  // Never replace a file: the caller picks a free name.
  if (exists_no_follow(output)) return fail(io_error(EEXIST, output.string()));

  std::unique_ptr<SegmentedRecording> session(
      new SegmentedRecording(std::move(recorder), target, options, output, limits));
  auto started = session->start_segment(std::nullopt);
  if (!started) return fail(started.error());
  std::lock_guard lock(session->state_mutex_);
  session->state_ = State::recording;
  session->running_since_ = *started;  // the clock counts from the first picture's time
  return session;
}

SegmentedRecording::Turn::Turn(SegmentedRecording& session, std::uint64_t ticket) : session_(session) {
  std::unique_lock lock(session_.turn_mutex_);
  session_.turn_cv_.wait(lock, [&] { return session_.serving_ == ticket; });
}

SegmentedRecording::Turn::~Turn() {
  {
    std::lock_guard lock(session_.turn_mutex_);
    ++session_.serving_;
  }
  session_.turn_cv_.notify_all();
}

void SegmentedRecording::set_state_listener(std::function<void()> listener) {
  std::lock_guard lock(state_mutex_);
  listener_ = std::move(listener);
}

void SegmentedRecording::set_failure_listener(std::function<void(const std::string& reason)> listener) {
  failure_->set_listener(std::move(listener));
}

void SegmentedRecording::notify() {
  std::function<void()> listener;
  {
    std::lock_guard lock(state_mutex_);
    listener = listener_;
  }
  if (listener) listener();
}

std::optional<std::string> SegmentedRecording::segment_microphone() {
  MicrophoneChoice choice = recording_microphone();
  // A microphone picked while this recording runs wins over the one it started with.
  std::optional<std::string> id =
      choice.generation > microphone_generation_ ? choice.device_id : options_.microphone_device_id;
  if (!options_.microphone || !id) return std::nullopt;
  std::vector<std::string> ids = recorder_->microphone_ids();
  if (std::find(ids.begin(), ids.end(), *id) == ids.end()) {
    log::warn(kLog, "chosen microphone is gone; using the default", {{"device", *id}});
    return std::nullopt;
  }
  return id;
}

CaptureResult<Clock::time_point> SegmentedRecording::start_segment(std::optional<Clock::time_point> origin) {
  // The next number whose file name is free: a file left by an earlier segment of this recording (one that
  // failed) or by anything else is never replaced.
  std::uint32_t number = next_number_;
  while (exists_no_follow(dir_ / segment_file_name(stem_, number))) ++number;
  const fs::path path = dir_ / segment_file_name(stem_, number);

  SegmentRequest request;
  request.target = target_;
  request.options = options_;
  request.options.microphone_device_id = segment_microphone();
  request.frame_rate = options_.fps == 0 ? 1 : std::min<std::uint32_t>(options_.fps, 60);
  request.path = path;
  request.number = number;
  request.origin = origin;

  auto [sender, receiver] = make_event_channel();
  auto started = recorder_->start(request, std::move(sender));
  next_number_ = number + 1;
  if (!started) return fail(started.error());
  std::unique_ptr<LiveSegment> segment = std::move(*started);

  auto stop_quietly = [&] { (void)segment->stop(); };
  EventReceiver::Received first = receiver.receive_until(Clock::now() + limits_.start_timeout);
  switch (first.outcome) {
    case EventReceiver::Outcome::timed_out: stop_quietly(); return fail(CaptureError::timeout("recording start"));
    case EventReceiver::Outcome::disconnected:
      stop_quietly();
      return fail(CaptureError::recording("recorder callbacks vanished"));
    case EventReceiver::Outcome::event: break;
  }
  const Event& event = *first.event;
  if (const auto* failed = std::get_if<Failed>(&event)) {
    stop_quietly();
    return fail(CaptureError::recording(failed->text));
  }
  if (const auto* error = std::get_if<StreamError>(&event)) {
    stop_quietly();
    return fail(CaptureError::recording(error->text));
  }
  if (std::holds_alternative<Finished>(event)) {
    return fail(CaptureError::recording("recorder finished before it started"));
  }
  if (const auto* stopped = std::get_if<StreamStopped>(&event)) {
    return fail(CaptureError::recording(stopped->reason ? *stopped->reason : "stream stopped before recording began"));
  }
  const auto* confirmed = std::get_if<Started>(&event);
  const Clock::time_point time_zero =
      confirmed && confirmed->first_frame ? *confirmed->first_frame : origin.value_or(Clock::now());
  if (origin) {
    log::debug(kLog, "segment started",
               {{"segment", number},
                {"width", segment->width()},
                {"height", segment->height()},
                {"fps", options_.fps},
                {"late_ms", to_ms(Clock::now() - *origin)}});
  } else {
    log::debug(
        kLog, "segment started",
        {{"segment", number}, {"width", segment->width()}, {"height", segment->height()}, {"fps", options_.fps}});
  }
  // A writer failure while the segment records is reported the moment it happens; the event itself
  // stays in the channel for the segment's finish.
  receiver.watch([failure = failure_](const Event& e) {
    if (const auto* failed = std::get_if<Failed>(&e)) failure->report(failed->text);
  });
  std::lock_guard lock(state_mutex_);
  width_ = segment->width();
  height_ = segment->height();
  live_ = Live{std::move(segment), std::move(receiver), path, time_zero};
  return time_zero;
}

CaptureResult<void> SegmentedRecording::finish_segment(Clock::time_point cut) {
  std::optional<Live> live;
  {
    std::lock_guard lock(state_mutex_);
    live.swap(live_);
  }
  if (!live) return {};
  const Clock::duration wall = cut - live->started;

  live->segment->end_at(cut);
  CaptureResult<void> stopped = live->segment->stop();
  const Clock::time_point deadline = Clock::now() + limits_.finish_timeout;
  bool finished = false;
  std::optional<std::string> failure;
  while (!finished && !failure) {
    EventReceiver::Received got = live->events.receive_until(deadline);
    if (got.outcome != EventReceiver::Outcome::event) break;
    const Event& event = *got.event;
    if (std::holds_alternative<Finished>(event)) {
      finished = true;
    } else if (const auto* failed = std::get_if<Failed>(&event)) {
      failure = failed->text;
    } else if (const auto* error = std::get_if<StreamError>(&event)) {
      log::warn(kLog, "stream error during stop", {{"error", error->text}});
    } else {
      log::debug(kLog, "event during stop", {{"other", debug(event)}});
    }
  }
  const fs::path path = live->path;
  live.reset();  // capture, writer and channel released in every case

  if (!stopped) return fail(stopped.error());
  if (failure) {
    // The writer failed (a full disk, say): what the file holds up to there is kept when it can be read.
    failure_->report(*failure);
    if (auto seconds = media_seconds(path)) {
      log::warn(kLog, "segment cut short; keeping what was written",
                {{"path", path.string()}, {"secs", *seconds}, {"error", *failure}});
      std::lock_guard lock(state_mutex_);
      segments_.push_back(FinishedSegment{path, *seconds});
    }
    return fail(CaptureError::recording(*failure));
  }
  if (!finished) log::warn(kLog, "recorder gave no finish callback; trusting the file on disk");

  std::error_code ec;
  const std::uintmax_t bytes = fs::file_size(path, ec);
  if (ec) return fail(CaptureError::io(ec, path.string() + ": " + ec.message()));
  if (bytes == 0) return fail(CaptureError::recording("recorder wrote an empty segment"));

  const double seconds = media_seconds(path).value_or(to_seconds(wall));
  log::debug(kLog, "segment finished",
             {{"path", path.string()},
              {"secs", seconds},
              {"clock_secs", to_seconds(wall)},
              {"bytes", static_cast<std::uint64_t>(bytes)}});
  std::lock_guard lock(state_mutex_);
  segments_.push_back(FinishedSegment{path, seconds});
  return {};
}

CaptureResult<void> SegmentedRecording::pause() {
  const Clock::time_point cut = Clock::now();
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(state_mutex_);
    if (state_ != State::recording) return {};
    // The clock stops now; the segment is cut here, whenever its finish gets its turn.
    accumulated_ += std::max<Clock::duration>(cut - running_since_, Clock::duration::zero());
    state_ = State::paused;
    ticket = next_ticket_++;
  }
  notify();
  Turn turn(*this, ticket);
  auto finished = finish_segment(cut);
  if (!finished) {
    {
      std::lock_guard lock(state_mutex_);
      // Nothing records any more: a failed finish leaves the session stalled, which resumes like a pause.
      if (state_ == State::paused) state_ = State::stalled;
    }
    return fail(finished.error());
  }
  return {};
}

CaptureResult<void> SegmentedRecording::resume() {
  const Clock::time_point origin = Clock::now();
  std::uint64_t ticket = 0;
  State before = State::paused;
  {
    std::lock_guard lock(state_mutex_);
    if (state_ != State::paused && state_ != State::stalled) return {};
    // The clock runs again now; the next segment's time 0 is this moment.
    before = state_;
    state_ = State::recording;
    running_since_ = origin;
    ticket = next_ticket_++;
  }
  notify();
  Turn turn(*this, ticket);
  auto started = start_segment(origin);
  if (started) {
    std::lock_guard lock(state_mutex_);
    // A segment that could only start well after the call (its turn came late) has its time 0 later: the
    // clock leaves out what was not recorded.
    if (state_ == State::recording && running_since_ == origin) running_since_ = *started;
    return {};
  }
  {
    std::lock_guard lock(state_mutex_);
    // On failure the state stays as it was, and the time since the call is not counted.
    if (state_ == State::recording && running_since_ == origin) state_ = before;
  }
  notify();
  return fail(started.error());
}

bool SegmentedRecording::is_paused() const {
  std::lock_guard lock(state_mutex_);
  return state_ == State::paused || state_ == State::stalled;
}

SegmentedRecording::State SegmentedRecording::state() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

std::chrono::nanoseconds SegmentedRecording::elapsed() const {
  std::lock_guard lock(state_mutex_);
  std::chrono::nanoseconds total = accumulated_;
  if (state_ == State::recording) {
    total += std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::max<Clock::duration>(Clock::now() - running_since_, Clock::duration::zero()));
  }
  return total;
}

std::uint64_t SegmentedRecording::bytes_written() const {
  std::vector<fs::path> paths;
  std::uint64_t live_bytes = 0;
  {
    std::lock_guard lock(state_mutex_);
    for (const auto& s : segments_) paths.push_back(s.path);
    if (live_) live_bytes = live_->segment->recorded_bytes();
  }
  std::uint64_t total = live_bytes;
  for (const auto& p : paths) {
    std::error_code ec;
    std::uintmax_t size = fs::file_size(p, ec);
    if (!ec) total += size;
  }
  return total;
}

CaptureResult<RecordingResult> SegmentedRecording::stop() {
  const Clock::time_point cut = Clock::now();
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(state_mutex_);
    if (state_ == State::gone) return fail(CaptureError::recording("the recording has ended"));
    if (state_ == State::recording) {
      accumulated_ += std::max<Clock::duration>(cut - running_since_, Clock::duration::zero());
    }
    state_ = State::gone;
    ticket = next_ticket_++;
  }
  notify();
  Turn turn(*this, ticket);
  auto finished = finish_segment(cut);
  // Nothing records any more: the screen connection, its shared memory and the sound sources go now, and
  // the memory the recording used goes back to the system once the file is complete.
  recorder_.reset();
  // A last segment that failed does not cost the ones before it, nor what it holds itself (kept above
  // when readable): they are joined all the same, and the result says why the recording ended early.
  std::optional<std::string> cut_short = failure_->reason();
  bool any_segment = false;
  {
    std::lock_guard lock(state_mutex_);
    any_segment = !segments_.empty();
  }
  if (!finished) {
    log::warn(kLog, "last segment failed", {{"error", finished.error().text()}, {"segments_kept", any_segment}});
    if (!cut_short) cut_short = finished.error().text();
  }
  CaptureResult<RecordingResult> result = finished || any_segment ? join_and_finish() : fail(finished.error());
  if (result && cut_short) result->cut_short = cut_short;
  malloc_trim(0);
  return result;
}

CaptureResult<RecordingResult> SegmentedRecording::join_and_finish() {
  std::vector<FinishedSegment> segments;
  std::uint32_t width = 0, height = 0;
  {
    std::lock_guard lock(state_mutex_);
    segments = segments_;
    width = width_;
    height = height_;
  }
  if (segments.empty()) return fail(CaptureError::recording("nothing was recorded"));

  const Clock::time_point join_started = Clock::now();
  std::vector<std::string> paths;
  double expected_seconds = 0;
  for (const auto& s : segments) {
    paths.push_back(s.path.string());
    expected_seconds += s.seconds;
  }

  // Joined into a hidden file first; it takes the output's name only once it is complete, on disk and long
  // enough, and only then are the segments deleted.
  std::optional<std::string> join_error;
  std::optional<double> joined_seconds;
  auto temp = joined_temp(dir_, stem_);
  if (!temp) {
    join_error = temp.error();
  } else {
    if (auto joined = media::join(paths, *temp); !joined) {
      join_error = joined.error().text();
    } else if (auto ec = sync_path(*temp, false)) {
      join_error = "cannot flush " + temp->string() + ": " + ec.message();
    } else if (joined_seconds = media_seconds(*temp); !joined_seconds) {
      join_error = "the joined file cannot be read";
    } else if (*joined_seconds < expected_seconds * 0.9 - 0.25 * static_cast<double>(segments.size())) {
      char text[128];
      std::snprintf(text, sizeof text, "the joined file is too short (%.2f s of %.2f s)", *joined_seconds,
                    expected_seconds);
      join_error = text;
    } else if (auto ec = rename_no_replace(*temp, output_)) {
      // Something took the output's name meanwhile: keep every segment for the recovery.
      std::error_code remove_ec;
      fs::remove(*temp, remove_ec);
      return fail(CaptureError::io(ec, output_.string() + ": " + ec.message()));
    }
    if (join_error) {
      std::error_code remove_ec;
      fs::remove(*temp, remove_ec);
    }
  }

  double seconds = 0;
  if (!join_error) {
    (void)sync_path(dir_, true);
    for (const auto& s : segments) {
      std::error_code ec;
      fs::remove(s.path, ec);
    }
    log::info(kLog, "segments joined (faststart)",
              {{"segments", static_cast<std::uint64_t>(segments.size())}, {"ms", to_ms(Clock::now() - join_started)}});
    seconds = *joined_seconds;
  } else {
    log::warn(kLog, "join failed; keeping raw segments", {{"error", *join_error}});
    if (auto ec = rename_no_replace(segments.front().path, output_)) {
      return fail(CaptureError::io(ec, output_.string() + ": " + ec.message()));
    }
    (void)sync_path(dir_, true);
    if (segments.size() >= 2) {
      log::warn(kLog, "additional segments left next to the recording",
                {{"extra", static_cast<std::uint64_t>(segments.size() - 1)}});
    }
    // The result describes the file that is there: the first segment.
    seconds = media_seconds(output_).value_or(segments.front().seconds);
  }

  std::error_code ec;
  const std::uintmax_t bytes = fs::file_size(output_, ec);
  if (ec) return fail(CaptureError::io(ec, output_.string() + ": " + ec.message()));
  return RecordingResult{output_, from_seconds(seconds), static_cast<std::uint64_t>(bytes), width, height};
}

}  // namespace klavora::capture::recording
