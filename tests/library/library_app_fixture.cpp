/*
 * Builds an application around a scripted capture backend and an emptied data folder for each
 * test, then lets the test load items, send commands and look at the results. Commands go through
 * the dispatcher and block until the answer or a timeout. Analytics posts end in an event log
 * shared with the post callback. Reading the events first tracks a marker and waits for it, so
 * that everything tracked earlier has arrived.
 */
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

// The post callback may add while a test polls all() from its own thread, so both take the lock.
void EventLog::add(SentEvent event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

std::vector<SentEvent> EventLog::all() const {
  std::lock_guard lock(mutex_);
  return events_;
}

LibraryApp::LibraryApp() : app(shell, *config::build_app_context()) {
  // GoogleTest gives null here outside a running test, so the object must be built inside one.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  dir_ = shared_home().home() / "tests" / (std::string(info->test_suite_name()) + "." + info->name());
  // A repeated run of the same test would otherwise find the files of the run before.
  fs::remove_all(dir_);
  fs::create_directories(dir_ / "data");

  auto state = std::make_unique<app::AppState>();
  state->backend = std::make_unique<capture::testing::ScriptedBackend>();
  state->data_dir = dir_ / "data";
  state->captures_path = dir_ / "data" / "captures.json";
  state->brands_path = dir_ / "data" / "brands.json";
  state->settings_path = dir_ / "data" / "settings.json";
  state->thumbs_dir = dir_ / "data" / "thumbs";
  state->default_movies_dir = dir_ / "Videos" / "Klavora";
  state->default_pictures_dir = dir_ / "Pictures" / "Klavora";
  state->brands.set({app::fallback_brand()});
  // Moving the unique_ptr into the app below leaves the object at the same address, so this
  // pointer stays valid in the callback.
  app::AppState* raw = state.get();
  // The callback holds its own share of the log, so a late post still has somewhere to go.
  std::shared_ptr<EventLog> log = log_;
  state->analytics = std::make_unique<app::analytics::Analytics>(
      dir_ / "data", [raw] { return raw->settings.with([](const app::Settings& s) { return s.share_usage; }); },
      "https://insights.klavora.test/insights/track",
      [log](const std::string&, const std::string& body, const app::analytics::Headers&) -> Result<int> {
        // A body that is not JSON is answered with 400 and never reaches the log.
        auto event = json::parse_strict(body);
        if (!event) return 400;
        // The properties are JSON text inside the event and need a second parse. If that fails,
        // the event is still logged, with an empty object.
        auto props = json::parse_strict((*event)["properties"].get<std::string>());
        json::Json p = props ? *props : json::Json::object();
        p.erase("v");
        p.erase("build");
        log->add({(*event)["event_name"].get<std::string>(), std::move(p)});
        return 200;
      });
  app.register_state(std::move(state));
}

LibraryApp::~LibraryApp() = default;

// Writes a file that contains its own name, so the recorded size matches the disk: "a.mp4" has 5
// bytes. The item is only returned; load() puts it in the library.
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

// Reads the index file back from disk, while items() shows what is in memory. An undecodable index
// fails the test but returns an empty list, so the test runs on.
std::vector<app::CaptureItem> LibraryApp::saved_items() {
  auto text = app::library::decode_index(read_file(state().captures_path));
  EXPECT_TRUE(text) << text.error();
  return text ? *text : std::vector<app::CaptureItem>{};
}

Result<json::Json> LibraryApp::call(const std::string& name, json::Json args) {
  // After a timeout the callback can still fire, so it shares ownership of the promise instead of
  // pointing into this call.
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
    sent = log_->all();
    for (const auto& e : sent)
      if (e.name == marker) return true;
    return false;
  });
  EXPECT_TRUE(posted) << "the analytics sender never posted " << marker;
  std::vector<SentEvent> out;
  // The position counts markers too. Two events and a marker move it to 3, so the next call starts
  // at index 3 and returns only newer events.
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
  // The condition is tested before the clock, so it runs at least once and again after the last
  // sleep.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace klavora::testing
