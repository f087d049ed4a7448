#pragma once
// Helpers shared by the recovery and device-command tests: segment fixtures in a folder, a recorder of
// what the program logs, and a running application core without a display (the one AppHarness).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/state.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"
#include "klavora/capture/testing/scripted_backend.h"
#include "klavora/shell/fake_shell.h"
#include "klavora/testing/app_harness.h"
#include "klavora/testing/log_capture.h"
#include "klavora/testing/media_fixtures.h"

namespace klavora::recoverytest {

using json::Json;
namespace fs = std::filesystem;

// A clip written like a recording segment: `frames` at 30 fps, 320 x 240 unless told otherwise.
testing::VideoFixture segment(int frames, int luma, int width = 320, int height = 240);
// Writes the clip at `path` (failing the test when it cannot).
fs::path write_segment(const fs::path& path, const testing::VideoFixture& clip);
// File names in `folder` (not its subfolders), sorted.
std::vector<std::string> names_in(const fs::path& folder);
// The names beginning with "." (hidden).
std::vector<std::string> hidden_in(const fs::path& folder);

struct LoggedEvent {
  log::Level level;
  std::string message;
  log::Fields fields;
  std::string field(const std::string& key) const;
};

// Every log event of the process, as the one recording sink of tests/support has it.
class LogRecorder {
 public:
  static LogRecorder& get();
  void clear() { capture_.clear(); }
  std::vector<LoggedEvent> find(const std::string& message);

 private:
  testing::LogCapture capture_;
};

// One analytics event as the sender posted it (without the `v` and `build` every event carries).
using SentEvent = testing::AppHarness::SentEvent;

// The analytics events the harness's sender posted.
class SentEvents {
 public:
  explicit SentEvents(testing::AppHarness& harness) : harness_(harness) {}
  // Waits (generously) until an event named `name` was posted at least `count` times; answers those.
  std::vector<SentEvent> wait_for(const std::string& name, std::size_t count = 1,
                                  std::chrono::seconds limit = std::chrono::seconds(30));
  std::vector<SentEvent> all() { return harness_.sent_events(); }

 private:
  testing::AppHarness& harness_;
};

// Polls `done` until it holds or the deadline passes.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
  return testing::eventually(done, deadline);
}

// The application of these tests: the one AppHarness (its recording folder made), plus the log.
class AppFixture : public ::testing::Test {
 private:
  std::unique_ptr<testing::AppHarness> harness_;  // first: the references below point into it

 protected:
  AppFixture();
  ~AppFixture() override = default;

  app::AppState& state() { return app.state(); }
  fs::path movies() const { return harness_->dir() / "Videos" / "Klavora"; }
  // The events named `name` emitted to every window.
  std::vector<Json> emitted(const std::string& name);
  std::size_t broadcasts() { return emitted("state").size(); }
  // Runs a command through the dispatcher and waits for its answer.
  Result<Json> call(const std::string& name, Json args = Json::object()) {
    return harness_->call(name, std::move(args));
  }

  SentEvents sent;
  LogRecorder& logs = LogRecorder::get();
  shell::FakeShell& shell;
  app::App& app;
  capture::testing::ScriptedBackend* backend = nullptr;  // owned by the state
};

}  // namespace klavora::recoverytest
