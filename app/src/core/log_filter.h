#pragma once
// The logging filter: comma-separated directives, each "target=level" or a bare level for every
// target. An event passes when its level is at or above the level of the most specific directive
// whose target is a prefix (by "::" segments) of the event's target.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klavora/base/log.h"

namespace klavora::app {

inline constexpr const char* kDefaultLogFilter = "info,klavora_capture=debug,klavora_desktop_lib=debug";
inline constexpr const char* kLogFilterVariable = "KLAVORA_LOG";

class LogFilter {
 public:
  // Nothing when the text is not a valid filter.
  static std::optional<LogFilter> parse(std::string_view text);
  // The variable's filter when it parses, else the default.
  static LogFilter from_environment();

  bool enabled(std::string_view target, log::Level level) const;

 private:
  struct Directive {
    std::string target;  // empty: every target
    int max_level;       // 0 = off
  };
  std::vector<Directive> directives_;
};

}  // namespace klavora::app
