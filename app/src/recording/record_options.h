#pragma once
// The switches of the next recording: microphone, system audio, visible pointer, pointer trails,
// pointer highlight and hiding notifications.
#include <string>

#include "klavora/base/result.h"

namespace klavora::app {

class App;

inline constexpr const char* kMicrophoneOff =
    "Microphone access is off for Klavora. Check that the sound server (PulseAudio or PipeWire) is running "
    "and that a microphone is connected, then try again.";

// Stores the option (the next recording picks it up), lets a running recording go on in a new
// segment, sends "app_record_option_set" and broadcasts. "unknown option {name}" for any other name.
// Blocking (the microphone may be asked for).
Result<void> set_record_option(App& app, const std::string& name, bool value);

}  // namespace klavora::app
