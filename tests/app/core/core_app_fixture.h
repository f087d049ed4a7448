#pragma once
// A running application core without a display for the settings and shortcut tests: the one
// AppHarness (tests/support) with a shell that counts start-at-login changes, no capture, a folder of
// the test's own in the temporary HOME and analytics posted to a recorder instead of the network, plus
// a recorder of what the code logs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app.h"
#include "core/state.h"
#include "core/track.h"
#include "klavora/base/log.h"
#include "klavora/shell/fake_shell.h"
#include "klavora/testing/app_harness.h"
#include "klavora/testing/log_capture.h"

namespace klavora::coretest {

using json::Json;

// One analytics event as the sender posted it (without the `v` and `build` every event carries).
using SentEvent = testing::AppHarness::SentEvent;

// The events the harness's analytics sender posted.
class SentEvents {
 public:
  explicit SentEvents(testing::AppHarness& harness) : harness_(harness) {}
  std::vector<SentEvent> all() { return harness_.sent_events(); }
  // Waits (generously) until at least `count` events were posted; answers all posted so far.
  std::vector<SentEvent> wait_for(size_t count, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::vector<SentEvent> events;
    (void)testing::eventually(
        [&] {
          events = harness_.sent_events();
          return events.size() >= count;
        },
        limit);
    return events;
  }

 private:
  testing::AppHarness& harness_;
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

// What the process logs, as the one recording sink of tests/support has it (each test clears it in its
// fixture).
class LogRecorder {
 public:
  static LogRecorder& get() {
    static LogRecorder* recorder = new LogRecorder();
    return *recorder;
  }
  void clear() { capture_.clear(); }
  std::vector<LoggedEvent> find(const std::string& message) { return converted(capture_.find(message)); }
  std::vector<std::string> messages() { return capture_.messages(); }
  // Polls until an event with this message was logged.
  std::vector<LoggedEvent> wait_for(const std::string& message, std::chrono::seconds limit = std::chrono::seconds(20)) {
    return converted(capture_.wait_for(message, limit));
  }

 private:
  static std::vector<LoggedEvent> converted(const std::vector<testing::LoggedEvent>& events) {
    std::vector<LoggedEvent> out;
    for (const auto& e : events) out.push_back({e.level, e.message, e.fields});
    return out;
  }
  testing::LogCapture capture_;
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

// The harness as these tests use it: `shell` made by `make_shell`, no capture, the default settings,
// and a mark in the log each time an event is tracked (after `g_track_delay_ms`), so tests can check
// what came first. The App goes with the harness.
inline testing::AppHarness::Options core_harness_options(std::function<std::unique_ptr<shell::Shell>()> make_shell) {
  testing::AppHarness::Options o;
  o.shell = std::move(make_shell);
  o.no_capture = true;
  o.service_url = app::Settings{}.service_url;
  o.on_consent = [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(g_track_delay_ms.load()));
    log::debug("klavora_test", "analytics consulted");
  };
  o.free_app = true;
  return o;
}

class CoreFixture : public ::testing::Test {
 private:
  std::unique_ptr<testing::AppHarness> harness_;  // first: the references below point into it

 protected:
  CoreFixture()
      : harness_(std::make_unique<testing::AppHarness>(
            core_harness_options([] { return std::make_unique<CountingShell>(); }))),
        sent(*harness_),
        shell(harness_->shell_as<CountingShell>()),
        app(harness_->app()),
        state(&harness_->state()) {
    logs.clear();
  }

  std::filesystem::path settings_path() const { return state->settings_path; }
  // The test's own folder, a HOME for what the tests make.
  const std::filesystem::path& home() const { return harness_->dir(); }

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

  SentEvents sent;
  LogRecorder& logs = LogRecorder::get();
  CountingShell& shell;
  app::App& app;
  app::AppState* state = nullptr;
};

}  // namespace klavora::coretest
