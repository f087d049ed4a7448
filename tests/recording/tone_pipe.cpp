#include "tone_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <cmath>
#include <vector>

namespace klavora::capture::test {

TonePipe::TonePipe(const klavora::testing::PulseServer& server, const std::filesystem::path& dir) {
  const std::filesystem::path fifo = dir / "tone.fifo";
  if (!server.pactl(std::string("load-module module-pipe-source source_name=") + kSource + " file=" + fifo.string() +
                    " format=float32le rate=48000 channels=2")) {
    return;
  }
  fd_ = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return;
  thread_ = std::thread([this] { loop(); });
}

TonePipe::~TonePipe() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

void TonePipe::loop() {
  constexpr int kRate = 48000;
  constexpr int kFrames = kRate / 100;  // 10 ms
  std::vector<float> buffer(kFrames * 2);
  long long sample = 0;
  auto next = std::chrono::steady_clock::now();
  while (!stop_) {
    next += std::chrono::milliseconds(10);
    // Behind (the pipe was full while nobody read it): go on from now, never in a rush.
    if (std::chrono::steady_clock::now() - next > std::chrono::milliseconds(30))
      next = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(next);
    const bool on = tone_.load();
    for (int i = 0; i < kFrames; ++i, ++sample) {
      float v = on ? static_cast<float>(0.4 * std::sin(2 * M_PI * kHz * double(sample) / kRate)) : 0.0f;
      buffer[2 * i] = buffer[2 * i + 1] = v;
    }
    // Nobody reads while no recording listens: then the pipe fills up and the sound is lost, as it would be.
    const char* p = reinterpret_cast<const char*>(buffer.data());
    size_t left = buffer.size() * sizeof(float);
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n < 0 && errno == EAGAIN) break;
      if (n <= 0) return;
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
}

}  // namespace klavora::capture::test
