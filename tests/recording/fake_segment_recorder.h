#pragma once
// A scripted segment recorder for the session's tests: each segment follows a script (what its file
// holds, which events it sends when it starts, while it runs and when it is stopped), and everything the
// session asked of it is recorded.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "recording/segment_recorder.h"

namespace klavora::capture::test {

struct SegmentScript {
  std::optional<CaptureError> start_error;  // the recorder refuses to start (a plan error, say)
  enum class File { clip, empty, junk, none };
  File file = File::clip;  // what the segment file holds once the segment began
  int clip_frames = 15;    // at 30 frames per second
  int clip_luma = 100;
  int clip_width = 320;
  int clip_height = 240;
  std::vector<recording::Event> start_events{recording::Started{}};  // none: the start times out
  bool vanish_after_start = false;                                   // every sending end dropped then
  std::vector<recording::Event> running_events;                      // sent right after the start events
  std::optional<CaptureError> stop_error;
  std::vector<recording::Event> stop_events{recording::Finished{}};  // none: no finish callback
  bool vanish_after_stop = false;
  std::function<void(recording::EventSender)> after_stop;  // given a sending end after the stop events
  // Given a sending end once the segment runs (after the start and running events), to send more while it
  // records, as a writer that fails midway does.
  std::function<void(recording::EventSender)> while_running;
};

struct FakeRecord {
  std::mutex mutex;
  std::deque<SegmentScript> scripts;  // taken one per segment; a default script when empty
  std::vector<std::string> microphones;
  std::vector<recording::SegmentRequest> requests;
  int stops = 0;
  int microphone_lookups = 0;

  void add(SegmentScript script) {
    std::lock_guard lock(mutex);
    scripts.push_back(std::move(script));
  }
  int stop_count() {
    std::lock_guard lock(mutex);
    return stops;
  }
  std::vector<recording::SegmentRequest> seen() {
    std::lock_guard lock(mutex);
    return requests;
  }
};

class FakeSegmentRecorder final : public recording::SegmentRecorder {
 public:
  explicit FakeSegmentRecorder(std::shared_ptr<FakeRecord> record) : record_(std::move(record)) {}
  std::vector<std::string> microphone_ids() override;
  CaptureResult<std::unique_ptr<recording::LiveSegment>> start(const recording::SegmentRequest& request,
                                                               recording::EventSender events) override;

 private:
  std::shared_ptr<FakeRecord> record_;
};

}  // namespace klavora::capture::test
