#include "account/credentials.h"

#include <array>
#include <chrono>
#include <mutex>

#include "account/account_file.h"
#include "core/app.h"
#include "core/ops.h"
#include "core/snapshot.h"
#include "core/state.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"
#include "klavora/base/text.h"
#include "klavora/upload/http.h"
#include "queue/producers.h"
#include "windows/hud.h"

namespace klavora::app {
namespace {

constexpr const char* kTarget = "klavora_desktop_lib::account";
constexpr std::chrono::milliseconds kTokenRequestTimeout{30'000};
constexpr std::uint64_t kDefaultLifetimeMs = 3'600'000;

// One refresh at a time in the whole program.
std::mutex& refresh_serial() {
  static std::mutex m;
  return m;
}

RefreshError http_error(std::string text) { return {RefreshError::Kind::http, 0, std::move(text)}; }
RefreshError message_error(std::string text) { return {RefreshError::Kind::message, 0, std::move(text)}; }

// Unpadded base64url, strictly: no "=", nothing outside the alphabet, no stray trailing bits.
Result<std::string> base64url_decode(std::string_view text) {
  auto value_of = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  if (text.size() % 4 == 1) return fail("invalid base64url length");
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v = value_of(c);
    if (v < 0) return fail("invalid base64url character");
    buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return fail("invalid base64url trailing bits");
  return out;
}

struct IdClaims {
  std::string sub;
  std::optional<std::string> email;
  std::optional<std::string> name;
};

// The claims of an ID token that come straight from the token endpoint (its signature is not looked at).
Result<IdClaims, RefreshError> read_id_token(std::string_view token) {
  auto dot = token.find('.');
  if (dot == std::string_view::npos) return fail(message_error("malformed id_token"));
  auto rest = token.substr(dot + 1);
  auto payload = rest.substr(0, rest.find('.'));
  auto decoded = base64url_decode(payload);
  if (!decoded) return fail(message_error("id_token payload: " + decoded.error()));
  auto claims = json::parse_strict(*decoded);
  if (!claims) return fail(message_error("id_token claims: " + claims.error()));
  if (!claims->is_object()) return fail(message_error("id_token claims: expected an object"));
  auto sub = json::get_string(*claims, "sub");
  if (!sub) return fail(message_error("id_token claims: " + sub.error()));
  auto email = json::get_opt_string(*claims, "email");
  if (!email) return fail(message_error("id_token claims: " + email.error()));
  auto name = json::get_opt_string(*claims, "name");
  if (!name) return fail(message_error("id_token claims: " + name.error()));
  return IdClaims{std::move(*sub), std::move(*email), std::move(*name)};
}

struct TokenAnswer {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> id_token;
  std::optional<std::uint64_t> expires_in;
};

Result<TokenAnswer, RefreshError> read_token_answer(std::string_view body) {
  auto value = json::parse_strict(body);
  if (!value) return fail(http_error("struct TokenResponse: " + value.error()));
  if (!value->is_object()) return fail(http_error("struct TokenResponse: expected an object"));
  TokenAnswer answer;
  auto access = json::get_string(*value, "access_token");
  if (!access) return fail(http_error("struct TokenResponse: " + access.error()));
  auto refresh = json::get_opt_string(*value, "refresh_token");
  if (!refresh) return fail(http_error("struct TokenResponse: " + refresh.error()));
  auto id = json::get_opt_string(*value, "id_token");
  if (!id) return fail(http_error("struct TokenResponse: " + id.error()));
  auto expires = json::get_opt_u64(*value, "expires_in");
  if (!expires) return fail(http_error("struct TokenResponse: " + expires.error()));
  answer.access_token = std::move(*access);
  answer.refresh_token = std::move(*refresh);
  answer.id_token = std::move(*id);
  answer.expires_in = *expires;
  return answer;
}

// The new tokens from a refresh answer; what the answer leaves out is kept from the current tokens.
Result<Tokens, RefreshError> tokens_from(TokenAnswer answer, const Tokens& previous, std::uint64_t now_ms) {
  std::optional<IdClaims> claims;
  if (answer.id_token) {
    auto read = read_id_token(*answer.id_token);
    if (!read) return fail(read.error());
    claims = std::move(*read);
  }
  Tokens t;
  t.access_token = std::move(answer.access_token);
  t.refresh_token = answer.refresh_token ? std::move(answer.refresh_token) : previous.refresh_token;
  t.id_token = answer.id_token ? std::move(answer.id_token) : previous.id_token;
  std::uint64_t lifetime_ms = answer.expires_in ? *answer.expires_in * 1000 : kDefaultLifetimeMs;
  t.expires_at_ms = now_ms + lifetime_ms;
  t.sub = claims ? claims->sub : previous.sub;
  t.email = claims && claims->email ? claims->email : previous.email;
  t.name = claims && claims->name ? claims->name : previous.name;
  return t;
}

// Forgets the tokens (only `expected` ones when given) and, when there were tokens, deletes
// account.json and writes "session-ended" under the same lock. Answers false when `expected` was given
// and the held session is another one (or none): nothing is touched then.
bool drop_tokens(AppState& state, const Tokens* expected) {
  return state.tokens.with([&](std::optional<Tokens>& held) {
    if (expected && (!held || *held != *expected)) return false;
    if (held) {
      held.reset();
      save_account(state.account_path, std::nullopt);
      mark_session_ended(state.account_path, Marker::present);
    }
    return true;
  });
}

void after_session_end(App& app, std::string_view why) {
  AppState& state = app.state();
  bool was_needed = state.needs_signin.exchange(true);
  {
    std::lock_guard lock(state.queue->mutex);
    state.queue->queue.paused = true;
  }
  state.queue->wake.notify_all();
  repaint_waiting(app);
  log::warn(kTarget, "upload session is dead; the queue is paused until sign-in", {{"why", why}});
  broadcast(app);
  if (!was_needed) show_hud_msg(app, "Signed out", "Sign in again to keep sharing.", std::nullopt, HudProgress::off, kHudNoticeMs);
}

// What a caller gets when the session changed under it: the token of the session held now.
Result<std::string, BearerFailure> current_token(AppState& state) {
  auto held = state.tokens.get();
  if (!held) return fail(BearerFailure::no_account);
  state.needs_signin.store(false);
  return held->access_token;
}

}  // namespace

AuthConfig auth_config(App& app) {
  std::string issuer = app.context().signin_issuer;
  while (!issuer.empty() && issuer.back() == '/') issuer.pop_back();
  return {std::move(issuer), app.context().signin_client_id};
}

bool RefreshError::is_rejection() const {
  switch (kind) {
    case Kind::status: return status == 400 || status == 401;
    case Kind::message: return text.starts_with("no refresh token");
    case Kind::http: return false;
  }
  return false;
}

bool needs_refresh(const Tokens& tokens, std::uint64_t now_ms, std::uint64_t margin_ms) {
  return now_ms + margin_ms >= tokens.expires_at_ms;
}

std::string form_body(const std::vector<std::pair<std::string, std::string>>& pairs) {
  static constexpr std::array<char, 16> kHex{'0', '1', '2', '3', '4', '5', '6', '7',
                                             '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
  auto encode = [](std::string_view text, std::string& out) {
    for (unsigned char c : text) {
      bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
                  c == '-' || c == '.' || c == '_';
      if (keep) out.push_back(static_cast<char>(c));
      else if (c == ' ') out.push_back('+');
      else {
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0x0F]);
      }
    }
  };
  std::string out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out.push_back('&');
    encode(pairs[i].first, out);
    out.push_back('=');
    encode(pairs[i].second, out);
  }
  return out;
}

Result<Tokens, RefreshError> refresh_tokens(const AuthConfig& config, const Tokens& current, std::uint64_t now_ms) {
  if (!current.refresh_token) return fail(message_error("no refresh token; sign in again"));
  auto transport = upload::http::Transport::create();
  if (!transport) return fail(http_error(transport.error().text));

  std::string issuer = config.issuer;
  while (!issuer.empty() && issuer.back() == '/') issuer.pop_back();
  std::string body = form_body({{"grant_type", "refresh_token"},
                                {"refresh_token", *current.refresh_token},
                                {"client_id", config.client_id}});
  upload::http::Request request;
  request.method = upload::http::Method::post;
  request.url = issuer + "/token";
  request.headers = {{"content-type", "application/x-www-form-urlencoded"}};
  request.body = body;
  request.timeout = kTokenRequestTimeout;

  auto answer = transport->send(request);
  if (!answer) return fail(http_error(answer.error().text));
  if (answer->status < 200 || answer->status > 299) {
    return fail(RefreshError{RefreshError::Kind::status, answer->status,
                             "the sign-in service answered " + std::to_string(answer->status) + ": " + answer->body});
  }
  auto read = read_token_answer(answer->body);
  if (!read) return fail(read.error());
  return tokens_from(std::move(*read), current, now_ms);
}

Result<std::string, BearerFailure> account_bearer(App& app, ForceRefresh force) {
  AppState& state = app.state();
  auto held = state.tokens.get();
  if (!held) return fail(BearerFailure::no_account);
  if (force == ForceRefresh::no && !needs_refresh(*held, now_ms())) {
    state.needs_signin.store(false);
    return held->access_token;
  }

  std::lock_guard serial(refresh_serial());
  // While this caller waited, another one may have refreshed, or the user may have signed out or in.
  auto current = state.tokens.get();
  if (!current) return fail(BearerFailure::no_account);
  if (*current != *held) {
    if (!needs_refresh(*current, now_ms())) {
      state.needs_signin.store(false);
      return current->access_token;
    }
    held = current;
  }

  auto refreshed = refresh_tokens(auth_config(app), *held, now_ms());
  if (refreshed) {
    bool stored = state.tokens.with([&](std::optional<Tokens>& tokens) {
      if (!tokens || *tokens != *held) return false;
      tokens = *refreshed;
      save_account(state.account_path, tokens);
      return true;
    });
    // A session that changed while the request ran keeps its own tokens.
    if (!stored) return current_token(state);
    state.needs_signin.store(false);
    return refreshed->access_token;
  }

  if (refreshed.error().is_rejection()) {
    log::warn(kTarget, "token refresh refused", {{"error", refreshed.error().text}});
    if (!drop_tokens(state, &*held)) return current_token(state);
    after_session_end(app, "the sign-in service refused the refresh");
    return fail(BearerFailure::rejected);
  }
  log::warn(kTarget, "token refresh failed, will retry", {{"error", refreshed.error().text}});
  return fail(BearerFailure::unreachable);
}

std::optional<upload::Auth> PassAuthOutcome::auth() const {
  if (const auto* b = std::get_if<Bearer>(&value)) return upload::Auth::bearer(b->token);
  if (const auto* k = std::get_if<ClientKey>(&value)) return upload::Auth::client_key(k->key);
  return std::nullopt;
}

PassAuthOutcome pass_auth(App& app) {
  std::string key = app.state().settings.with([](const Settings& s) { return std::string(text::trim(s.client_token)); });
  auto token = account_bearer(app, ForceRefresh::no);
  if (token) return {PassAuthOutcome::Bearer{std::move(*token)}};
  switch (token.error()) {
    case BearerFailure::rejected: return {PassAuthOutcome::Rejected{}};
    case BearerFailure::unreachable: return {PassAuthOutcome::Unreachable{}};
    case BearerFailure::no_account: break;
  }
  if (!key.empty()) return {PassAuthOutcome::ClientKey{std::move(key)}};
  return {PassAuthOutcome::NoCredentials{}};
}

void session_died(App& app, std::string_view why) {
  (void)drop_tokens(app.state(), nullptr);
  after_session_end(app, why);
}

}  // namespace klavora::app
