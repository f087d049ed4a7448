#pragma once
// A microphone the test plays into: a PulseAudio pipe source fed from a thread, 10 ms at a time, with a
// 440 Hz tone or silence. Like a device's converter, it keeps its own sample clock: every sample stands for
// one moment since the pipe opened, and the tone is on in it when the tone was on at that moment. A thread
// that the machine kept waiting catches up at once with every sample it owes, so a busy machine delays the
// sound but never loses time in it; the moment the sound stops is known to the sample.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
  // From now on the tone is `on`.
  void set_tone(bool on);

 private:
  using Clock = std::chrono::steady_clock;
  struct Change {
    Clock::time_point at;
    bool on;
  };
  void loop();
  int fd_ = -1;
  std::mutex mutex_;
  bool on_ = true;               // the tone before the first change still waiting
  std::vector<Change> changes_;  // in time order, not yet reached by the samples
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace klavora::capture::test
