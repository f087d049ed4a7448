#pragma once
// Reading a Region from a command argument: an object with the keys "x", "y", "width" and "height"
// (other keys ignored), or an array of exactly four numbers in that order. Any JSON number is taken as a
// 64-bit float. Refusals carry a short text naming what was wrong ("missing field `height`").
#include <optional>
#include <string>

#include "klavora/base/json_fwd.h"
#include "klavora/base/result.h"
#include "klavora/capture/types.h"

namespace klavora::capture {

Result<Region> read_region(const json::Json& value);

// An optional region argument: none when the argument is absent (nullptr) or JSON null; otherwise the
// value is read as by read_region.
Result<std::optional<Region>> read_optional_region(const json::Json* value);

}  // namespace klavora::capture
