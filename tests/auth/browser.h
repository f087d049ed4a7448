#pragma once
// The test's stand-in for the user's browser and the sign-in service: raw HTTP requests to the
// loopback callback, the authorize URL taken apart, and a sign-in run on its own thread.
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "klavora/auth/sign_in.h"
#include "klavora/testing/fake_service.h"

namespace klavora::testing {

struct RawAnswer {
  std::string raw;  // everything the server sent before closing
  std::string status_line;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::string> header(const std::string& name) const;
};

// Connects to 127.0.0.1:`port`, sends `request` as it is (nothing when empty) and reads until the
// server closes. None when the connection is refused.
std::optional<RawAnswer> send_raw(std::uint16_t port, const std::string& request);

// Connects and closes at once without sending anything; false when refused.
bool connect_and_close(std::uint16_t port);

// A browser's GET of `target` ("/callback?...").
std::optional<RawAnswer> browser_get(std::uint16_t port, const std::string& target);

// application/x-www-form-urlencoded pieces, for reading what the module sent.
std::string form_decode_component(const std::string& text);
std::vector<std::pair<std::string, std::string>> query_pairs(const std::string& query);
std::string query_value(const std::vector<std::pair<std::string, std::string>>& pairs, const std::string& key);
std::string percent_encode(const std::string& text);

// The authorize URL as the opener received it.
struct AuthorizeUrl {
  std::string text;
  std::string before_query;  // scheme, host and path
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string value(const std::string& key) const { return query_value(pairs, key); }
  std::uint16_t callback_port() const;
};
AuthorizeUrl parse_authorize_url(const std::string& url);

// An unsigned JWT (header.payload.sig) carrying `claims_json` as its payload.
std::string make_id_token(const std::string& claims_json);
std::string base64url(const std::string& bytes);
std::string sha256_base64url(const std::string& text);

// One sign-in on its own thread. The opener records the URL (after `opener_delay`) and returns.
class SignInRun {
 public:
  SignInRun(auth::Config config, std::chrono::milliseconds timeout, std::optional<std::string> provider = {},
            auth::ForceLogin force = auth::ForceLogin::no,
            std::chrono::milliseconds opener_delay = std::chrono::milliseconds(0));
  ~SignInRun();
  // The authorize URL, once the opener has returned (fails the test after 20 s).
  const AuthorizeUrl& url();
  Result<auth::Tokens, auth::AuthError> result();
  int opener_calls() const;

 private:
  std::promise<std::string> url_promise_;
  std::future<std::string> url_future_;
  std::optional<AuthorizeUrl> url_;
  std::future<Result<auth::Tokens, auth::AuthError>> result_;
  std::optional<Result<auth::Tokens, auth::AuthError>> done_;
  std::shared_ptr<int> opener_calls_ = std::make_shared<int>(0);
};

// The sign-in service's token endpoint: answers POST <path>/token with what `answer` builds from
// the nonce of the current attempt; the nonce is handed over by the test once it saw the URL.
class FakeIssuer {
 public:
  explicit FakeIssuer(Scheme scheme = Scheme::http, std::string base_path = "");
  std::string issuer() const { return service.base_url() + base_path_; }
  auth::Config config() const { return {issuer(), "0123456789abcdef0123456789abcdef"}; }
  void set_nonce(const std::string& nonce);
  // A full answer: tokens, expiry and an ID token whose claims carry the attempt's nonce.
  void answer_ok();
  void answer_with(std::function<Reply(const std::string& nonce)> build);
  std::vector<RecordedRequest> token_requests() const;

  FakeService service;

 private:
  std::string base_path_;
  struct Shared {
    std::mutex mutex;
    std::string nonce;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace klavora::testing
