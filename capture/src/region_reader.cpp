/*
 * Turns a JSON value into a Region, given either as an object with named fields or as an array in
 * the order x, y, width, height. Both forms pass each element through read_number, and the first
 * problem ends the reading with a text that names the refused value. Only shape and type are
 * checked here, so negative or zero sizes pass through.
 */
#include "klavora/capture/region_reader.h"

#include "klavora/base/json.h"

namespace klavora::capture {
namespace {

// The order matters: the index of a name is its place in `parts`, and so the Region member it
// fills.
constexpr const char* kFields[] = {"x", "y", "width", "height"};

// How a refused value is named in an error: "string \"a\"", "boolean `true`", "sequence", ...
std::string describe(const json::Json& v) {
  switch (v.type()) {
    case json::Json::value_t::null: return "null";
    case json::Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::Json::value_t::string: return "string " + v.dump();
    case json::Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::Json::value_t::number_integer: return "integer `" + v.dump() + "`";
    // A whole float prints without a fraction: 2.0 becomes "floating point `2`".
    case json::Json::value_t::number_float: return "floating point `" + short_number(v.get<double>()) + "`";
    case json::Json::value_t::array: return "sequence";
    case json::Json::value_t::object: return "map";
    default: return "value";
  }
}

Result<double> read_number(const json::Json& v) {
  // Asked before is_number_integer, which also holds for unsigned values: one above the signed
  // 64-bit maximum would otherwise turn negative. Integers beyond 2^53 may be rounded in the
  // double.
  if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
  if (v.is_number_float()) return v.get<double>();
  return fail("invalid type: " + describe(v) + ", expected f64");
}

}  // namespace

Result<Region> read_region(const json::Json& value) {
  double parts[4] = {0, 0, 0, 0};
  if (value.is_object()) {
    for (int i = 0; i < 4; ++i) {
      // Keys other than the four are ignored.
      auto it = value.find(kFields[i]);
      if (it == value.end()) return fail(std::string("missing field `") + kFields[i] + "`");
      auto n = read_number(*it);
      if (!n) return fail(n.error());
      parts[i] = *n;
    }
  } else if (value.is_array()) {
    // A short array is refused before its elements are read, so [1, "a"] is reported for its
    // length 2, not for the string.
    if (value.size() < 4) {
      return fail("invalid length " + std::to_string(value.size()) + ", expected struct Region with 4 elements");
    }
    for (int i = 0; i < 4; ++i) {
      auto n = read_number(value[static_cast<size_t>(i)]);
      if (!n) return fail(n.error());
      parts[i] = *n;
    }
    // Checked last, so a wrong type among the first four is reported before the surplus: [1, 2,
    // "a", 4, 5] fails on "a".
    if (value.size() > 4) {
      return fail("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
    }
  } else {
    return fail("invalid type: " + describe(value) + ", expected struct Region");
  }
  return Region{parts[0], parts[1], parts[2], parts[3]};
}

// An absent value and a JSON null are both a success without a region; a malformed one is still an
// error, never taken as absent.
Result<std::optional<Region>> read_optional_region(const json::Json* value) {
  if (value == nullptr || value->is_null()) return std::optional<Region>{};
  auto region = read_region(*value);
  if (!region) return fail(region.error());
  return std::optional<Region>{*region};
}

}  // namespace klavora::capture
