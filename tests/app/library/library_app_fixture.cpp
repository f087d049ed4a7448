#include "library_app_fixture.h"

#include <future>
#include <thread>

#include "core/dispatch.h"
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

app::CaptureItem LibraryApp::capture(const std::string& id, const std::string& name, app::CaptureKind kind) {
  app::CaptureItem item;
  item.id = id;
  item.kind = kind;
  item.path = dir_ / name;
  item.file_name = name;
  item.created_at_ms = 1'772'874'302'000;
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
  EXPECT_TRUE(text) << text.error();
  return text ? *text : std::vector<app::CaptureItem>{};
}

Result<json::Json> LibraryApp::call(const std::string& name, json::Json args) {
  auto done = std::make_shared<std::promise<Result<json::Json>>>();
  auto answer = done->get_future();
  app::dispatch_command(app, {"tray", "app://localhost", name, std::move(args)},
                        [done](Result<json::Json> r) { done->set_value(std::move(r)); });
  if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return fail("no answer");
  return answer.get();
}

std::vector<SentEvent> LibraryApp::events() {
  // Events go out one at a time in the order they were tracked: once the marker is posted, every
  // event before it has been.
  const std::string marker = "test_marker_" + std::to_string(++marker_);
  app.state().analytics->track(marker, json::Json::object());
  std::vector<SentEvent> sent;
  bool posted = eventually([&] {
    sent.clear();
    for (auto& e : harness_->sent_events()) sent.push_back({std::move(e.name), std::move(e.properties)});
    for (const auto& e : sent)
      if (e.name == marker) return true;
    return false;
  });
  EXPECT_TRUE(posted) << "the analytics sender never posted " << marker;
  std::vector<SentEvent> out;
  for (std::size_t i = seen_events_; i < sent.size(); ++i)
    if (sent[i].name.rfind("test_marker_", 0) != 0) out.push_back(sent[i]);
  seen_events_ = sent.size();
  return out;
}

std::size_t LibraryApp::broadcasts() {
  auto lock = shell.lock();
  std::size_t n = 0;
  for (const auto& e : shell.emitted)
    if (e.event == "state") ++n;
  return n;
}

bool LibraryApp::eventually(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace klavora::testing
