#include "klavora/base/log.h"

#include <atomic>

namespace klavora::log {
namespace {
// Set once, never replaced or freed: threads may log while the process ends.
std::atomic<Sink*> g_sink{nullptr};
}  // namespace

bool install(std::unique_ptr<Sink> sink) {
  Sink* expected = nullptr;
  Sink* raw = sink.get();
  if (!g_sink.compare_exchange_strong(expected, raw)) return false;
  sink.release();
  return true;
}

bool installed() { return g_sink.load() != nullptr; }

void flush() {
  if (Sink* s = g_sink.load()) s->flush();
}

bool enabled(std::string_view target, Level level) {
  Sink* s = g_sink.load();
  return s && s->enabled(target, level);
}

void write(std::string_view target, Level level, std::string_view message, const Fields& fields) {
  Sink* s = g_sink.load();
  if (s && s->enabled(target, level)) s->write(target, level, message, fields);
}

}  // namespace klavora::log
