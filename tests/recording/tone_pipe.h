#pragma once
// A microphone the test plays into: a PulseAudio pipe source fed from a thread in real time, 10 ms at a
// time, with a 440 Hz tone or silence. Switching the tone off takes effect with the next 10 ms, so the
// moment the sound stops is known to a few milliseconds.
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "klavora/testing/pulse_server.h"

namespace klavora::capture::test {

class TonePipe {
 public:
  static constexpr const char* kSource = "klavora_sync_mic";
  static constexpr double kHz = 440.0;

  // Loads the pipe source into `server` (its FIFO in `dir`) and starts feeding it.
  TonePipe(const klavora::testing::PulseServer& server, const std::filesystem::path& dir);
  ~TonePipe();
  TonePipe(const TonePipe&) = delete;
  TonePipe& operator=(const TonePipe&) = delete;

  bool ok() const { return fd_ >= 0; }
  void set_tone(bool on) { tone_.store(on); }

 private:
  void loop();
  int fd_ = -1;
  std::atomic<bool> tone_{true};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace klavora::capture::test
