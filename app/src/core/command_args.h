#pragma once
// Arguments of a command call, checked against the command's parameter list before its body runs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klavora/base/json.h"
#include "klavora/base/result.h"

namespace klavora::app {

using json::Json;

enum class ArgType { text, path, boolean, u32, bytes, any, region, settings };

struct Param {
  const char* key;  // camelCase key in the arguments object
  ArgType type;
  bool optional = false;
};

// A checked set of arguments; the getters read what the check let through.
class Args {
 public:
  explicit Args(Json values) : values_(std::move(values)) {}
  std::string text(const char* key) const;
  std::optional<std::string> opt_text(const char* key) const;
  bool boolean(const char* key) const;
  std::optional<bool> opt_boolean(const char* key) const;
  std::uint32_t u32(const char* key) const;
  std::optional<std::uint32_t> opt_u32(const char* key) const;
  std::string bytes(const char* key) const;
  const Json& value(const char* key) const;  // null when absent
  bool present(const char* key) const;       // present and not null

 private:
  Json values_;
};

// Checks `args` against `params`. The error is the full rejection text:
// "invalid args `{key}` for command `{name}`: {reason}".
Result<Args> check_args(std::string_view command, const std::vector<Param>& params, const Json& args);

// The reader's words for a value that does not convert, e.g. "invalid type: string \"x\", expected u32".
std::string type_error(const Json& found, std::string_view expected);

}  // namespace klavora::app
