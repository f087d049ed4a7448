#pragma once
// Readers for the two structured argument types: the capture region and the whole settings record.
#include <optional>
#include <string>

#include "klavora/base/json_fwd.h"

namespace klavora::app {

// Nothing when the value reads as that type, else the reader's reason.
std::optional<std::string> check_region_arg(const json::Json& v);
std::optional<std::string> check_settings_arg(const json::Json& v);

}  // namespace klavora::app
