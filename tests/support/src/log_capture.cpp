/*
 * Collects the log events of the running process in one shared list that test code can search or
 * wait on. A sink appends to the list under a mutex, and the query methods filter copies of it.
 * The list belongs to the process and not to a LogCapture, so constructing another one empties
 * what an earlier one would still report.
 */
#include "klavora/testing/log_capture.h"

#include <memory>
#include <mutex>
#include <thread>

namespace klavora::testing {
namespace {

struct Record {
  std::mutex mutex;
  std::vector<LoggedEvent> events;
};

// Never freed: detached threads of the code under test may still log while the process ends.
Record& record() {
  static Record* r = new Record();
  return *r;
}

class RecordingSink final : public log::Sink {
 public:
  bool enabled(std::string_view, log::Level) const override { return true; }
  void write(std::string_view target, log::Level level, std::string_view message, const log::Fields& fields) override {
    std::lock_guard lock(record().mutex);
    record().events.push_back({std::string(target), level, std::string(message), fields});
  }
};

}  // namespace

// The first match wins if a key occurs twice.
std::optional<std::string> LoggedEvent::field(const std::string& key) const {
  for (const auto& f : fields)
    if (f.key == key) return f.value;
  return std::nullopt;
}

LogCapture::LogCapture() {
  // The static makes installation run once per process, at the first LogCapture; later ones reuse
  // the sink and just clear the list.
  static const bool installed = log::install(std::make_unique<RecordingSink>());
  (void)installed;
  clear();
}

void LogCapture::clear() {
  std::lock_guard lock(record().mutex);
  record().events.clear();
}

std::vector<LoggedEvent> LogCapture::events() const {
  std::lock_guard lock(record().mutex);
  // The copy is made under the lock, so callers can loop over it while other threads go on
  // logging.
  return record().events;
}

std::vector<std::string> LogCapture::messages() const {
  std::vector<std::string> out;
  for (const auto& e : events()) out.push_back(e.message);
  return out;
}

std::vector<LoggedEvent> LogCapture::find(const std::string& message) const {
  std::vector<LoggedEvent> out;
  for (auto& e : events())
    if (e.message == message) out.push_back(e);
  return out;
}

std::vector<LoggedEvent> LogCapture::find(log::Level level, const std::string& message) const {
  std::vector<LoggedEvent> out;
  for (auto& e : events())
    if (e.level == level && e.message == message) out.push_back(e);
  return out;
}

std::vector<LoggedEvent> LogCapture::warnings() const {
  std::vector<LoggedEvent> out;
  // Takes warn and the levels ordered before it, not warn alone.
  for (auto& e : events())
    if (e.level <= log::Level::warn) out.push_back(e);
  return out;
}

std::vector<LoggedEvent> LogCapture::wait_for(const std::string& message, std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto found = find(message);
    // The search comes before the deadline test, so even a zero limit looks once. On timeout the
    // result is empty.
    if (!found.empty() || std::chrono::steady_clock::now() > deadline) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace klavora::testing
