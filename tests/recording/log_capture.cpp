/*
 * Keeps logged events in one process-wide record that a sink fills and LogCapture reads. The sink
 * is installed once and stays, so a new LogCapture only clears the record, which also empties it
 * for an older one still alive. Writing, clearing and copying out take the same mutex, so threads
 * may log during a test.
 */
#include "log_capture.h"

#include <memory>
#include <mutex>

namespace klavora::capture::test {
namespace {

struct Record {
  std::mutex mutex;
  std::vector<LoggedEvent> events;
};

Record& record() {
  static Record r;
  return r;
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

std::optional<std::string> LoggedEvent::field(const std::string& key) const {
  for (const auto& f : fields)
    if (f.key == key) return f.value;
  return std::nullopt;
}

LogCapture::LogCapture() {
  static const bool installed = [] { return log::install(std::make_unique<RecordingSink>()); }();
  (void)installed;
  std::lock_guard lock(record().mutex);
  record().events.clear();
}

std::vector<LoggedEvent> LogCapture::all() const {
  std::lock_guard lock(record().mutex);
  return record().events;
}

std::vector<LoggedEvent> LogCapture::find(log::Level level, const std::string& message) const {
  std::vector<LoggedEvent> out;
  // all() returns a copy, so the search runs without the lock and logging can go on meanwhile.
  for (auto& e : all())
    if (e.level == level && e.message == message) out.push_back(e);
  return out;
}

}  // namespace klavora::capture::test
