#include "core/command_readers.h"

namespace klavora::app {

// Wired to the capture module's region reader and the settings reader as they land.
std::optional<std::string> check_region_arg(const json::Json& v) {
  if (!v.is_object()) return std::string("invalid type: expected struct Region");
  for (const char* k : {"x", "y", "width", "height"}) {
    auto it = v.find(k);
    if (it == v.end()) return std::string("missing field `") + k + "`";
    if (!it->is_number()) return std::string("invalid type for `") + k + "`, expected f64";
  }
  return std::nullopt;
}

std::optional<std::string> check_settings_arg(const json::Json& v) {
  if (!v.is_object()) return std::string("invalid type: expected struct Settings");
  return std::nullopt;
}

}  // namespace klavora::app
