#pragma once
// A running program without a display for the recording control's tests: the shared AppHarness
// (tests/support: the recording FakeShell, a registered AppState whose files live in a fresh folder of
// one temporary HOME, the scripted capture backend, analytics posted to a recorder) with a scripted
// pointer and a recorder of the log.
#include <gtest/gtest.h>

#include "klavora/testing/log_capture.h"

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/state.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"
#include "klavora/base/result.h"
#include "klavora/capture/testing/scripted_backend.h"
#include "klavora/shell/fake_shell.h"
#include "klavora/testing/app_harness.h"
#include "klavora/testing/temp_dir.h"
#include "recording/cursor_track.h"

namespace klavora::rectest {

using json::Json;
using namespace std::chrono_literals;

// One temporary HOME for the whole process (GLib reads HOME and the XDG folders once).
testing::TempHome& shared_home();

// The same JSON value, the order of object keys aside (the analytics sender sorts them).
inline bool same_value(const Json& a, const Json& b) {
  return nlohmann::json::parse(a.dump()) == nlohmann::json::parse(b.dump());
}

// Polls `done` until it holds or the deadline passes.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds deadline = 30s);

// ---- the pointer ----

// A pointer the tests move. Each read takes the next queued state (or repeats the last one), so a
// test knows exactly which positions the sampler saw, in order.
class ScriptedPointer {
 public:
  void queue(std::vector<std::optional<app::PointerState>> states);
  void set(std::optional<app::PointerState> state);  // drops the queue
  std::size_t reads() const;
  bool drained() const;
  std::optional<app::PointerState> read();

 private:
  mutable std::mutex mutex_;
  std::deque<std::optional<app::PointerState>> queue_;
  std::optional<app::PointerState> current_;
  std::size_t reads_ = 0;
};

// The process's scripted pointer; installed as the source of every new pointer track.
ScriptedPointer& pointer();

// ---- the log ----

using klavora::testing::LogCapture;
using klavora::testing::LoggedEvent;

// ---- analytics ----

// One analytics event as the sender posted it (without the `v` and `build` every event carries).
using SentEvent = testing::AppHarness::SentEvent;

// ---- the program ----

class RecordingApp : public ::testing::Test {
 protected:
  RecordingApp();
  ~RecordingApp() override;

  app::App& app() { return *app_; }
  app::AppState& state() { return app_->state(); }
  shell::FakeShell& shell() { return *shell_; }
  capture::testing::ScriptedBackend& backend() { return *backend_; }
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path movies() const { return dir_ / "Videos" / "Klavora"; }

  // Runs a command through the dispatcher and waits for its answer.
  Result<Json> call(const std::string& name, Json args = Json::object());

  // The "recording" entry of the state snapshot.
  Json recording_status();

  // The analytics events sent since the last call (waits until the sender posted them all).
  std::vector<SentEvent> events();
  // The events of one name among `events`.
  static std::vector<SentEvent> named(const std::vector<SentEvent>& events, const std::string& name);

  std::vector<std::string> tray_titles();
  std::vector<std::string> clipboard();
  std::vector<Json> hud_events();
  // The payloads of the "recording-status" events sent so far.
  std::vector<Json> recording_statuses();
  bool has_window(const std::string& label) { return shell_->has_window(label); }
  std::size_t state_broadcasts();

  void change_settings(const std::function<void(app::Settings&)>& change);

  // Stops what still runs so that no clock outlives the test.
  void stop_leftovers();

  LogCapture logs;

 private:
  std::filesystem::path dir_;
  shell::FakeShell* shell_;
  app::App* app_;
  capture::testing::ScriptedBackend* backend_;
  std::unique_ptr<testing::AppHarness> harness_;
};

}  // namespace klavora::rectest
