/*
 * Keeps one microphone choice for the whole process behind a mutex. Choosing raises the generation
 * even for the same device or none, so a reader can compare generations to notice a new pick.
 */
#include "klavora/capture/microphone_choice.h"

#include <mutex>

namespace klavora::capture {
namespace {

std::mutex& choice_mutex() {
  static std::mutex m;
  return m;
}

MicrophoneChoice& choice() {
  static MicrophoneChoice c;
  return c;
}

}  // namespace

void choose_recording_microphone(std::optional<std::string> device_id) {
  std::lock_guard lock(choice_mutex());
  choice().device_id = std::move(device_id);
  ++choice().generation;
}

MicrophoneChoice recording_microphone() {
  std::lock_guard lock(choice_mutex());
  return choice();
}

}  // namespace klavora::capture
