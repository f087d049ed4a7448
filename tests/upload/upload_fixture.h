#pragma once
// Shared pieces of the service client's tests: a fake service per test, files of any size, and a
// log sink that keeps every event so tests can look at what was logged.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "klavora/base/log.h"
#include "klavora/testing/fake_service.h"
#include "klavora/testing/fake_uploads.h"
#include "klavora/testing/temp_dir.h"
#include "klavora/upload/client.h"

namespace klavora::upload::test {

struct LoggedEvent {
  std::string target;
  log::Level level;
  std::string message;
  log::Fields fields;

  std::string field(std::string_view key) const {
    for (const auto& f : fields) {
      if (f.key == key) return f.value;
    }
    return "<none>";
  }
};

class KeptLog final : public log::Sink {
 public:
  bool enabled(std::string_view, log::Level) const override { return true; }
  void write(std::string_view target, log::Level level, std::string_view message, const log::Fields& fields) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(target), level, std::string(message), fields});
  }
  std::vector<LoggedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LoggedEvent> events_;
};

// The process-wide sink of this test program (installed on first use, at debug level).
inline KeptLog& kept_log() {
  static KeptLog* sink = [] {
    auto owned = std::make_unique<KeptLog>();
    KeptLog* raw = owned.get();
    if (!log::install(std::move(owned))) throw std::runtime_error("a log sink was installed already");
    return raw;
  }();
  return *sink;
}

// Bytes whose every position differs from its neighbours', so a misplaced part shows.
inline std::string pattern_bytes(std::uint64_t offset, std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t x = offset + i;
    out[i] = static_cast<char>((x * 2654435761u) >> 13);
  }
  return out;
}

inline std::filesystem::path make_file(const testing::TempDir& dir, const std::string& name, std::uint64_t size) {
  auto path = dir / name;
  std::string bytes = pattern_bytes(0, static_cast<std::size_t>(size));
  testing::write_file(path, bytes);
  return path;
}

inline UploadMeta video_meta(std::uint64_t bytes) {
  UploadMeta m;
  m.kind = "video";
  m.file_name = "Recording 2025-03-14 at 09.05.33.mp4";
  m.content_type = "video/mp4";
  m.bytes = bytes;
  m.width = 1920;
  m.height = 1080;
  m.duration_secs = 12.5;
  return m;
}

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { kept_log().clear(); }

  Client client(Auth auth = Auth::bearer("token-1"), ClientOptions options = {}) {
    auto c = Client::create(fake.base_url(), std::move(auth), options);
    if (!c) throw std::runtime_error("client: " + c.error().text());
    return std::move(*c);
  }

  testing::FakeService fake;
  testing::TempDir dir;
};

}  // namespace klavora::upload::test
