/*
 * Writes clips into folders, lists them, and reads back what the program logged, posted and
 * emitted. The log is one record for the whole process, so the fixture's constructor empties it
 * before each test. Posted analytics events may arrive late and are polled for, while emitted
 * events are read at once under the shell's lock.
 */
#include "recovery_support.h"

#include <algorithm>

#include "klavora/base/json.h"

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
  // With the error code, a folder that cannot be opened gives an empty list instead of throwing.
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
  // A marker instead of an empty string, so that a missing key differs from an empty value.
  return "<absent>";
}

LogRecorder& LogRecorder::get() {
  // Never deleted, so it is still there for code that runs during static destruction.
  static LogRecorder* recorder = new LogRecorder();
  return *recorder;
}

std::vector<LoggedEvent> LogRecorder::find(const std::string& message) {
  std::vector<LoggedEvent> out;
  for (const auto& e : capture_.find(message)) out.push_back({e.level, e.message, e.fields});
  return out;
}

std::vector<SentEvent> SentEvents::wait_for(const std::string& name, std::size_t count, std::chrono::seconds limit) {
  std::vector<SentEvent> found;
  (void)eventually(
      [&] {
        // Starts afresh on each poll, or events seen before would count twice. After a timeout the
        // caller gets the fewer found.
        found.clear();
        for (auto& e : harness_.sent_events())
          if (e.name == name) found.push_back(std::move(e));
        return found.size() >= count;
      },
      limit);
  return found;
}

AppFixture::AppFixture()
    : harness_(std::make_unique<testing::AppHarness>()),
      sent(*harness_),
      shell(harness_->shell()),
      app(harness_->app()),
      backend(&harness_->backend()) {
  logs.clear();
  fs::create_directories(movies());
}

std::vector<Json> AppFixture::emitted(const std::string& name) {
  auto lock = shell.lock();
  std::vector<Json> out;
  for (const auto& e : shell.emitted)
    if (e.target.empty() && e.event == name) out.push_back(e.payload);
  return out;
}

}  // namespace klavora::recoverytest
