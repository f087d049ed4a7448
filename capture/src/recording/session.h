#pragma once
// A recording as a chain of segment files. Each stretch between a start or resume and the next pause or stop
// is one hidden segment file beside the output (recording/segment_naming.h); stopping finishes the last
// segment and joins them all, in order, into the output file. The platform part is a SegmentRecorder.
//
// States: recording (a live segment), paused (none), stalled (none: a pause whose segment failed to finish;
// it counts as paused, so nothing shows "recording" while nothing records, and resume starts a new
// segment), gone (after stop).
//
// A segment that cannot be written (a full disk) is not lost: what its file holds up to the failure is kept
// as a segment when it can be read, and the stop joins it with the others; the listener of
// set_failure_listener hears of the failure when it happens, so that the recording is ended at once.
//
// The state and the clock change the moment pause, resume or stop is called (the key press); the segment
// work behind it (finishing one segment, starting the next) then runs in call order under the session's
// own turn, so a reader (the tray clock, the state snapshot) never waits for it. A pause cuts its segment
// at the moment it was called, and a resume's segment has its time 0 at the moment it was called, so the
// recorded file lasts what the clock counted.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "klavora/capture/backend.h"
#include "recording/event.h"
#include "recording/segment_recorder.h"

namespace klavora::capture::recording {

struct SessionLimits {
  std::chrono::milliseconds start_timeout{5000};    // wait for a segment's first event
  std::chrono::milliseconds finish_timeout{15000};  // one deadline for a segment's whole finish
};

class SegmentedRecording final : public RecordingSession {
 public:
  // Starts the recording with its first segment. The output must not exist: a recording never replaces a
  // file (the caller picks a free name). Fails when the first segment does not start.
  static CaptureResult<std::unique_ptr<SegmentedRecording>> start(std::unique_ptr<SegmentRecorder> recorder,
                                                                  const CaptureTarget& target,
                                                                  const RecordOptions& options,
                                                                  const std::filesystem::path& output,
                                                                  SessionLimits limits = {});
  // Without a stop: the live segment is released at once, nothing is joined, every segment file stays.
  ~SegmentedRecording() override;

  void set_state_listener(std::function<void()> listener) override;
  // A segment whose writer fails (a full disk) ends the recording: the listener hears of it at once;
  // a later pause or stop keeps what the segment holds, and the stop joins it with the others.
  void set_failure_listener(std::function<void(const std::string& reason)> listener) override;
  CaptureResult<RecordingResult> stop() override;
  CaptureResult<void> pause() override;
  CaptureResult<void> resume() override;
  bool is_paused() const override;
  std::chrono::nanoseconds elapsed() const override;
  std::uint64_t bytes_written() const override;

  enum class State { recording, paused, stalled, gone };
  State state() const;

 private:
  struct FinishedSegment {
    std::filesystem::path path;
    double seconds = 0;  // its length: media duration, else wall-clock time
  };
  struct Live {
    std::unique_ptr<LiveSegment> segment;
    EventReceiver events;
    std::filesystem::path path;
    std::chrono::steady_clock::time_point started;
  };
  // One operation's turn: operations wait for theirs in the order they were called.
  class Turn {
   public:
    Turn(SegmentedRecording& session, std::uint64_t ticket);
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    SegmentedRecording& session_;
  };

  // The first writer failure of the recording and who is told of it. Shared with the segments' event
  // watchers, which may report from the recorder's threads while the session goes.
  class FailureSignal {
   public:
    void report(const std::string& reason);
    void set_listener(std::function<void(const std::string&)> listener);
    std::optional<std::string> reason() const;

   private:
    mutable std::mutex mutex_;
    std::function<void(const std::string&)> listener_;
    std::optional<std::string> reason_;
    bool told_ = false;
  };

  SegmentedRecording(std::unique_ptr<SegmentRecorder> recorder, const CaptureTarget& target,
                     const RecordOptions& options, const std::filesystem::path& output, SessionLimits limits);

  // Starts the next segment; `origin` is its time 0 (none: when its capture starts). Returns that time 0.
  CaptureResult<std::chrono::steady_clock::time_point> start_segment(
      std::optional<std::chrono::steady_clock::time_point> origin);
  // Finishes the live segment, cut at `cut`.
  CaptureResult<void> finish_segment(std::chrono::steady_clock::time_point cut);
  void notify();
  std::optional<std::string> segment_microphone();
  CaptureResult<RecordingResult> join_and_finish();

  // Fixed at the start.
  std::unique_ptr<SegmentRecorder> recorder_;
  const std::filesystem::path output_;
  const std::filesystem::path dir_;
  const std::string stem_;
  const RecordOptions options_;
  const CaptureTarget target_;
  const SessionLimits limits_;
  const std::uint64_t microphone_generation_;  // choices made after this reach the next segment
  const std::shared_ptr<FailureSignal> failure_ = std::make_shared<FailureSignal>();

  // Turns: start, pause, resume and stop do their segment work one at a time, in call order.
  std::mutex turn_mutex_;
  std::condition_variable turn_cv_;
  std::uint64_t serving_ = 0;
  // Used by the operation whose turn it is.
  std::uint32_t next_number_ = 1;

  // Read by is_paused, elapsed and bytes_written from any thread: held only for copying.
  mutable std::mutex state_mutex_;
  State state_ = State::paused;
  std::uint64_t next_ticket_ = 0;
  std::optional<Live> live_;
  std::vector<FinishedSegment> segments_;
  // The clock: time counted before the current stretch, and when that stretch began (while recording).
  std::chrono::nanoseconds accumulated_{0};
  std::chrono::steady_clock::time_point running_since_{};
  std::function<void()> listener_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

}  // namespace klavora::capture::recording
