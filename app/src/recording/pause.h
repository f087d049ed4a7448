#pragma once
// Pausing and resuming the running recording: the session closes or opens a segment, the pause is
// counted, the pointer track's clock stops or goes on.
#include "klavora/base/result.h"

namespace klavora::app {

class App;

enum class Pause { resume, pause };

// Pauses or resumes the running recording, sends "app_recording_paused"/"app_recording_resumed" and
// broadcasts. "not recording" without a recording; the session's error unchanged. Blocking.
Result<void> do_set_paused(App& app, Pause pause);

}  // namespace klavora::app
