#pragma once
// Strict JSON reading and writing shared by every stored file and wire record.
//  - exactly one JSON value (trailing data is an error);
//  - a key repeated inside one object is an error;
//  - invalid UTF-8 is an error value, never an escaping exception;
//  - numbers are read strictly by the field readers (no fraction or sign into an unsigned field).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "klavora/base/json_fwd.h"
#include "klavora/base/result.h"

namespace klavora::json {

Result<Json> parse_strict(std::string_view text);

// Pretty form: 2-space indent, no final line break. Fails on text that is not valid UTF-8.
Result<std::string> dump_pretty(const Json& value);
// Compact form (no spaces). Fails on text that is not valid UTF-8.
Result<std::string> dump_compact(const Json& value);

bool is_valid_utf8(std::string_view text);

// Field readers for objects. "Missing" and "null" are told apart by the optional forms.
// Each error text names the key.
Result<std::string> get_string(const Json& obj, std::string_view key);
Result<std::optional<std::string>> get_opt_string(const Json& obj, std::string_view key);
Result<bool> get_bool(const Json& obj, std::string_view key);
Result<std::optional<bool>> get_opt_bool(const Json& obj, std::string_view key);
// Integers: a JSON integer (no fraction, no exponent form that is not whole) inside the range.
Result<std::uint64_t> get_u64(const Json& obj, std::string_view key, std::uint64_t max = UINT64_MAX);
Result<std::optional<std::uint64_t>> get_opt_u64(const Json& obj, std::string_view key, std::uint64_t max = UINT64_MAX);
Result<std::int64_t> get_i64(const Json& obj, std::string_view key);
Result<double> get_number(const Json& obj, std::string_view key);

// Integer value check for a bare JSON value.
std::optional<std::uint64_t> as_u64(const Json& v, std::uint64_t max = UINT64_MAX);
std::optional<std::int64_t> as_i64(const Json& v);

}  // namespace klavora::json
