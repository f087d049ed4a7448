#pragma once
// Records what the code under test logs, so tests can check log lines by message and fields.
#include <optional>
#include <string>
#include <vector>

#include "klavora/base/log.h"

namespace klavora::capture::test {

struct LoggedEvent {
  std::string target;
  log::Level level;
  std::string message;
  log::Fields fields;
  std::optional<std::string> field(const std::string& key) const;
};

// Installs the recording sink on first use; each LogCapture starts from an empty record.
class LogCapture {
 public:
  LogCapture();
  std::vector<LoggedEvent> find(log::Level level, const std::string& message) const;
  std::vector<LoggedEvent> all() const;
};

}  // namespace klavora::capture::test
