#pragma once
// A private PulseAudio server for one test: `pulseaudio` (as root is fine) with its own runtime
// folder and socket, a null sink as the default output, a sine source standing in for a microphone
// (the default source, 440 Hz) and a sine player into the null sink standing in for system audio
// (1000 Hz, heard on the sink's monitor). Stopped when the object goes.
#include <string>
#include <sys/types.h>

#include "klavora/testing/temp_dir.h"

namespace klavora::testing {

class PulseServer {
 public:
  static constexpr const char* kSink = "klavora_test_sink";
  static constexpr const char* kSinkMonitor = "klavora_test_sink.monitor";
  static constexpr const char* kMicrophone = "klavora_test_mic";
  static constexpr const char* kMicrophoneName = "Test Microphone";
  static constexpr double kMicrophoneHz = 440.0;
  static constexpr double kSystemAudioHz = 1000.0;

  PulseServer();
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // True once the server answered.
  bool ok() const { return ready_; }
  // The server address, "unix:<socket>".
  const std::string& address() const { return address_; }
  // Points this process (and the children it starts) at the server: sets PULSE_SERVER.
  void export_env() const;
  // Stops the server now; PULSE_SERVER keeps pointing at the dead socket.
  void stop();
  // Runs `pactl <args>` against the server; true when it exits 0.
  bool pactl(const std::string& args) const;
  // The server's own log (warnings and errors), for failure messages.
  std::string log() const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  bool ready_ = false;
  std::string address_;
};

}  // namespace klavora::testing
