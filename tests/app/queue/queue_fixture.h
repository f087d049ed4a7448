#pragma once
// A headless program for the upload queue's tests: the one AppHarness (tests/support: the recording
// shell, a registered AppState whose files live in a folder of the test's own, analytics recorded
// instead of sent) with no capture, settings pointing at a fake sharing service (which also answers
// the sign-in service's token endpoint), and helpers to make captures, run the worker and wait for what
// it does.
#include <gtest/gtest.h>

#include "klavora/testing/log_capture.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app.h"
#include "core/state.h"
#include "klavora/base/log.h"
#include "klavora/shell/fake_shell.h"
#include "klavora/testing/app_harness.h"
#include "klavora/testing/fake_service.h"
#include "klavora/testing/fake_uploads.h"
#include "klavora/testing/temp_dir.h"
#include "queue/worker.h"

namespace klavora::queue_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// ---- log ----

using klavora::testing::LogCapture;
using klavora::testing::LoggedEvent;

// ---- analytics ----

struct TrackedEvent {
  std::string name;
  json::Json props;
};

// The events the program sent, as the harness's analytics sender posted them.
class TrackedEvents {
 public:
  explicit TrackedEvents(testing::AppHarness& harness) : harness_(harness) {}
  std::vector<TrackedEvent> all() const;
  std::vector<TrackedEvent> named(const std::string& name) const;

 private:
  testing::AppHarness& harness_;
};

// ---- waiting ----

// Polls until `done` is true or the deadline passes; whether it became true.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds deadline = 30s);

// ---- the program ----

// A clock the test moves by hand (starts at the real time, with its sub-second digits kept).
class ManualClock {
 public:
  ManualClock();
  std::chrono::system_clock::time_point now() const;
  void advance(std::chrono::milliseconds by);
  void set(std::chrono::system_clock::time_point t);

 private:
  mutable std::mutex mutex_;
  std::chrono::system_clock::time_point now_;
};

class QueueFixture : public ::testing::Test {
 protected:
  QueueFixture();
  ~QueueFixture() override;

  app::AppState& state() { return application->state(); }
  // The test's own folder (data/, captures/, Videos/, Pictures/).
  const fs::path& dir() const { return harness_->dir(); }
  // A capture file of `size` bytes and its library item (not yet in the library).
  app::CaptureItem make_capture(const std::string& id, std::uint64_t created_at_ms, std::uint64_t size,
                                app::CaptureKind kind = app::CaptureKind::video);
  // Puts items in the library, newest first as given, and writes captures.json.
  void set_library(std::vector<app::CaptureItem> items);
  std::optional<app::CaptureItem> item(const std::string& id);
  std::optional<app::UploadStage> stage(const std::string& id);
  // The stored captures.json, read back.
  std::vector<app::CaptureItem> stored_items();

  void set_settings(const std::function<void(app::Settings&)>& change);
  void sign_in(std::uint64_t expires_at_ms, std::optional<std::string> refresh_token = std::string("r1"));

  // The worker on a thread of the test; stopped (and joined) by stop_worker or the destructor.
  void start_worker();
  void stop_worker();
  app::WorkerEnv env;
  ManualClock clock;

  std::vector<std::string> hud_titles();
  std::vector<shell::FakeShell::Emitted> hud_events();
  std::vector<std::string> sounds();

  testing::FakeService fake;  // first: it outlives the program

 private:
  std::unique_ptr<testing::AppHarness> harness_;  // before the members below, which point into it

 protected:
  shell::FakeShell& shell;
  app::App* application;
  std::unique_ptr<TrackedEvents> tracked;
  LogCapture logs;

 private:
  std::thread worker_;
  std::shared_ptr<std::mutex> sounds_mutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::string>> sounds_ = std::make_shared<std::vector<std::string>>();
};

// Answers the open request with a grab id of its own for every upload ("g1", "g2", ...), and the
// complete request with "https://share.example/b/<grab>".
void script_numbered_uploads(testing::FakeService& fake, std::optional<std::uint64_t> expires_at = std::nullopt,
                             std::size_t rolled_off = 0);

// The "fileName" of every open request, in order.
std::vector<std::string> opened_file_names(const testing::FakeService& fake);

}  // namespace klavora::queue_test
