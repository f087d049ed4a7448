/*
 * Wraps nlohmann's parser and writer so that their exceptions come back as Result errors, and adds
 * the duplicate key check the library lacks. The field readers all go through find, then test the
 * stored type before get, so no value is silently converted. The integer readers share as_u64 and
 * as_i64 for their range checks. No state is kept between calls.
 */
#include "klavora/base/json.h"

#include <vector>
#include <set>

#include "klavora/base/text.h"

namespace klavora::json {

bool is_valid_utf8(std::string_view s) {
  // decode_utf8 moves pos itself, hence no step in the loop header. Empty text is valid.
  for (std::size_t pos = 0; pos < s.size();)
    if (!text::decode_utf8(s, pos)) return false;
  return true;
}

Result<Json> parse_strict(std::string_view text) {
  // One set of seen keys per open object; a repeated key stops the parse.
  std::vector<std::set<std::string>> seen;
  bool duplicate = false;
  std::string dup_key;
  auto cb = [&](int /*depth*/, nlohmann::json::parse_event_t ev, Json& parsed) -> bool {
    using E = nlohmann::json::parse_event_t;
    switch (ev) {
      // Each nested object gets its own set, so {"a":{"a":1}} passes, while {"a":1,"a":2} fails at
      // the second insert.
      case E::object_start: seen.emplace_back(); break;
      case E::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case E::key: {
        const auto& k = parsed.get_ref<const std::string&>();
        if (!seen.empty() && !seen.back().insert(k).second) {
          duplicate = true;
          dup_key = k;
          // Returning false would only make the parser drop the element and carry on. This
          // exception type is not one of the library's, so it passes the first handler and reaches
          // the second, where the flag selects the text.
          throw std::runtime_error("duplicate key");
        }
        break;
      }
      default: break;
    }
    return true;
  };
  try {
    Json v = Json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/true, /*ignore_comments=*/false);
    return v;
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string(e.what()));
  } catch (const std::exception& e) {
    if (duplicate) return fail("duplicate key `" + dup_key + "`");
    return fail(std::string(e.what()));
  }
}

static Result<std::string> dump_with(const Json& v, int indent) {
  try {
    // An indent of -1 selects the compact form. The strict handler throws on invalid UTF-8 instead
    // of replacing or skipping it, and non-ASCII text is written unescaped.
    return v.dump(indent, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return fail(std::string("cannot encode JSON: ") + e.what());
  }
}

Result<std::string> dump_pretty(const Json& v) { return dump_with(v, 2); }
Result<std::string> dump_compact(const Json& v) { return dump_with(v, -1); }

std::optional<std::uint64_t> as_u64(const Json& v, std::uint64_t max) {
  // is_number_integer is also true for unsigned values, so this test comes first; otherwise values
  // above INT64_MAX would be read as signed. Numbers such as 1.0 or 1e2 are parsed as floating
  // point and match neither branch.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n <= max) return n;
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    // The sign is tested before the cast, which would turn -1 into UINT64_MAX and let it pass the
    // default limit.
    if (n >= 0 && static_cast<std::uint64_t>(n) <= max) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

std::optional<std::int64_t> as_i64(const Json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    // 9223372036854775808 is one above INT64_MAX and gives none rather than a negative number.
    if (n <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(n);
  }
  return std::nullopt;
}

// The pointer leads into obj and holds only while obj is alive and unchanged. A value that is not
// an object looks like a missing key.
static const Json* find(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(std::string(key));
  return it == obj.end() ? nullptr : &*it;
}

static std::string missing(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
static std::string wrong(std::string_view key, std::string_view expected) {
  return "invalid type for `" + std::string(key) + "`, expected " + std::string(expected);
}

Result<std::string> get_string(const Json& obj, std::string_view key) {
  const Json* v = find(obj, key);
  if (!v) return fail(missing(key));
  if (!v->is_string()) return fail(wrong(key, "a string"));
  return v->get<std::string>();
}

Result<std::optional<std::string>> get_opt_string(const Json& obj, std::string_view key) {
  const Json* v = find(obj, key);
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return fail(wrong(key, "a string"));
  return std::optional<std::string>{v->get<std::string>()};
}

Result<bool> get_bool(const Json& obj, std::string_view key) {
  const Json* v = find(obj, key);
  if (!v) return fail(missing(key));
  if (!v->is_boolean()) return fail(wrong(key, "a boolean"));
  return v->get<bool>();
}

Result<std::optional<bool>> get_opt_bool(const Json& obj, std::string_view key) {
  const Json* v = find(obj, key);
  if (!v || v->is_null()) return std::optional<bool>{};
  if (!v->is_boolean()) return fail(wrong(key, "a boolean"));
  return std::optional<bool>{v->get<bool>()};
}

Result<std::uint64_t> get_u64(const Json& obj, std::string_view key, std::uint64_t max) {
  const Json* v = find(obj, key);
  if (!v) return fail(missing(key));
  auto n = as_u64(*v, max);
  // A value out of range gets this same text: 300 with a max of 255 is reported as an invalid
  // type.
  if (!n) return fail(wrong(key, "an unsigned integer"));
  return *n;
}

Result<std::optional<std::uint64_t>> get_opt_u64(const Json& obj, std::string_view key, std::uint64_t max) {
  const Json* v = find(obj, key);
  if (!v || v->is_null()) return std::optional<std::uint64_t>{};
  auto n = as_u64(*v, max);
  if (!n) return fail(wrong(key, "an unsigned integer"));
  return std::optional<std::uint64_t>{*n};
}

Result<std::int64_t> get_i64(const Json& obj, std::string_view key) {
  const Json* v = find(obj, key);
  if (!v) return fail(missing(key));
  auto n = as_i64(*v);
  if (!n) return fail(wrong(key, "an integer"));
  return *n;
}

Result<double> get_number(const Json& obj, std::string_view key) {
  const Json* v = find(obj, key);
  if (!v) return fail(missing(key));
  // Integers are accepted too; those beyond 2^53 may lose precision as a double.
  if (!v->is_number()) return fail(wrong(key, "a number"));
  return v->get<double>();
}

}  // namespace klavora::json
