#pragma once
// Browser sign-in: the OAuth 2 authorization code grant with PKCE (S256) and an OpenID Connect ID
// token, the browser redirected to a one-attempt listener on 127.0.0.1.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "klavora/auth/config.h"
#include "klavora/auth/error.h"
#include "klavora/auth/tokens.h"
#include "klavora/base/result.h"

namespace klavora::auth {

// Opens the authorize URL in the user's browser; an error ends the sign-in with that error.
using Opener = std::function<Result<void, AuthError>(const std::string& url)>;

enum class ForceLogin { no, yes };

inline constexpr std::chrono::milliseconds kSignInTimeout{300'000};

// One sign-in attempt, blocking the calling thread: binds 127.0.0.1 on a port the system picks, calls
// `opener` once with the authorize URL, waits up to `timeout` (counted from when the opener returned)
// for the browser's redirect to "http://127.0.0.1:<port>/callback" carrying the state it sent, then
// exchanges the code at <issuer>/token. `provider` is passed on as the query key "provider";
// ForceLogin::yes asks the service for a fresh login ("prompt=login"). The listener is closed on every
// way out.
Result<Tokens, AuthError> sign_in(const Config& config, const std::optional<std::string>& provider,
                                  ForceLogin force_login, const Opener& opener,
                                  std::chrono::milliseconds timeout = kSignInTimeout);

// The web site's sign-in hand-off address: <site>/auth/app?claim=<claim id>&go=<authorize URL>; the
// authorize URL unchanged when the site's address does not parse.
std::string via_site(const std::string& site, const std::string& claim_id, const std::string& authorize_url);

enum class PageKind { failure, success };

// The HTML page the browser shows at the end of a sign-in.
std::string done_page(PageKind kind);

}  // namespace klavora::auth
