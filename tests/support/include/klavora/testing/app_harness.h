#pragma once
// The one application harness for tests of the program: the recording FakeShell (or the test's own
// shell), an App made by the program's composition root (or by the test's own) with the build's
// configuration (or the test's), and a registered AppState whose files live in a fresh folder of one
// temporary HOME, with the scripted capture backend and analytics posted to a recorder instead of the
// network.
//
// By default the App and its shell are never freed: threads the program detaches (notice timers,
// thumbnails, the recording clock) hold the App, so they must never see it go away. A fixture that
// ends every such thread first can have them freed with the harness (Options::free_app).
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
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
    // The shell the App talks to (the harness keeps it); none: a plain FakeShell.
    std::function<std::unique_ptr<shell::Shell>()> shell;
    // The build's configuration; none: the compiled-in one, checked as the program checks it.
    std::optional<config::AppContext> context;
    // The sharing service in the settings; the default is an address nothing listens on, so that no
    // test reaches a service by accident.
    std::string service_url = "http://127.0.0.1:9";
    // Runs each time the analytics sender asks whether it may send, before the setting is read.
    std::function<void()> on_consent;
    // The capture backend; none: the scripted one (backend()).
    std::function<std::unique_ptr<capture::CaptureBackend>()> backend;
    // The scripted backend grants the screen and fails every capture as unsupported.
    bool no_capture = false;
    // The App, its state and its shell (and the test's folder) go with the harness: for fixtures
    // that end every thread holding the App before the harness goes.
    bool free_app = false;
  };

  AppHarness();
  explicit AppHarness(Options options);
  ~AppHarness();
  AppHarness(const AppHarness&) = delete;
  AppHarness& operator=(const AppHarness&) = delete;

  app::App& app() { return *app_; }
  app::AppState& state() { return app_->state(); }
  // The FakeShell (the default shell, or a test's shell made from it).
  shell::FakeShell& shell() {
    if (!fake_shell_) throw std::logic_error("the harness's shell is not a FakeShell");
    return *fake_shell_;
  }
  // The test's own shell, as its own type.
  template <class Shell>
  Shell& shell_as() {
    return dynamic_cast<Shell&>(*shell_);
  }
  // The scripted backend (unless the test chose its own).
  capture::testing::ScriptedBackend& backend() {
    if (!backend_) throw std::logic_error("the harness's backend is not the scripted one");
    return *backend_;
  }
  // The test's own folder: data/ (captures.json, settings.json, ...), Videos/Klavora, Pictures/Klavora.
  const std::filesystem::path& dir() const { return dir_; }

  // Runs a command through the dispatcher, as the popover's page does, and waits for its answer.
  Result<json::Json> call(const std::string& name, json::Json args = json::Json::object(),
                          std::chrono::milliseconds limit = std::chrono::seconds(60));
  // The same from the page of the window labelled `window`.
  Result<json::Json> call_from(const std::string& window, const std::string& name,
                               json::Json args = json::Json::object(),
                               std::chrono::milliseconds limit = std::chrono::seconds(60));

  // The payloads of every event named `event` sent to the windows so far, oldest first.
  std::vector<json::Json> emitted(const std::string& event);
  // The payloads of every "state" event sent so far, oldest first.
  std::vector<json::Json> state_events() { return emitted("state"); }

  // An analytics event as the sender posted it, without the `v` and `build` every event carries.
  struct SentEvent {
    std::string name;
    json::Json properties;
  };
  // The analytics events posted so far, oldest first.
  std::vector<SentEvent> sent_events();
  // The analytics events tracked since the last call, once the sender has posted them all (it posts
  // them in order: a marker tracked now and posted means every event before it was).
  std::vector<SentEvent> new_sent_events();

 private:
  struct Sent {
    std::mutex mutex;
    std::vector<SentEvent> events;
  };
  std::filesystem::path dir_;
  bool free_app_ = false;
  shell::Shell* shell_;
  shell::FakeShell* fake_shell_;
  app::App* app_;
  capture::testing::ScriptedBackend* backend_ = nullptr;
  std::shared_ptr<Sent> sent_ = std::make_shared<Sent>();
  std::size_t seen_events_ = 0;
  int marker_ = 0;
};

}  // namespace klavora::testing
