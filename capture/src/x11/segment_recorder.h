#pragma once
// The X11 segment recorder: for each segment it plans the capture afresh, then runs two threads until the
// segment stops. The capture thread grabs the planned area (or window) at fixed deadlines through the frame
// grabber, converts it to the frame size (libyuv) and hands it over through a bounded queue, dropping frames
// when the encoder falls behind; the encoder thread encodes the pictures and the mixed sound and writes the
// segment file (x11/segment_recorder_writer.h). Sound comes from PulseAudio (x11/segment_recorder_audio.h).
#include <memory>
#include <string>
#include <vector>

#include "recording/segment_recorder.h"

namespace klavora::capture::x11 {

class X11SegmentRecorder final : public recording::SegmentRecorder {
 public:
  std::vector<std::string> microphone_ids() override;
  CaptureResult<std::unique_ptr<recording::LiveSegment>> start(const recording::SegmentRequest& request,
                                                               recording::EventSender events) override;
};

}  // namespace klavora::capture::x11
