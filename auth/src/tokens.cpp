/*
 * Turns the token endpoint's JSON into a Tokens value and decides when that value is due for
 * renewal. read_token_response checks the shape of the answer, then tokens_from reads the ID
 * token's claims, checks the nonce and fills gaps from the previous tokens. Expiry is kept as an
 * absolute Unix time in milliseconds, and its arithmetic saturates.
 */
#include "klavora/auth/tokens.h"

#include <limits>

#include "base64url.h"
#include "klavora/base/json.h"

namespace klavora::auth {
namespace {

// One hour, used when the answer gives no expires_in.
constexpr std::uint64_t kDefaultLifetimeMs = 3'600'000;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Compares against kMax - a, which cannot wrap, instead of testing a sum that may already have
// wrapped.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > kMax - a ? kMax : a + b; }
// The a != 0 test guards the division; a zero factor falls through to a plain product of 0.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) { return a != 0 && b > kMax / a ? kMax : a * b; }

struct IdClaims {
  std::string sub;
  std::optional<std::string> email;
  std::optional<std::string> name;
  std::optional<std::string> nonce;
};

// The payload claims of an ID token. Only the payload is read; the header and signature segments
// are not (the token comes straight from the token endpoint).
Result<IdClaims, AuthError> read_id_token(std::string_view token) {
  std::size_t first_dot = token.find('.');
  if (first_dot == std::string_view::npos) return fail(AuthError::message("malformed id_token"));
  std::string_view payload = token.substr(first_dot + 1);
  // Cuts at the second dot: "h.p.s" leaves "p". With no second dot, as in "h.p", npos keeps the
  // whole rest.
  payload = payload.substr(0, payload.find('.'));
  auto bytes = base64url_decode(payload);
  if (!bytes) return fail(AuthError::message("id_token payload: " + bytes.error()));

  auto claims_error = [](const std::string& what) { return AuthError::message("id_token claims: " + what); };
  auto value = json::parse_strict(*bytes);
  if (!value) return fail(claims_error(value.error()));
  if (!value->is_object()) return fail(claims_error("expected an object"));
  auto sub = json::get_string(*value, "sub");
  if (!sub) return fail(claims_error(sub.error()));
  auto email = json::get_opt_string(*value, "email");
  if (!email) return fail(claims_error(email.error()));
  auto name = json::get_opt_string(*value, "name");
  if (!name) return fail(claims_error(name.error()));
  auto nonce = json::get_opt_string(*value, "nonce");
  if (!nonce) return fail(claims_error(nonce.error()));
  return IdClaims{std::move(*sub), std::move(*email), std::move(*name), std::move(*nonce)};
}

}  // namespace

std::uint64_t unix_now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives a negative count, which would become a huge number when cast to
  // unsigned.
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

bool Tokens::needs_refresh(std::chrono::milliseconds margin, std::uint64_t now_ms) const {
  // A negative margin counts as zero, for the same reason.
  std::uint64_t margin_ms = margin.count() > 0 ? static_cast<std::uint64_t>(margin.count()) : 0;
  // With expiry at 3,600,000 and a margin of 60,000, this turns true from 3,540,000 on. A sum that
  // saturates also reads as due.
  return saturating_add(now_ms, margin_ms) >= expires_at_ms;
}

Result<TokenResponse, AuthError> read_token_response(std::string_view body) {
  auto unreadable = [](const std::string& what) { return AuthError::http("unreadable token answer: " + what); };
  auto value = json::parse_strict(body);
  if (!value) return fail(unreadable(value.error()));
  if (!value->is_object()) return fail(unreadable("expected a JSON object"));
  auto access = json::get_string(*value, "access_token");
  if (!access) return fail(unreadable(access.error()));
  auto refresh = json::get_opt_string(*value, "refresh_token");
  if (!refresh) return fail(unreadable(refresh.error()));
  auto id = json::get_opt_string(*value, "id_token");
  if (!id) return fail(unreadable(id.error()));
  auto expires = json::get_opt_u64(*value, "expires_in");
  if (!expires) return fail(unreadable(expires.error()));
  return TokenResponse{std::move(*access), std::move(*refresh), std::move(*id), *expires};
}

Result<Tokens, AuthError> tokens_from(TokenResponse answer, const std::optional<Tokens>& previous,
                                      const std::optional<std::string>& expected_nonce, std::uint64_t now_ms) {
  std::optional<IdClaims> claims;
  if (answer.id_token) {
    auto read = read_id_token(*answer.id_token);
    if (!read) return fail(read.error());
    // An ID token without a nonce fails here too, because an empty optional differs from the
    // expected value. Without an ID token the check is not reached.
    if (expected_nonce && read->nonce != expected_nonce) return fail(AuthError::message("id_token nonce mismatch"));
    claims = std::move(*read);
  }

  Tokens t;
  // The subject must come from somewhere: a fresh ID token wins, then the previous tokens,
  // otherwise the answer is refused.
  if (claims) t.sub = claims->sub;
  else if (previous) t.sub = previous->sub;
  else return fail(AuthError::message("no subject in the token response"));

  t.access_token = std::move(answer.access_token);
  // A refresh answer may leave out the refresh token; the old one then stays in use, and dropping
  // it would force a new sign-in.
  t.refresh_token =
      answer.refresh_token ? std::move(answer.refresh_token) : (previous ? previous->refresh_token : std::nullopt);
  t.id_token = answer.id_token ? std::move(answer.id_token) : (previous ? previous->id_token : std::nullopt);
  // A lifetime too large to add up stays at the far end instead of wrapping round into the past.
  std::uint64_t lifetime_ms = answer.expires_in ? saturating_mul(*answer.expires_in, 1000) : kDefaultLifetimeMs;
  t.expires_at_ms = saturating_add(now_ms, lifetime_ms);
  // The fallback works per field, so an ID token that has a name but no email updates the name and
  // keeps the earlier email.
  t.email = claims && claims->email ? claims->email : (previous ? previous->email : std::nullopt);
  t.name = claims && claims->name ? claims->name : (previous ? previous->name : std::nullopt);
  return t;
}

}  // namespace klavora::auth
