/*
 * Signs a user in through the browser with an authorization code and PKCE. sign_in binds a
 * loopback port, makes the attempt's random values, opens the authorization URL and then waits for
 * the redirect to come back to that port. Each accepted connection goes through serve, whose
 * outcome either keeps the loop waiting, yields the code or ends the attempt with an error. The
 * code is then traded for tokens with the same Attempt, which ties the browser request, the
 * callback and the token answer together.
 */
#include "klavora/auth/sign_in.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <thread>
#include <variant>

#include "form.h"
#include "klavora/auth/http.h"
#include "klavora/auth/random.h"
#include "klavora/base/log.h"
#include "klavora/base/text.h"
#include "loopback.h"
#include "pkce.h"
#include "token_endpoint.h"
#include "url.h"

namespace klavora::auth {
namespace {

constexpr std::string_view kTarget = "klavora_auth::sign_in";
// Longest single wait for a connection, and so the longest gap between deadline checks while
// nobody connects.
constexpr std::chrono::milliseconds kPollInterval{100};
constexpr std::chrono::milliseconds kReadTimeout{5'000};
constexpr std::size_t kMaxRequestBytes = 4096;
constexpr std::string_view kScope = "openid email profile offline_access";

// The values made for one attempt; never logged.
struct Attempt {
  // Sent in the authorization URL and again in the exchange; OAuth requires both to be identical.
  std::string redirect_uri;
  // Only its hash goes through the browser; the value itself is first sent in the exchange,
  // proving both requests come from the same program.
  std::string verifier;
  // Must come back unchanged in the callback, or the callback is ignored.
  std::string state;
  // Goes out in the authorization URL and must reappear inside the ID token, where tokens_from
  // compares it.
  std::string nonce;
};

// What one connection to the listener came to.
struct KeepWaiting {};
struct CodeReceived {
  std::string code;
};
using ConnectionOutcome = std::variant<KeepWaiting, CodeReceived, AuthError>;

// The length test comes first because CRYPTO_memcmp reads a.size() bytes from both sides. Its
// running time does not depend on where the bytes differ.
bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The method and request target of the request's first line; none when either is missing.
std::optional<std::pair<std::string, std::string>> request_line(const std::string& request) {
  // Without a newline find gives npos, and substr then takes the whole request as the line.
  std::string line = request.substr(0, request.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::vector<std::string> pieces;
  std::size_t i = 0;
  // Stops after two pieces, so "GET /callback?code=a HTTP/1.1" gives "GET" and "/callback?code=a"
  // and the version is never looked at.
  while (i < line.size() && pieces.size() < 2) {
    while (i < line.size() && is_space(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    // Trailing whitespace leaves i equal to start; the test keeps an empty piece from counting as
    // the target.
    if (i > start) pieces.push_back(line.substr(start, i - start));
  }
  if (pieces.size() < 2) return std::nullopt;
  return std::make_pair(std::move(pieces[0]), std::move(pieces[1]));
}

// Serves one connection: at most one read and one answer, then the connection is closed.
ConnectionOutcome serve(Socket connection, const Attempt& attempt) {
  constexpr std::string_view kBadRequest = "400 Bad Request";
  if (!prepare_connection(connection, kReadTimeout)) {
    respond(connection, kBadRequest, "");
    return KeepWaiting{};
  }
  auto bytes = read_once(connection, kMaxRequestBytes);
  if (!bytes || bytes->empty()) {
    respond(connection, kBadRequest, "");
    return KeepWaiting{};
  }
  auto line = request_line(text::to_valid_utf8(*bytes));
  if (!line || line->first != "GET") {
    respond(connection, kBadRequest, "");
    return KeepWaiting{};
  }
  const std::string& target = line->second;
  // A prefix test, since the target still carries its query. Other requests a browser makes, such
  // as for an icon, get a 404 and do not end the wait.
  if (!target.starts_with("/callback")) {
    respond(connection, "404 Not Found", "");
    return KeepWaiting{};
  }
  // The target has no scheme or host, which the parser needs, so a fixed origin is put in front.
  // Only the query is read afterwards, so the port can be left out.
  auto url = Url::parse("http://127.0.0.1" + target);
  if (!url) return AuthError::message("callback url: " + url.error());

  auto pairs = form_decode(url->query().value_or(""));
  auto state = first_value(pairs, "state");
  // A missing state counts as a mismatch. Both error and code are acted on only with a match, so a
  // stray local request can neither cancel the sign-in nor slip in a code.
  bool state_matches = state && same_secret(*state, attempt.state);
  auto error = first_value(pairs, "error");
  auto code = first_value(pairs, "code");
  if (state_matches && error) {
    respond(connection, "200 OK", done_page(PageKind::failure));
    std::string reason = *error;
    auto description = first_value(pairs, "error_description");
    if (description && !description->empty()) reason += ": " + *description;
    return AuthError::cancelled(std::move(reason));
  }
  if (state_matches && code) {
    respond(connection, "200 OK", done_page(PageKind::success));
    log::debug(kTarget, "sign-in: code received, exchanging");
    return CodeReceived{std::move(*code)};
  }
  // Also reached when the state matches but the query has neither an error nor a code.
  respond(connection, "200 OK", done_page(PageKind::failure));
  log::warn(kTarget, "sign-in: callback without a matching state, still waiting");
  return KeepWaiting{};
}

// Waits for the browser's redirect until `deadline`.
Result<std::string, AuthError> wait_for_code(LoopbackListener& listener, const Attempt& attempt,
                                             std::chrono::steady_clock::time_point deadline) {
  using std::chrono::steady_clock;
  for (;;) {
    auto now = steady_clock::now();
    if (now >= deadline) return fail(AuthError::timeout());
    // The cast drops fractions of a millisecond, so the added 1 ms keeps the last wait above zero:
    // with 0.4 ms left the wait is 1 ms instead of 0, which would spin. With 30.4 ms left it is 31
    // ms, with 5 s left it is 100 ms.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    auto accepted = listener.accept(std::min(kPollInterval, left + std::chrono::milliseconds(1)));
    if (!accepted) return fail(accepted.error());
    // An accept that succeeds without a connection just means this interval passed; go round and
    // check the deadline again.
    if (!*accepted) continue;
    auto outcome = serve(std::move(**accepted), attempt);
    if (auto* received = std::get_if<CodeReceived>(&outcome)) return std::move(received->code);
    if (auto* error = std::get_if<AuthError>(&outcome)) return fail(std::move(*error));
  }
}

Result<Tokens, AuthError> exchange(const Config& config, const Attempt& attempt, const std::string& code) {
  auto answer = post_token_request(config, {{"grant_type", "authorization_code"},
                                            {"code", code},
                                            {"redirect_uri", attempt.redirect_uri},
                                            {"client_id", config.client_id},
                                            {"code_verifier", attempt.verifier}});
  if (!answer) return fail(answer.error());
  // There are no previous tokens to fall back on, so an answer without an ID token fails for want
  // of a subject.
  auto tokens = tokens_from(std::move(*answer), std::nullopt, attempt.nonce);
  if (!tokens) return fail(tokens.error());
  log::info(kTarget, "sign-in: done", {{"sub", tokens->sub}});
  return tokens;
}

}  // namespace

Result<Tokens, AuthError> sign_in(const Config& config, const std::optional<std::string>& provider,
                                  ForceLogin force_login, const Opener& opener, std::chrono::milliseconds timeout) {
  if (config.client_id.empty()) return fail(AuthError::message("no sign-in client is configured for this build"));

  // Bound before anything else is built because the redirect address contains the port the system
  // picked.
  auto listener = LoopbackListener::bind_any_port();
  if (!listener) return fail(listener.error());

  Attempt attempt;
  attempt.redirect_uri = "http://127.0.0.1:" + std::to_string(listener->port()) + "/callback";
  // 48 random bytes encode to 64 characters, within the 43 to 128 that PKCE allows for a verifier;
  // the 24-byte values below become 32 characters.
  attempt.verifier = random_token(48);
  attempt.state = random_token(24);
  attempt.nonce = random_token(24);

  auto url = Url::parse(without_trailing_slashes(config.issuer) + "/auth");
  if (!url) return fail(AuthError::message("issuer url: " + url.error()));
  // The user types their password on the issuer's pages: never over plain http to another machine.
  if (!url->is_https_or_loopback()) {
    return fail(AuthError::message("issuer url: only https, or http to a loopback host, is allowed"));
  }
  FormPairs query{{"client_id", config.client_id},
                  {"redirect_uri", attempt.redirect_uri},
                  {"response_type", "code"},
                  {"scope", std::string(kScope)},
                  {"state", attempt.state},
                  {"nonce", attempt.nonce},
                  {"code_challenge", code_challenge(attempt.verifier)},
                  {"code_challenge_method", "S256"}};
  if (provider) query.emplace_back("provider", *provider);
  if (force_login == ForceLogin::yes) query.emplace_back("prompt", "login");
  std::string authorize_url = url->text_with_query(form_body(query));

  log::info(kTarget, "sign-in: opening the browser", {{"port", listener->port()}});
  if (!opener) return fail(AuthError::message("no way to open the browser"));
  if (auto opened = opener(authorize_url); !opened) return fail(opened.error());

  if (auto nonblocking = listener->set_nonblocking(); !nonblocking) return fail(nonblocking.error());
  // The clock starts once the opener has returned, so time spent launching the browser does not
  // count against the timeout.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto code = wait_for_code(*listener, attempt, deadline);
  // Only the one redirect is served: the port closes before the exchange.
  listener->close();
  // Looked at only after the close, so a timeout or a cancelled sign-in releases the port too.
  if (!code) return fail(code.error());
  return exchange(config, attempt, *code);
}

}  // namespace klavora::auth
