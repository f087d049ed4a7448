#pragma once
// The one application harness for tests of the program without a display: the recording FakeShell,
// an App made by the program's composition root (or by the test's own), and a registered AppState
// whose files live in a fresh folder of one temporary HOME, with the scripted capture backend and
// analytics posted to a recorder instead of the network.
//
// The App and its shell are never freed: threads the program detaches (notice timers, thumbnails,
// the recording clock) hold the App, so they must never see it go away.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/extensions.h"
#include "core/state.h"
#include "klavora/base/json.h"
#include "klavora/base/result.h"
#include "klavora/capture/testing/scripted_backend.h"
#include "klavora/shell/fake_shell.h"
#include "klavora/testing/temp_dir.h"

namespace klavora::testing {

// One temporary HOME for the whole process (GLib reads HOME and the XDG folders once).
TempHome& harness_home();

// Polls `done` every 10 ms until it holds or the deadline passes.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(30));

class AppHarness {
 public:
  struct Options {
    // The extension points; none: the program's own composition root.
    std::function<app::Extensions(app::App&)> compose;
  };

  AppHarness();
  explicit AppHarness(Options options);
  ~AppHarness();
  AppHarness(const AppHarness&) = delete;
  AppHarness& operator=(const AppHarness&) = delete;

  app::App& app() { return *app_; }
  app::AppState& state() { return app_->state(); }
  shell::FakeShell& shell() { return *shell_; }
  capture::testing::ScriptedBackend& backend() { return *backend_; }
  // The test's own folder: data/ (captures.json, settings.json, ...), Videos/Klavora, Pictures/Klavora.
  const std::filesystem::path& dir() const { return dir_; }

  // Runs a command through the dispatcher, as a page does, and waits for its answer.
  Result<json::Json> call(const std::string& name, json::Json args = json::Json::object(),
                          std::chrono::milliseconds limit = std::chrono::seconds(60));

  // The payloads of every "state" event sent so far, oldest first.
  std::vector<json::Json> state_events();

  // An analytics event as the sender posted it, without the `v` and `build` every event carries.
  struct SentEvent {
    std::string name;
    json::Json properties;
  };
  // The analytics events posted so far, oldest first.
  std::vector<SentEvent> sent_events();

 private:
  struct Sent {
    std::mutex mutex;
    std::vector<SentEvent> events;
  };
  std::filesystem::path dir_;
  shell::FakeShell* shell_;
  app::App* app_;
  capture::testing::ScriptedBackend* backend_;
  std::shared_ptr<Sent> sent_ = std::make_shared<Sent>();
};

}  // namespace klavora::testing
