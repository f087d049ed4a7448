#pragma once
// The program's extension points: narrow interfaces the features call instead of reaching for a
// window or a feature that may not be part of the build. The composition root (compose_extensions in
// wiring/commands.cpp, next to the command table) picks one implementation of each, once, when the App
// is made; tests pass their own.
#include <memory>

#include "library/service_calls.h"
#include "recording/camera_bubble.h"
#include "recording/cursor_track.h"
#include "recording/recording_windows.h"
#include "selection/annotator_hook.h"
#include "update/auto_update.h"

namespace klavora::app {

class App;

struct Extensions {
  std::unique_ptr<RecordingWindows> recording_windows;
  std::unique_ptr<CameraBubble> camera_bubble;
  std::unique_ptr<AnnotatorHook> annotator;
  // Where each new pointer track reads the pointer; none: the X11 pointer.
  PointerSourceFactory pointer_source;
  // The credentials of a share page's rename; none: the account services' own.
  library::BearerSource rename_bearer;
  // The automatic update's pace (the product's unless the composition root or a test sets another
  // before start-up).
  auto_update::Timing update_pace;
};

}  // namespace klavora::app
