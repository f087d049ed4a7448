/*
 * Checks region and settings arguments by running their full readers and keeping just the error
 * text, so a command accepts exactly what those readers accept.
 */
#include "core/command_readers.h"

#include "core/settings.h"
#include "klavora/base/json.h"
#include "klavora/capture/region_reader.h"

namespace klavora::app {

std::optional<std::string> check_region_arg(const json::Json& v) {
  auto region = capture::read_region(v);
  if (!region) return region.error();
  return std::nullopt;
}

std::optional<std::string> check_settings_arg(const json::Json& v) {
  auto settings = settings_from_json(v);
  if (!settings) return settings.error();
  return std::nullopt;
}

}  // namespace klavora::app
