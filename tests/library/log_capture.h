#pragma once
// Records what the code under test logs, so tests can check warnings by their message and fields.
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

// Installs the recording sink for the process on first use; each LogCapture starts from an empty record.
class LogCapture {
 public:
  LogCapture();
  std::vector<LoggedEvent> events() const;
  // Events with this level and message.
  std::vector<LoggedEvent> find(log::Level level, const std::string& message) const;
  // Events at warn level or above.
  std::vector<LoggedEvent> warnings() const;
};

}  // namespace klavora::testing
