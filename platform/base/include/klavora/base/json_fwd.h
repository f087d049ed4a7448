#pragma once
// The JSON value type by name only, for headers that just pass values around (by reference, or as a
// function's result). Code that builds, reads or copies values includes klavora/base/json.h, which
// brings the whole library (over 100,000 lines once preprocessed).
#include <nlohmann/json_fwd.hpp>

namespace klavora::json {

using Json = nlohmann::ordered_json;

}  // namespace klavora::json
