/*
 * Converts the account's tokens to JSON and back. Text goes through the strict parser, then the
 * object check, then the field checks; the first problem ends the reading with its error text, so
 * a caller gets complete tokens or none.
 */
#include "account/tokens.h"

#include "klavora/base/json.h"

namespace klavora::app {

namespace {

using json::Json;

// Absent values are written as null rather than left out, so the keys are the same for every
// account.
Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

Json tokens_to_json(const Tokens& t) {
  Json o = Json::object();
  o["access_token"] = t.access_token;
  o["refresh_token"] = opt_json(t.refresh_token);
  o["id_token"] = opt_json(t.id_token);
  o["expires_at_ms"] = t.expires_at_ms;
  o["sub"] = t.sub;
  o["email"] = opt_json(t.email);
  o["name"] = opt_json(t.name);
  return o;
}

Result<Tokens> tokens_from_json(const Json& v) {
  if (!v.is_object()) return fail("account must be a JSON object");
  // Presence is checked for all required keys before any type: an object holding only a numeric
  // "sub" is reported as missing "access_token", not as having a wrong "sub".
  for (const char* key : {"access_token", "expires_at_ms", "sub"})
    if (!v.contains(key)) return fail("missing field `" + std::string(key) + "`");
  Tokens t;
  auto access = json::get_string(v, "access_token");
  if (!access) return fail(access.error());
  // A missing key and null both give an empty optional, but a value of another type is still an
  // error.
  auto refresh = json::get_opt_string(v, "refresh_token");
  if (!refresh) return fail(refresh.error());
  auto id = json::get_opt_string(v, "id_token");
  if (!id) return fail(id.error());
  auto expires = json::get_u64(v, "expires_at_ms");
  if (!expires) return fail(expires.error());
  auto sub = json::get_string(v, "sub");
  if (!sub) return fail(sub.error());
  auto email = json::get_opt_string(v, "email");
  if (!email) return fail(email.error());
  auto name = json::get_opt_string(v, "name");
  if (!name) return fail(name.error());
  // Filled in only now, when every field has been read without error.
  t.access_token = std::move(*access);
  t.refresh_token = std::move(*refresh);
  t.id_token = std::move(*id);
  t.expires_at_ms = *expires;
  t.sub = std::move(*sub);
  t.email = std::move(*email);
  t.name = std::move(*name);
  return t;
}

Result<Tokens> parse_tokens(std::string_view text) {
  auto v = json::parse_strict(text);
  if (!v) return fail(v.error());
  return tokens_from_json(*v);
}

}  // namespace klavora::app
