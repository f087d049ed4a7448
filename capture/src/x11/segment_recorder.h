#pragma once
// The X11 segment recorder: one per recording. Its screen connection and sound sources stay open from
// segment to segment; for each segment it plans the capture afresh, then runs two threads until the
// segment stops. The capture thread grabs the planned area (or window) at fixed deadlines through the frame
// grabber, converts it to the frame size (libyuv) and hands it over through a bounded queue, dropping frames
// when the encoder falls behind; the encoder thread encodes the pictures and the mixed sound and writes the
// segment file (x11/segment_recorder_writer.h). Sound comes from PulseAudio (x11/segment_recorder_audio.h).
#include <memory>
#include <string>
#include <vector>

#include "recording/segment_recorder.h"

namespace klavora::capture::x11 {

struct CaptureSource;
struct AudioCapture;

class X11SegmentRecorder final : public recording::SegmentRecorder {
 public:
  X11SegmentRecorder();
  ~X11SegmentRecorder() override;
  std::vector<std::string> microphone_ids() override;
  CaptureResult<std::unique_ptr<recording::LiveSegment>> start(const recording::SegmentRequest& request,
                                                               recording::EventSender events) override;

 private:
  std::shared_ptr<CaptureSource> source_;  // the screen connection, from the first segment on
  std::shared_ptr<AudioCapture> audio_;    // the open sound sources
};

}  // namespace klavora::capture::x11
