#pragma once
// The signed-in account and the token endpoint's answer.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "klavora/auth/error.h"
#include "klavora/base/result.h"

namespace klavora::auth {

// Milliseconds since the Unix epoch (0 when the clock reads before 1970).
std::uint64_t unix_now_ms();

// The signed-in account, as the application stores it in account.json (same fields, same order).
struct Tokens {
  std::string access_token;
  std::optional<std::string> refresh_token;  // none: the session cannot be renewed
  std::optional<std::string> id_token;       // the last ID token received, as it came
  std::uint64_t expires_at_ms = 0;           // when the access token expires (Unix ms)
  std::string sub;                           // the account's stable subject
  std::optional<std::string> email;
  std::optional<std::string> name;

  // True when the access token expires within `margin` of `now_ms` (an expiry exactly at the margin
  // counts).
  bool needs_refresh(std::chrono::milliseconds margin, std::uint64_t now_ms = unix_now_ms()) const;

  bool operator==(const Tokens&) const = default;
};

// The token endpoint's JSON answer (authorization code and refresh grants).
struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> id_token;
  std::optional<std::uint64_t> expires_in;  // seconds
};

// Reads a token answer strictly: exactly one JSON object, no key twice, "access_token" a text, the
// optional keys text / unsigned integer or null; other keys are skipped. Failures are `http` errors.
Result<TokenResponse, AuthError> read_token_response(std::string_view body);

// Turns a token answer into the account's tokens. `previous` fills what the answer leaves out (a
// refresh); `expected_nonce` is the nonce a sign-in sent, which the ID token must carry. The ID
// token's signature is not checked: it comes straight from the token endpoint over TLS.
Result<Tokens, AuthError> tokens_from(TokenResponse answer, const std::optional<Tokens>& previous,
                                      const std::optional<std::string>& expected_nonce,
                                      std::uint64_t now_ms = unix_now_ms());

}  // namespace klavora::auth
