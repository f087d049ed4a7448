#pragma once
// Strict reading of the service's answers into records.
//
// The parse keeps a key that repeats inside one object (both members stay, in order), so that a record
// can refuse a repeat of a key it knows while still skipping keys it does not know, whatever they hold.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "klavora/base/json.h"
#include "klavora/base/result.h"

namespace klavora::upload::wire {

using Json = json::Json;

// Exactly one JSON value, only white space after it; invalid UTF-8 is refused.
Result<Json> parse(std::string_view text);

enum class Presence {
  required,   // must be present, not null
  optional,   // missing or null: absent (the reader is not called)
  defaulted,  // missing: the default (the reader is not called); null is refused
};

struct Field {
  std::string_view key;
  Presence presence;
  std::function<Result<void>(const Json&)> read;
};

// Reads `value` as the record `record` (named "struct <record>" in errors): matches keys exactly,
// skips unknown ones, refuses a known key that occurs twice, calls each field's reader in the order
// the keys come, and at the end names the first missing required key in the order of `fields`.
Result<void> read_record(const Json& value, std::string_view record, std::initializer_list<Field> fields);

// Value readers (errors say what was expected).
Result<std::string> text(const Json& v);
Result<std::uint64_t> u64(const Json& v);
Result<std::uint32_t> u32(const Json& v);
Result<double> f64(const Json& v);
Result<bool> boolean(const Json& v);

// A list whose every element reads; no partial list.
template <class T, class Read>
Result<std::vector<T>> list(const Json& v, Read read) {
  if (!v.is_array()) return fail(std::string("invalid type: expected a sequence"));
  std::vector<T> out;
  out.reserve(v.size());
  std::size_t index = 0;
  for (const Json& element : v) {
    auto item = read(element);
    if (!item) return fail("a sequence: element " + std::to_string(index) + ": " + item.error());
    out.push_back(std::move(*item));
    ++index;
  }
  return out;
}

// Binds a reader's result to a destination.
template <class T, class Read>
std::function<Result<void>(const Json&)> into(T& destination, Read read) {
  return [&destination, read](const Json& v) -> Result<void> {
    auto value = read(v);
    if (!value) return fail(value.error());
    destination = std::move(*value);
    return {};
  };
}

}  // namespace klavora::upload::wire
