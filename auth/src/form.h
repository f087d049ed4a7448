#pragma once
// Reading application/x-www-form-urlencoded queries.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace klavora::auth {

// The pairs of a query in order: split at "&" (empty pieces skipped), name and value at the first
// "=", "+" read as a space, percent escapes decoded (a "%" without two hex digits kept as it is),
// invalid UTF-8 replaced by U+FFFD.
std::vector<std::pair<std::string, std::string>> form_decode(std::string_view query);

// The value of the first pair named exactly `key`.
std::optional<std::string> first_value(const std::vector<std::pair<std::string, std::string>>& pairs,
                                       std::string_view key);

}  // namespace klavora::auth
