#pragma once
// A running program for the library's tests: the shared AppHarness (tests/support: the fake shell, a
// registered AppState whose files live in a fresh folder of the shared temporary HOME, a scripted
// capture backend, analytics posted to a recorder) with the library's own helpers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/command_args.h"
#include "core/state.h"
#include "klavora/base/json.h"
#include "klavora/base/result.h"
#include "klavora/shell/fake_shell.h"
#include "klavora/testing/app_harness.h"
#include "core/state/capture_item.h"

namespace klavora::testing {

// One analytics event as the sender posted it (without the `v` and `build` every event carries).
using SentEvent = AppHarness::SentEvent;

class LibraryApp : public ::testing::Test {
 private:
  std::unique_ptr<AppHarness> harness_;  // first: the references below point into it

 protected:
  LibraryApp();
  ~LibraryApp() override;

  // A folder for this test inside the shared HOME (removed and made again).
  const std::filesystem::path& dir() const { return dir_; }
  app::AppState& state() { return app.state(); }

  // An item for a file written now in dir()/<name> (contents: the name).
  app::CaptureItem capture(const std::string& id, const std::string& name,
                           app::CaptureKind kind = app::CaptureKind::video);
  // Puts items into the library as it was loaded (no save, no broadcast).
  void load(std::vector<app::CaptureItem> items);
  std::vector<app::CaptureItem> items();
  // captures.json as it is on disk now.
  std::vector<app::CaptureItem> saved_items();

  // Runs a command through the dispatcher and waits for its answer.
  Result<json::Json> call(const std::string& name, json::Json args = json::Json::object());

  // The events sent since the last call (it waits until the sender has posted all of them).
  std::vector<SentEvent> events();
  // Number of "state" broadcasts so far.
  std::size_t broadcasts();

  // Polls `done` until it holds or the deadline passes.
  static bool eventually(const std::function<bool()>& done,
                         std::chrono::milliseconds deadline = std::chrono::seconds(60));

  shell::FakeShell& shell;
  app::App& app;

 private:
  std::filesystem::path dir_;
};

}  // namespace klavora::testing
