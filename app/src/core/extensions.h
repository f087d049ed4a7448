#pragma once
// The program's extension points: narrow interfaces the features call instead of reaching for a
// window or a feature that may not be part of the build. The composition root (compose_extensions in
// core/commands.cpp, next to the command table) picks one implementation of each, once, when the App
// is made; tests pass their own.
#include <memory>

#include "recording/camera_bubble.h"
#include "recording/recording_windows.h"
#include "selection/annotator_hook.h"

namespace klavora::app {

class App;

struct Extensions {
  std::unique_ptr<RecordingWindows> recording_windows;
  std::unique_ptr<CameraBubble> camera_bubble;
  std::unique_ptr<AnnotatorHook> annotator;
};

// The implementations of this build (core/commands.cpp).
Extensions compose_extensions(App& app);

}  // namespace klavora::app
