/*
 * Checks the arguments of a command against its parameter list and gives typed access to the
 * result. check_args builds a new object holding just the declared keys, with null for an optional
 * one left out, and stops at the first argument that does not fit. The getters do no checking of
 * their own: they depend on each key being read as the type it was declared with.
 */
#include "core/command_args.h"

#include <cmath>

#include "core/command_readers.h"
#include "klavora/base/json.h"

namespace klavora::app {
namespace {

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: {
      auto text = v.dump();
      return "floating point `" + text + "`";
    }
    // The dump adds the quotes and escapes, so the text x is shown as string "x".
    case Json::value_t::string: return "string " + v.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// Accepts both integer kinds of the JSON library, since a non-negative number may be stored as
// signed or unsigned. A number out of range is an "invalid value", as in "invalid value: integer
// `-1`, expected u32"; a fraction or a text is an "invalid type".
std::optional<std::string> check_u(const Json& v, std::uint64_t max, std::string_view name) {
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > max) return "invalid value: " + describe(v) + ", expected " + std::string(name);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < 0 || static_cast<std::uint64_t>(n) > max)
      return "invalid value: " + describe(v) + ", expected " + std::string(name);
    return std::nullopt;
  }
  return type_error(v, name);
}

// Nothing when the value fits the type, else the reason.
std::optional<std::string> check_value(const Json& v, ArgType type) {
  switch (type) {
    case ArgType::text:
      if (!v.is_string()) return type_error(v, "a string");
      return std::nullopt;
    case ArgType::path:
      if (!v.is_string()) return type_error(v, "path string");
      // C file functions end a path at the first NUL, so the rest of the text would be silently
      // ignored.
      if (v.get_ref<const std::string&>().find('\0') != std::string::npos)
        return std::string("invalid path: contains a NUL byte");
      return std::nullopt;
    case ArgType::boolean:
      if (!v.is_boolean()) return type_error(v, "a boolean");
      return std::nullopt;
    case ArgType::u32: return check_u(v, UINT32_MAX, "u32");
    case ArgType::bytes:
      if (!v.is_array()) return type_error(v, "a sequence");
      for (const auto& b : v)
        if (auto e = check_u(b, 255, "u8")) return e;
      return std::nullopt;
    case ArgType::any: return std::nullopt;
    case ArgType::region: return check_region_arg(v);
    case ArgType::settings: return check_settings_arg(v);
  }
  return std::nullopt;
}

}  // namespace

std::string type_error(const Json& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

Result<Args> check_args(std::string_view command, const std::vector<Param>& params, const Json& args) {
  const Json empty = Json::object();
  // Arguments that are not an object count as empty, which passes when no parameter is required.
  const Json& obj = args.is_object() ? args : empty;
  Json checked = Json::object();
  for (const auto& p : params) {
    auto it = obj.find(p.key);
    auto reject = [&](const std::string& reason) {
      return fail("invalid args `" + std::string(p.key) + "` for command `" + std::string(command) + "`: " + reason);
    };
    if (it == obj.end() || it->is_null()) {
      // An explicit null is also a legal value for a required parameter of type any. For other
      // required types it goes on to check_value, which rejects it with a text such as "invalid
      // type: null, expected a string".
      if (p.optional || (it != obj.end() && p.type == ArgType::any)) {
        checked[p.key] = nullptr;
        continue;
      }
      if (it == obj.end()) return reject("command " + std::string(command) + " missing required key " + p.key);
    }
    if (auto e = check_value(*it, p.type)) return reject(*e);
    // The value is stored as it came, also for a region or settings; the check converts nothing
    // for later use.
    checked[p.key] = *it;
  }
  return Args(std::move(checked));
}

// For required parameters: `at` throws when the key is missing, and a stored null does not convert
// to a string.
std::string Args::text(const char* key) const { return values_.at(key).get<std::string>(); }

std::optional<std::string> Args::opt_text(const char* key) const {
  auto it = values_.find(key);
  if (it == values_.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

bool Args::boolean(const char* key) const { return values_.at(key).get<bool>(); }

std::optional<bool> Args::opt_boolean(const char* key) const {
  auto it = values_.find(key);
  if (it == values_.end() || it->is_null()) return std::nullopt;
  return it->get<bool>();
}

std::uint32_t Args::u32(const char* key) const {
  // The cast loses nothing, because the check refused anything above the 32-bit maximum.
  return static_cast<std::uint32_t>(values_.at(key).get<std::uint64_t>());
}

std::optional<std::uint32_t> Args::opt_u32(const char* key) const {
  auto it = values_.find(key);
  if (it == values_.end() || it->is_null()) return std::nullopt;
  return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

std::string Args::bytes(const char* key) const {
  std::string out;
  const auto& arr = values_.at(key);
  out.reserve(arr.size());
  // Each element was checked to be 0 to 255, so it fits one byte; the result may hold NUL bytes.
  for (const auto& b : arr) out.push_back(static_cast<char>(b.get<std::uint64_t>()));
  return out;
}

const Json& Args::value(const char* key) const {
  // Static, so the returned reference stays valid after the call; otherwise it points into this
  // object and lives as long as it does.
  static const Json null_value;
  auto it = values_.find(key);
  return it == values_.end() ? null_value : *it;
}

bool Args::present(const char* key) const {
  auto it = values_.find(key);
  return it != values_.end() && !it->is_null();
}

}  // namespace klavora::app
