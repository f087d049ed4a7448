#pragma once
// Records what the code under test logs, so tests can check log lines by message and fields. The
// recording sink is installed for the process on first use (the logging front takes one sink); each
// LogCapture starts from an empty record.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "klavora/base/log.h"

namespace klavora::testing {

struct LoggedEvent {
  std::string target;
  log::Level level;
  std::string message;
  log::Fields fields;
  std::optional<std::string> field(const std::string& key) const;
};

class LogCapture {
 public:
  LogCapture();
  // Forgets what was recorded so far.
  void clear();
  std::vector<LoggedEvent> events() const;
  std::vector<LoggedEvent> all() const { return events(); }
  std::vector<std::string> messages() const;
  // Events with this message (and level).
  std::vector<LoggedEvent> find(const std::string& message) const;
  std::vector<LoggedEvent> find(log::Level level, const std::string& message) const;
  // Events at warn level or above.
  std::vector<LoggedEvent> warnings() const;
  // Polls until an event with this message was logged; what was found by then.
  std::vector<LoggedEvent> wait_for(const std::string& message,
                                    std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
};

}  // namespace klavora::testing
