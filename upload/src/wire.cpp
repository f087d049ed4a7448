/*
 * Turns JSON text into a value tree, then checks that tree against a record's field list. Parsing
 * feeds events to a builder that keeps the path of open containers on a stack and fills each one
 * in place. The record reader then walks an object's members in text order, hands each known one
 * to its field's reader and looks for missing ones last. A failure at any step comes back as an
 * error that gains the record and key names on its way up.
 */
#include "wire.h"

#include "klavora/base/json.h"

#include <optional>
#include <vector>

namespace klavora::upload::wire {
namespace {

// Builds a Json value from parse events. Object members are appended to the ordered map's underlying
// list directly, so a repeated key keeps both members instead of the last one winning.
class Builder final : public nlohmann::json_sax<Json> {
 public:
  Json root;
  std::string error;

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t&) override {
    error = "binary values are not JSON";
    return false;
  }
  bool start_object(std::size_t) override {
    // The empty container goes into its parent first, so the pushed pointer is its final address
    // and its children need no later copy. This also uses up key_ before the keys of a nested
    // object overwrite it.
    Json* slot = place(Json::object());
    stack_.push_back(slot);
    return true;
  }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    Json* slot = place(Json::array());
    stack_.push_back(slot);
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

 private:
  std::vector<Json*> stack_;
  std::string key_;

  bool put(Json&& v) {
    place(std::move(v));
    return true;
  }

  // Only the innermost open container grows; the pointers on the stack point into containers that
  // don't change while their child is open.
  Json* place(Json&& v) {
    // With nothing open, the value is the whole document; a container placed here becomes the
    // bottom of the stack.
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Json* top = stack_.back();
    if (top->is_array()) {
      auto& items = top->get_ref<Json::array_t&>();
      items.push_back(std::move(v));
      return &items.back();
    }
    // The cast reaches the plain list under the map, whose own insert would drop a repeat:
    // {"a":1,"a":2} ends up with two members.
    auto& members = static_cast<Json::object_t::Container&>(top->get_ref<Json::object_t&>());
    members.emplace_back(std::move(key_), std::move(v));
    return &members.back().second;
  }
};

std::string expected(std::string_view what, const Json& v) {
  return "invalid type: " + std::string(v.type_name()) + ", expected " + std::string(what);
}

}  // namespace

Result<Json> parse(std::string_view text) {
  Builder builder;
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, /*strict=*/true);
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
  if (!ok) return fail(builder.error.empty() ? std::string("invalid JSON") : builder.error);
  // A member of a local is not moved implicitly, so without std::move the whole tree would be
  // copied.
  return std::move(builder.root);
}

Result<void> read_record(const Json& value, std::string_view record, std::initializer_list<Field> fields) {
  const std::string name = "struct " + std::string(record);
  if (!value.is_object()) return fail(name + ": " + expected("an object", value));
  std::vector<bool> seen(fields.size(), false);
  // Walks the members instead of looking keys up, because a lookup would find just one of two
  // equal keys.
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    std::size_t index = 0;
    const Field* field = nullptr;
    for (const Field& f : fields) {
      if (f.key == key) {
        field = &f;
        break;
      }
      ++index;
    }
    if (!field) continue;  // a key the record does not know
    // Tested before the null check, so an optional key given first as null and then with a value
    // is still refused.
    if (seen[index]) return fail(name + ": duplicate field `" + key + "`");
    seen[index] = true;
    const Json& v = it.value();
    if (v.is_null()) {
      if (field->presence == Presence::optional) continue;
      // Reached for required and defaulted fields alike: a default stands in for a missing key,
      // not for null.
      return fail(name + ": `" + key + "`: invalid type: null");
    }
    // Stops at the first failing reader. Destinations that earlier readers have written keep their
    // new values, so the caller should drop a half-read record.
    if (auto r = field->read(v); !r) return fail(name + ": `" + key + "`: " + r.error());
  }
  std::size_t index = 0;
  for (const Field& f : fields) {
    // A required key that was null has already failed above, so an unseen slot here means the key
    // never occurred.
    if (f.presence == Presence::required && !seen[index]) {
      return fail(name + ": missing field `" + std::string(f.key) + "`");
    }
    ++index;
  }
  return {};
}

Result<std::string> text(const Json& v) {
  if (!v.is_string()) return fail(expected("a string", v));
  return v.get<std::string>();
}

Result<std::uint64_t> u64(const Json& v) {
  if (auto n = json::as_u64(v)) return *n;
  return fail(expected("u64", v));
}

Result<std::uint32_t> u32(const Json& v) {
  if (auto n = json::as_u64(v, UINT32_MAX)) return static_cast<std::uint32_t>(*n);
  return fail(expected("u32", v));
}

Result<double> f64(const Json& v) {
  // Integers pass too: 3 reads as 3.0, and one beyond 2^53 may be rounded.
  if (!v.is_number()) return fail(expected("f64", v));
  return v.get<double>();
}

Result<bool> boolean(const Json& v) {
  if (!v.is_boolean()) return fail(expected("a boolean", v));
  return v.get<bool>();
}

}  // namespace klavora::upload::wire
