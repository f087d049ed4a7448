#pragma once
// Credentials for every call to the sharing service: the signed-in account's access token (renewed
// through the sign-in service's token endpoint shortly before it expires), else the client key of
// the settings, else none; and the end of a session the sign-in service or the sharing service no
// longer accepts.
//
// Token refreshes are serialised: while one runs, other callers wait for it and then use its result.
// A refresh result is stored only when the session it started from is still the current one, so a
// late answer never brings back an account the user signed out of, and never replaces a newer sign-in.
// account.json is written and deleted under the `tokens` lock, so the file always matches the tokens
// held in memory.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "account/tokens.h"
#include "klavora/base/result.h"
#include "klavora/upload/auth.h"

namespace klavora::app {

class App;

// The sign-in configuration of this build: the issuer's base URL (no trailing "/") and the public
// client id.
struct AuthConfig {
  std::string issuer;
  std::string client_id;
};

AuthConfig auth_config(App& app);

// Why a refresh failed. Texts as the user and the log see them.
struct RefreshError {
  enum class Kind { http, status, message };
  Kind kind = Kind::http;
  std::uint16_t status = 0;  // for Kind::status
  std::string text;

  // True when the session is gone and the user must sign in again: the token endpoint answered 400 or
  // 401, or there was no refresh token to send.
  bool is_rejection() const;
};

inline constexpr std::uint64_t kRefreshMarginMs = 60'000;

// Whether the access token expires within `margin_ms` of now (an expiry exactly at the margin counts).
bool needs_refresh(const Tokens& tokens, std::uint64_t now_ms, std::uint64_t margin_ms = kRefreshMarginMs);

// The refresh grant: POST <issuer>/token with grant_type, refresh_token and client_id, 30 s time-out.
// The answer's missing pieces (refresh token, ID token, e-mail, name) are kept from `current`.
Result<Tokens, RefreshError> refresh_tokens(const AuthConfig& config, const Tokens& current, std::uint64_t now_ms);

enum class ForceRefresh { no, yes };
enum class BearerFailure { rejected, unreachable, no_account };

// The account's access token, refreshed when forced or when it expires within 60 s. A refused refresh
// logs "token refresh refused" and ends the session ("the sign-in service refused the refresh");
// another failure logs "token refresh failed, will retry" and changes nothing. Every token handed out
// clears `needs_signin`.
Result<std::string, BearerFailure> account_bearer(App& app, ForceRefresh force);

// The credentials of one service call or upload batch.
struct PassAuthOutcome {
  struct Bearer {
    std::string token;
  };
  struct ClientKey {
    std::string key;  // the `client_token` setting, trimmed, not empty
  };
  struct Rejected {};
  struct Unreachable {};
  struct NoCredentials {};
  std::variant<Bearer, ClientKey, Rejected, Unreachable, NoCredentials> value;

  // The client's credentials for the two usable outcomes.
  std::optional<upload::Auth> auth() const;
  // True for the client key: uploads made with it are anonymous.
  bool anonymous() const { return std::holds_alternative<ClientKey>(value); }
};

// The account's token when signed in (Rejected / Unreachable when its refresh failed), else the
// trimmed client key, else NoCredentials.
PassAuthOutcome pass_auth(App& app);

// Ends the session: forgets the tokens and, when there were any, deletes account.json and writes the
// marker "session-ended"; sets `needs_signin`, pauses the upload queue, shows every waiting capture as
// queued, logs "upload session is dead; the queue is paused until sign-in" and broadcasts. The notice
// "Signed out" is shown only by the call that set `needs_signin`.
void session_died(App& app, std::string_view why);

}  // namespace klavora::app
