/*
 * Plays one script per segment in place of a real recorder. Starting a segment notes the request,
 * takes the next script, writes the segment file and sends the scripted events. The live segment
 * it returns keeps the script and a sending end, which stopping uses for the rest. The shared
 * record is touched under its mutex, while files, events and callbacks are handled outside the
 * lock.
 */
#include "fake_segment_recorder.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "klavora/testing/media_fixtures.h"
#include "klavora/testing/temp_dir.h"

namespace klavora::capture::test {
namespace {

class FakeLiveSegment final : public recording::LiveSegment {
 public:
  FakeLiveSegment(std::shared_ptr<FakeRecord> record, SegmentScript script, std::filesystem::path path,
                  recording::EventSender events)
      : record_(std::move(record)), script_(std::move(script)), path_(std::move(path)), events_(std::move(events)) {}

  std::uint32_t width() const override { return static_cast<std::uint32_t>(script_.clip_width); }
  std::uint32_t height() const override { return static_cast<std::uint32_t>(script_.clip_height); }

  CaptureResult<void> stop() override {
    {
      // Released before the callback runs, because the mutex is not recursive and after_stop may
      // call stop_count() or seen().
      std::lock_guard lock(record_->mutex);
      ++record_->stops;
    }
    for (const auto& e : script_.stop_events) events_.send(e);
    if (script_.after_stop) script_.after_stop(events_);
    if (script_.vanish_after_stop) events_.reset();
    // Comes last, so a script can send its stop events and still have the stop fail.
    if (script_.stop_error) return fail(*script_.stop_error);
    return {};
  }

  std::uint64_t recorded_bytes() const override {
    std::error_code ec;
    auto size = std::filesystem::file_size(path_, ec);
    // A missing file, as File::none leaves it, counts as 0 bytes instead of throwing.
    return ec ? 0 : size;
  }

 private:
  std::shared_ptr<FakeRecord> record_;
  SegmentScript script_;
  std::filesystem::path path_;
  recording::EventSender events_;
};

}  // namespace

std::vector<std::string> FakeSegmentRecorder::microphone_ids() {
  std::lock_guard lock(record_->mutex);
  ++record_->microphone_lookups;
  return record_->microphones;
}

CaptureResult<std::unique_ptr<recording::LiveSegment>> FakeSegmentRecorder::start(
    const recording::SegmentRequest& request, recording::EventSender events) {
  SegmentScript script;
  {
    std::lock_guard lock(record_->mutex);
    record_->requests.push_back(request);
    // With no script queued the default applies: a 15-frame clip of 320x240, Started now and
    // Finished on stop.
    if (!record_->scripts.empty()) {
      script = std::move(record_->scripts.front());
      record_->scripts.pop_front();
    }
  }
  // A refused start has already used up its script and noted its request, but it makes no file and
  // sends no event.
  if (script.start_error) return fail(*script.start_error);
  // The session only ever asks for a free name.
  EXPECT_FALSE(std::filesystem::exists(request.path)) << request.path;
  switch (script.file) {
    case SegmentScript::File::clip: {
      klavora::testing::VideoFixture clip;
      clip.width = script.clip_width;
      clip.height = script.clip_height;
      clip.frames = script.clip_frames;
      clip.luma = script.clip_luma;
      auto written = klavora::testing::write_video_fixture(request.path, clip);
      EXPECT_TRUE(written.has_value()) << (written ? "" : written.error());
      break;
    }
    case SegmentScript::File::empty: klavora::testing::write_file(request.path, ""); break;
    case SegmentScript::File::junk: klavora::testing::write_file(request.path, "this is not a video"); break;
    case SegmentScript::File::none: break;
  }
  for (const auto& e : script.start_events) events.send(e);
  for (const auto& e : script.running_events) events.send(e);
  if (script.while_running) script.while_running(events);
  // Drops only this end; a copy that while_running kept still holds the channel open.
  if (script.vanish_after_start) events.reset();
  return std::unique_ptr<recording::LiveSegment>(
      std::make_unique<FakeLiveSegment>(record_, std::move(script), request.path, std::move(events)));
}

}  // namespace klavora::capture::test
