#pragma once
// A running application core without a display for the settings and shortcut tests: the recording
// FakeShell, a registered AppState whose files live in a temporary HOME, analytics posted to a recorder
// instead of the network, and a recorder of what the code logs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "account/analytics.h"
#include "core/app.h"
#include "core/state.h"
#include "core/track.h"
#include "windows/hud.h"
#include "klavora/base/log.h"
#include "klavora/shell/fake_shell.h"
#include "klavora/testing/temp_dir.h"

namespace klavora::coretest {

using json::Json;

// Everything but the permission answer fails: these tests never capture.
class StubBackend : public capture::CaptureBackend {
 public:
  capture::PermissionStatus permission_status() override { return capture::PermissionStatus::granted; }
  capture::PermissionStatus request_permission() override { return capture::PermissionStatus::granted; }
  capture::CaptureResult<std::vector<capture::DisplayInfo>> displays() override { return none(); }
  capture::CaptureResult<std::vector<capture::WindowInfo>> windows() override { return none(); }
  capture::CaptureResult<capture::Screenshot> screenshot(const capture::CaptureTarget&, const capture::RecordOptions&,
                                                         const std::filesystem::path&) override {
    return none();
  }
  capture::CaptureResult<std::unique_ptr<capture::RecordingSession>> start_recording(
      const capture::CaptureTarget&, const capture::RecordOptions&, const std::filesystem::path&) override {
    return none();
  }

 private:
  static tl::unexpected<capture::CaptureError> none() {
    return tl::unexpected(capture::CaptureError::unsupported("no capture in these tests"));
  }
};

// One analytics event as the sender posted it.
struct SentEvent {
  std::string name;
  Json properties;
};

// The analytics sender's poster: keeps every posted event instead of sending it.
class SentEvents {
 public:
  app::analytics::Poster poster() {
    return [this](const std::string&, const std::string& body, const app::analytics::Headers&) -> Result<int> {
      auto parsed = Json::parse(body);
      SentEvent e{parsed.value("event_name", ""), Json::parse(parsed.value("properties", "{}"))};
      {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(e));
      }
      changed_.notify_all();
      return 200;
    };
  }
  std::vector<SentEvent> all() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits (generously) until at least `count` events were posted; answers all posted so far.
  std::vector<SentEvent> wait_for(size_t count, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return events_.size() >= count; });
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SentEvent> events_;
};

struct LoggedEvent {
  log::Level level;
  std::string message;
  log::Fields fields;
  std::string field(const std::string& key) const {
    for (const auto& f : fields)
      if (f.key == key) return f.value;
    return "<absent>";
  }
};

// Records every log event of the process. Installed once per process (the logging front takes one
// sink); each test clears it in its fixture.
class LogRecorder : public log::Sink {
 public:
  static LogRecorder& get() {
    static LogRecorder* recorder = [] {
      auto owned = std::make_unique<LogRecorder>();
      LogRecorder* raw = owned.get();
      log::install(std::move(owned));
      return raw;
    }();
    return *recorder;
  }
  bool enabled(std::string_view, log::Level) const override { return true; }
  void write(std::string_view, log::Level level, std::string_view message, const log::Fields& fields) override {
    std::lock_guard lock(mutex_);
    events_.push_back({level, std::string(message), fields});
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  std::vector<LoggedEvent> find(const std::string& message) {
    std::lock_guard lock(mutex_);
    std::vector<LoggedEvent> out;
    for (const auto& e : events_)
      if (e.message == message) out.push_back(e);
    return out;
  }
  std::vector<std::string> messages() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.message);
    return out;
  }
  // Polls until an event with this message was logged.
  std::vector<LoggedEvent> wait_for(const std::string& message, std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto found = find(message);
      if (!found.empty() || std::chrono::steady_clock::now() > deadline) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  std::mutex mutex_;
  std::vector<LoggedEvent> events_;
};

// FakeShell that also counts start-at-login changes and can refuse them.
class CountingShell : public shell::FakeShell {
 public:
  Result<void> set_autostart(bool enabled) override {
    ++autostart_calls;
    if (refuse_autostart) return fail("autostart folder is read-only");
    return FakeShell::set_autostart(enabled);
  }
  int autostart_calls = 0;
  bool refuse_autostart = false;
};

// How long tracking an event takes, for tests that check that a tracked event comes before other work.
inline std::atomic<int> g_track_delay_ms{0};

// Builds and registers an AppState whose files live in `data_dir` and whose analytics go to `sent`.
inline app::AppState& register_test_state(app::App& app, SentEvents& sent, const std::filesystem::path& data_dir) {
  auto s = std::make_unique<app::AppState>();
  s->backend = std::make_unique<StubBackend>();
  s->data_dir = data_dir;
  s->settings_path = data_dir / "settings.json";
  s->captures_path = data_dir / "captures.json";
  s->thumbs_dir = data_dir / "thumbs";
  app::AppState* raw = s.get();
  s->analytics = std::make_unique<app::analytics::Analytics>(
      data_dir,
      [raw] {
        // Marks in the log the moment an event is tracked, so tests can check what came first.
        std::this_thread::sleep_for(std::chrono::milliseconds(g_track_delay_ms.load()));
        log::debug("klavora_test", "analytics consulted");
        return raw->settings.with([](const app::Settings& st) { return st.share_usage; });
      },
      "http://127.0.0.1:9/insights/track", sent.poster());
  app.register_state(std::move(s));
  return *raw;
}

class CoreFixture : public ::testing::Test {
 protected:
  CoreFixture() {
    logs.clear();
    state = &register_test_state(app, sent, home.data_home() / "com.orvendel.klavora");
  }
  // A notice shown by the code under test leaves a timer behind that must not outlive the app.
  ~CoreFixture() override { app::stop_hud_hiders(app); }

  std::filesystem::path settings_path() const { return state->settings_path; }

  // Sends a marker event and answers everything posted before it: what the code under test sent
  // earlier is then certainly there, so "nothing was sent" can be checked without waiting.
  std::vector<SentEvent> events_until_marker() {
    app::track(app, "test_marker", Json::object());
    for (size_t n = 1;; ++n) {
      auto got = sent.wait_for(n);
      if (got.size() < n) {
        ADD_FAILURE() << "marker never arrived";
        return got;
      }
      if (got.back().name == "test_marker") {
        got.pop_back();
        return got;
      }
    }
  }

  testing::TempHome home;
  SentEvents sent;
  LogRecorder& logs = LogRecorder::get();
  CountingShell shell;
  app::App app{shell, *config::build_app_context()};
  app::AppState* state = nullptr;
};

}  // namespace klavora::coretest
