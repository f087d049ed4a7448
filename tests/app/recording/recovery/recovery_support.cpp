#include "recovery_support.h"

#include <algorithm>
#include <future>
#include <thread>

#include "core/dispatch.h"
#include "klavora/base/json.h"
#include "klavora/config/app_context.h"
#include "windows/hud.h"

namespace klavora::recoverytest {

testing::VideoFixture segment(int frames, int luma, int width, int height) {
  testing::VideoFixture f;
  f.frames = frames;
  f.luma = luma;
  f.width = width;
  f.height = height;
  return f;
}

fs::path write_segment(const fs::path& path, const testing::VideoFixture& clip) {
  auto written = testing::write_video_fixture(path, clip);
  EXPECT_TRUE(written) << path << ": " << (written ? "" : written.error());
  return path;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> hidden_in(const fs::path& folder) {
  std::vector<std::string> hidden;
  for (auto& name : names_in(folder))
    if (name.front() == '.') hidden.push_back(name);
  return hidden;
}

std::string LoggedEvent::field(const std::string& key) const {
  for (const auto& f : fields)
    if (f.key == key) return f.value;
  return "<absent>";
}

LogRecorder& LogRecorder::get() {
  static LogRecorder* recorder = [] {
    auto owned = std::make_unique<LogRecorder>();
    LogRecorder* raw = owned.get();
    log::install(std::move(owned));
    return raw;
  }();
  return *recorder;
}

void LogRecorder::write(std::string_view, log::Level level, std::string_view message, const log::Fields& fields) {
  std::lock_guard lock(mutex_);
  events_.push_back({level, std::string(message), fields});
}

void LogRecorder::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

std::vector<LoggedEvent> LogRecorder::find(const std::string& message) {
  std::lock_guard lock(mutex_);
  std::vector<LoggedEvent> out;
  for (const auto& e : events_)
    if (e.message == message) out.push_back(e);
  return out;
}

app::analytics::Poster SentEvents::poster() {
  return [this](const std::string&, const std::string& body, const app::analytics::Headers&) -> Result<int> {
    auto parsed = Json::parse(body);
    Json props = Json::parse(parsed.value("properties", "{}"));
    props.erase("v");
    props.erase("build");
    {
      std::lock_guard lock(mutex_);
      events_.push_back({parsed.value("event_name", ""), std::move(props)});
    }
    changed_.notify_all();
    return 200;
  };
}

std::vector<SentEvent> SentEvents::wait_for(const std::string& name, std::size_t count, std::chrono::seconds limit) {
  std::unique_lock lock(mutex_);
  std::vector<SentEvent> found;
  changed_.wait_for(lock, limit, [&] {
    found.clear();
    for (const auto& e : events_)
      if (e.name == name) found.push_back(e);
    return found.size() >= count;
  });
  return found;
}

std::vector<SentEvent> SentEvents::all() {
  std::lock_guard lock(mutex_);
  return events_;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

AppFixture::AppFixture() : app(shell, *config::build_app_context()) {
  logs.clear();
  auto s = std::make_unique<app::AppState>();
  auto scripted = std::make_unique<capture::testing::ScriptedBackend>();
  backend = scripted.get();
  s->backend = std::move(scripted);
  s->data_dir = home.data_home() / "com.orvendel.klavora";
  s->settings_path = s->data_dir / "settings.json";
  s->captures_path = s->data_dir / "captures.json";
  s->brands_path = s->data_dir / "brands.json";
  s->thumbs_dir = s->data_dir / "thumbs";
  s->default_movies_dir = movies();
  s->default_pictures_dir = home.home() / "Pictures" / "Klavora";
  fs::create_directories(s->data_dir);
  fs::create_directories(movies());
  app::AppState* raw = s.get();
  s->analytics = std::make_unique<app::analytics::Analytics>(
      s->data_dir, [raw] { return raw->settings.with([](const app::Settings& st) { return st.share_usage; }); },
      "http://127.0.0.1:9/insights/track", sent.poster());
  app.register_state(std::move(s));
}

AppFixture::~AppFixture() { app::stop_hud_hiders(app); }

std::vector<Json> AppFixture::emitted(const std::string& name) {
  auto lock = shell.lock();
  std::vector<Json> out;
  for (const auto& e : shell.emitted)
    if (e.target.empty() && e.event == name) out.push_back(e.payload);
  return out;
}

Result<Json> AppFixture::call(const std::string& name, Json args) {
  auto done = std::make_shared<std::promise<Result<Json>>>();
  auto answer = done->get_future();
  app::dispatch_command(app, {"tray", "app://localhost", name, std::move(args)},
                        [done](Result<Json> r) { done->set_value(std::move(r)); });
  if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return fail("no answer");
  return answer.get();
}

}  // namespace klavora::recoverytest
