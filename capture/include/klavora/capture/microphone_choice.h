#pragma once
// The microphone the user picked, as running recordings see it. A recording takes its microphone from its
// options when it starts; when the user picks another microphone while it runs, the application calls
// `choose_recording_microphone`, and every segment the recording starts from then on (after a pause and
// resume) records from the new one. Recordings started later take their options' id as usual.
#include <cstdint>
#include <optional>
#include <string>

namespace klavora::capture {

struct MicrophoneChoice {
  std::optional<std::string> device_id;  // none: the system default
  std::uint64_t generation = 0;          // grows with every choice; 0 before the first
};

// Records the user's choice (process-wide, thread-safe).
void choose_recording_microphone(std::optional<std::string> device_id);

// The latest choice.
MicrophoneChoice recording_microphone();

}  // namespace klavora::capture
