/*
 * Gives each library test its own harness and short helpers over it. Setting and reading items
 * goes straight to the state in memory, while saved_items decodes the index from disk, so a test
 * can tell a changed list from a saved one.
 */
#include "library_app_fixture.h"

#include <future>
#include <thread>

#include "wiring/dispatch.h"
#include "klavora/base/json.h"
#include "klavora/capture/testing/scripted_backend.h"
#include "klavora/testing/temp_dir.h"
#include "library/capture_index.h"
#include "library_test_support.h"

namespace fs = std::filesystem;

namespace klavora::testing {

LibraryApp::LibraryApp() : harness_(std::make_unique<AppHarness>()), shell(harness_->shell()), app(harness_->app()) {
  dir_ = harness_->dir();
  // These tests keep the default settings (the service address included) unless they change them.
  state().settings.set(app::Settings{});
}

LibraryApp::~LibraryApp() = default;

// Writes the file but leaves the library alone; the caller passes the item to load or add_item.
app::CaptureItem LibraryApp::capture(const std::string& id, const std::string& name, app::CaptureKind kind) {
  app::CaptureItem item;
  item.id = id;
  item.kind = kind;
  item.path = dir_ / name;
  item.file_name = name;
  item.created_at_ms = 1'772'874'302'000;
  // The name is also the file's content, so "shot.png" gives 8 bytes.
  item.bytes = name.size();
  item.width = 320;
  item.height = 240;
  if (kind == app::CaptureKind::video) item.duration_secs = 1.0;
  write_file(item.path, name);
  return item;
}

void LibraryApp::load(std::vector<app::CaptureItem> items) { state().items.set(std::move(items)); }

std::vector<app::CaptureItem> LibraryApp::items() { return state().items.get(); }

std::vector<app::CaptureItem> LibraryApp::saved_items() {
  auto text = app::library::decode_index(read_file(state().captures_path));
  // A failed decode marks the test failed and yields an empty list, since a function returning a
  // value cannot use ASSERT_TRUE.
  EXPECT_TRUE(text) << text.error();
  return text ? *text : std::vector<app::CaptureItem>{};
}

Result<json::Json> LibraryApp::call(const std::string& name, json::Json args) {
  return harness_->call_from("tray", name, std::move(args));
}

std::vector<SentEvent> LibraryApp::events() { return harness_->new_sent_events(); }

std::size_t LibraryApp::broadcasts() { return harness_->state_events().size(); }

bool LibraryApp::eventually(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  // The condition is tested before the clock, so even a zero deadline checks it once, and a result
  // that arrives during the last sleep still counts.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace klavora::testing
