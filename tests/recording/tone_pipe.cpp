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

void TonePipe::set_tone(bool on) {
  std::lock_guard lock(mutex_);
  changes_.push_back({Clock::now(), on});
}

void TonePipe::loop() {
  constexpr int kRate = 48000;
  constexpr int kFrames = kRate / 100;  // 10 ms
  std::vector<float> buffer(kFrames * 2);
  const auto opened = Clock::now();
  long long sample = 0;  // the next sample; it stands for the moment opened + sample / kRate
  auto moment = [&](long long n) { return opened + std::chrono::nanoseconds(n * 1'000'000'000LL / kRate); };
  while (!stop_) {
    std::this_thread::sleep_until(moment(sample + kFrames));
    // Every block whose time has come, however long the wait was.
    while (!stop_ && moment(sample + kFrames) <= Clock::now()) {
      {
        std::lock_guard lock(mutex_);
        auto reached = changes_.begin();
        for (int i = 0; i < kFrames; ++i) {
          const auto at = moment(sample + i);
          while (reached != changes_.end() && reached->at <= at) on_ = (reached++)->on;
          const float v = on_ ? static_cast<float>(0.4 * std::sin(2 * M_PI * kHz * double(sample + i) / kRate)) : 0.0f;
          buffer[2 * i] = buffer[2 * i + 1] = v;
        }
        changes_.erase(changes_.begin(), reached);
      }
      sample += kFrames;
      // The server reads the pipe only while a stream records from it (and then as soon as there is
      // something to read): meanwhile the pipe fills up and the sound is lost, as it would be.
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
}

}  // namespace klavora::capture::test
