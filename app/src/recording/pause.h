#pragma once
// Pausing and resuming the running recording: the session closes or opens a segment, the pause is
// counted, the pointer track's clock stops or goes on. The recording's state and clock change at once;
// the segment switch runs behind them under the session's own turn, never under `active_recording`.
#include "klavora/base/result.h"

namespace klavora::app {

class App;

enum class Pause { resume, pause };

// Pauses or resumes the running recording, sends "app_recording_paused"/"app_recording_resumed" and
// broadcasts. "not recording" without a recording; the session's error unchanged. Blocking.
Result<void> do_set_paused(App& app, Pause pause);

// Lets a running (not paused) recording go on in a new segment, which picks up the microphone chosen
// last. Blocking, without holding `active_recording` meanwhile.
Result<void> continue_in_new_segment(App& app);

}  // namespace klavora::app
