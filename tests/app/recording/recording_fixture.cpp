/*
 * Drives the recording tests from a fake pointer and a harnessed program. Each test's constructor
 * clears the process-wide pointer, builds a fresh harness and makes its pointer source a thin
 * adapter that forwards to that pointer. Sampler reads and test changes then meet under one mutex.
 * Commands go in through the harness, and results come back from the state snapshot, the sent
 * events and the fake shell's records. Teardown stops the recording and waits for background work
 * while the harness is still alive.
 */
#include "recording_fixture.h"

#include <future>
#include <thread>

#include "core/analytics.h"
#include "account/remote_captures.h"
#include "account/brands.h"
#include "wiring/dispatch.h"
#include "core/extensions.h"
#include "wiring/snapshot.h"
#include "klavora/base/json.h"
#include "recording/recording_clock.h"
#include "recording/stop.h"
#include "windows/hud.h"

namespace fs = std::filesystem;

namespace klavora::rectest {

testing::TempHome& shared_home() { return testing::harness_home(); }

// The condition is tested before the clock, so it runs at least once even with a zero deadline.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// ---- the pointer ----

void ScriptedPointer::queue(std::vector<std::optional<app::PointerState>> states) {
  std::lock_guard lock(mutex_);
  for (auto& s : states) queue_.push_back(s);
}

// Reads already counted stay counted, so a test should compare differences of `reads()`.
void ScriptedPointer::set(std::optional<app::PointerState> state) {
  std::lock_guard lock(mutex_);
  queue_.clear();
  current_ = state;
}

std::size_t ScriptedPointer::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

bool ScriptedPointer::drained() const {
  std::lock_guard lock(mutex_);
  return queue_.empty();
}

// With A and B queued, three reads give A, B, B; the queue counts as drained once B is handed out,
// perhaps before the sampler has used it.
std::optional<app::PointerState> ScriptedPointer::read() {
  std::lock_guard lock(mutex_);
  if (!queue_.empty()) {
    current_ = queue_.front();
    queue_.pop_front();
  }
  ++reads_;
  return current_;
}

namespace {

class ScriptedSource final : public app::PointerSource {
 public:
  std::optional<app::PointerState> read() override { return pointer().read(); }
};

}  // namespace

ScriptedPointer& pointer() {
  // Never deleted, so a thread still reading while the process exits finds it intact.
  static ScriptedPointer* p = new ScriptedPointer();
  return *p;
}

// ---- the program ----

RecordingApp::RecordingApp() {
  pointer().set(std::nullopt);
  harness_ = std::make_unique<testing::AppHarness>();
  // Every pointer track of these tests reads the scripted pointer.
  harness_->app().extensions().pointer_source = [] { return std::make_unique<ScriptedSource>(); };
  dir_ = harness_->dir();
  shell_ = &harness_->shell();
  app_ = &harness_->app();
  backend_ = &harness_->backend();
}

RecordingApp::~RecordingApp() {
  stop_leftovers();
  // Waiting notice hiders would keep the process from ending.
  app::stop_hud_hiders(*app_);
}

// The stop's result is dropped because a test may have ended its recording already. The checks
// don't abort, so the second wait runs even if the first times out.
void RecordingApp::stop_leftovers() {
  (void)app::do_stop_recording(*app_);
  EXPECT_TRUE(eventually([&] { return app::running_clocks(app_->state()) == 0; }, 10s))
      << "a recording clock kept running";
  // A finished upload refreshes the account's history on a thread of its own.
  EXPECT_TRUE(eventually([&] { return app::remote_refreshes_running(app_->state()) == 0; }, 30s))
      << "a history refresh never ended";
}

Result<Json> RecordingApp::call(const std::string& name, Json args) {
  return harness_->call_from("toolbar", name, std::move(args));
}

Json RecordingApp::recording_status() { return app::snapshot(*app_, state()).value()["recording"]; }

std::vector<SentEvent> RecordingApp::events() { return harness_->new_sent_events(); }

// Filters a copy, so one `events()` result can be searched for several names.
std::vector<SentEvent> RecordingApp::named(const std::vector<SentEvent>& events, const std::string& name) {
  std::vector<SentEvent> out;
  for (const auto& e : events)
    if (e.name == name) out.push_back(e);
  return out;
}

std::vector<std::string> RecordingApp::tray_titles() {
  // The lock is held until the returned copy is made.
  auto lock = shell_->lock();
  return shell_->tray_titles;
}

std::vector<std::string> RecordingApp::clipboard() {
  auto lock = shell_->lock();
  return shell_->clipboard_text;
}

std::vector<Json> RecordingApp::hud_events() { return harness_->emitted("hud"); }

std::vector<Json> RecordingApp::recording_statuses() { return harness_->emitted("recording-status"); }

// Counts whole-state events only; the clock's "recording-status" events are left out.
std::size_t RecordingApp::state_broadcasts() {
  auto lock = shell_->lock();
  std::size_t n = 0;
  for (const auto& e : shell_->emitted)
    if (e.event == "state") ++n;
  return n;
}

void RecordingApp::change_settings(const std::function<void(app::Settings&)>& change) {
  state().settings.with([&](app::Settings& s) { change(s); });
}

}  // namespace klavora::rectest
