#pragma once
// Recording and overlay actions that the global shortcuts start. The recording control and the
// selection overlay (selection/) provide them; the camera bubble's part goes through the chosen
// CameraBubble (recording/camera_bubble.h).
#include "klavora/base/result.h"

namespace klavora::app {

class App;

// Cancels the countdown, stops the running recording, or asks for the screen permission and opens the
// recording overlay. Reports its own failures. Callers start it as a task and do not wait.
void toggle_recording(App& app);

// Pauses or resumes the running recording on a task of its own; returns at once.
void toggle_pause(App& app);

// Hides the popover and opens the selection overlay "select" for a recording or a screenshot, with the
// whole screen preselected (`full`) or picking a window (`window`, which wins over `full`); an open
// overlay is only focused. The error is the work-area error or the shell's text (selection/).
Result<void> open_select_overlay_mode(App& app, bool recording, bool full, bool window);

// Asks the window "select" to close when it exists; Escape is released when it is destroyed.
void close_select_overlay(App& app);

// Registers Escape again while the overlay is open, after the global shortcuts were registered anew
// (which drops every shortcut of the program); nothing without an overlay.
void hold_overlay_escape(App& app);

// Forgets the recording area and, when the camera bubble was on, closes it and tells the windows.
void drop_camera_on_cancel(App& app);

}  // namespace klavora::app
