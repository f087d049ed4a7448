#pragma once
// A recording as a chain of segment files. Each stretch between a start or resume and the next pause or stop
// is one hidden segment file beside the output (recording/segment_naming.h); stopping finishes the last
// segment and joins them all, in order, into the output file. The platform part is a SegmentRecorder.
//
// States: recording (a live segment), paused (none), stalled (none: a pause whose segment failed to finish;
// it counts as paused, so nothing shows "recording" while nothing records, and resume starts a new
// segment), gone (after stop).
#include <chrono>
#include <cstdint>
#include <filesystem>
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

  SegmentedRecording(std::unique_ptr<SegmentRecorder> recorder, const CaptureTarget& target,
                     const RecordOptions& options, const std::filesystem::path& output, SessionLimits limits);

  CaptureResult<void> start_segment();
  CaptureResult<void> finish_segment();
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

  // Used by the operation running now (start, pause, resume, stop run one at a time).
  std::mutex op_mutex_;
  std::uint32_t next_number_ = 1;

  // Read by is_paused, elapsed and bytes_written from any thread: held only for copying.
  mutable std::mutex state_mutex_;
  State state_ = State::paused;
  std::optional<Live> live_;
  std::vector<FinishedSegment> segments_;
  std::chrono::nanoseconds accumulated_{0};
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

}  // namespace klavora::capture::recording
