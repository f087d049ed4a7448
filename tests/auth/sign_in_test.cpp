// The whole browser round trip against a fake sign-in service on 127.0.0.1, the test acting as the
// browser: it reads the authorize URL the opener got and follows the redirect to the callback.
#include <gtest/gtest.h>

#include <thread>

#include "browser.h"
#include "klavora/auth/sign_in.h"
#include "klavora/testing/log_capture.h"

namespace klavora::testing {
namespace {

using namespace std::chrono_literals;

// An upper bound that no test here is meant to wait out: the callback or an earlier failure ends
// each attempt that uses it.
constexpr auto kLong = 20s;

TEST(SignIn, RoundTripExchangesTheCodeWithTheVerifierOfTheChallenge) {
  // The capture must exist before the run starts, so that the search for secrets at the end covers
  // the whole attempt.
  LogCapture logs;
  FakeIssuer issuer(Scheme::http, "/base/");  // trailing "/" is ignored
  issuer.answer_ok();
  SignInRun run(issuer.config(), kLong);
  const AuthorizeUrl& url = run.url();

  // The authorize URL: issuer + "/auth" and the pairs in their order.
  EXPECT_EQ(url.before_query, issuer.service.base_url() + "/base/auth");
  // Comparing the whole key list also shows that no provider or prompt pair is sent when neither
  // was asked for.
  std::vector<std::string> keys;
  for (const auto& [key, value] : url.pairs) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "scope", "state", "nonce",
                                            "code_challenge", "code_challenge_method"}));
  EXPECT_EQ(url.value("client_id"), issuer.config().client_id);
  EXPECT_EQ(url.value("redirect_uri"), "http://127.0.0.1:" + std::to_string(url.callback_port()) + "/callback");
  EXPECT_EQ(url.value("response_type"), "code");
  EXPECT_EQ(url.value("scope"), "openid email profile offline_access");
  // Form encoding as it is written: "+" for a space, upper-case escapes.
  EXPECT_NE(url.text.find("&scope=openid+email+profile+offline_access&"), std::string::npos);
  EXPECT_NE(url.text.find("&redirect_uri=http%3A%2F%2F127.0.0.1%3A"), std::string::npos);
  EXPECT_EQ(url.value("state").size(), 32u);
  EXPECT_EQ(url.value("nonce").size(), 32u);
  // A SHA-256 digest has 256 bits; at six bits a character and without padding that makes 43
  // characters.
  EXPECT_EQ(url.value("code_challenge").size(), 43u);
  EXPECT_EQ(url.value("code_challenge_method"), "S256");

  issuer.set_nonce(url.value("nonce"));
  // The code travels escaped and must be decoded once on arrival: the-code%2F1 becomes the-code/1,
  // which is the value the token request is checked for below.
  auto page = browser_get(url.callback_port(), "/callback?code=the-code%2F1&state=" + url.value("state"));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(page->body, auth::done_page(auth::PageKind::success));
  EXPECT_NE(page->body.find("You're signed in"), std::string::npos);

  auto tokens = run.result();
  // The streamed message is evaluated only when the check fails, so error() is not called on a
  // result that holds tokens.
  ASSERT_TRUE(tokens) << tokens.error().text();
  EXPECT_EQ(tokens->access_token, "at-secret-1");
  EXPECT_EQ(tokens->refresh_token, "rt-secret-1");
  EXPECT_TRUE(tokens->id_token.has_value());
  EXPECT_EQ(tokens->sub, "user-42");
  EXPECT_EQ(tokens->email, "ada@example.com");
  EXPECT_EQ(tokens->name, "Ada");
  // The clock is read after the tokens were made, so now plus the thirty-minute lifetime of
  // 1,800,000 ms is an upper bound. The lower bound allows up to a minute to have passed in
  // between.
  auto now = auth::unix_now_ms();
  EXPECT_LE(tokens->expires_at_ms, now + 1'800'000);
  EXPECT_GT(tokens->expires_at_ms, now + 1'800'000 - 60'000);

  // The exchange: one form POST to <issuer>/base/token, the pairs in order, the verifier that hashes
  // to the challenge the browser carried.
  auto requests = issuer.token_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/base/token");
  EXPECT_EQ(requests[0].header("content-type"), "application/x-www-form-urlencoded");
  auto form = query_pairs(requests[0].body);
  // This has to be an ASSERT, because the lines below index up to form[4].
  ASSERT_EQ(form.size(), 5u);
  EXPECT_EQ(form[0], (std::pair<std::string, std::string>{"grant_type", "authorization_code"}));
  EXPECT_EQ(form[1], (std::pair<std::string, std::string>{"code", "the-code/1"}));
  EXPECT_EQ(form[2], (std::pair<std::string, std::string>{"redirect_uri", url.value("redirect_uri")}));
  EXPECT_EQ(form[3], (std::pair<std::string, std::string>{"client_id", issuer.config().client_id}));
  EXPECT_EQ(form[4].first, "code_verifier");
  EXPECT_EQ(form[4].second.size(), 64u);
  EXPECT_EQ(sha256_base64url(form[4].second), url.value("code_challenge"));

  // Only the one redirect is served: the listener is gone once the attempt has its code.
  EXPECT_FALSE(browser_get(url.callback_port(), "/callback?code=again&state=" + url.value("state")));

  // Nothing secret reaches the log.
  std::vector<std::string> secrets{"the-code",         "at-secret-1",      "rt-secret-1",
                                   url.value("state"), url.value("nonce"), form[4].second};
  // Messages and field values are both searched for each secret as a substring. The code is listed
  // only up to its slash, so it would be found whether it was logged decoded or still escaped.
  for (const auto& event : logs.events()) {
    for (const auto& secret : secrets) {
      EXPECT_EQ(event.message.find(secret), std::string::npos) << event.message;
      for (const auto& field : event.fields) EXPECT_EQ(field.value.find(secret), std::string::npos) << field.key;
    }
  }
  // The subject and the port may be logged. at(0) throws if the event is missing, which fails the
  // test as well.
  EXPECT_EQ(logs.find(log::Level::info, "sign-in: done").at(0).field("sub"), "user-42");
  EXPECT_EQ(logs.find(log::Level::info, "sign-in: opening the browser").at(0).field("port"),
            std::to_string(url.callback_port()));
}

TEST(SignIn, ProviderAndForcedLoginEndTheQuery) {
  struct Case {
    std::optional<std::string> provider;
    auth::ForceLogin force;
    std::string ending;
  };
  // Every ending starts at the last pair that is always sent, so the first case also proves that
  // nothing follows it by default. The provider comes before the prompt and is form encoded: its
  // space turns into "+" and its slash into %2F.
  const Case cases[] = {
      {std::nullopt, auth::ForceLogin::no, "&code_challenge_method=S256"},
      {std::nullopt, auth::ForceLogin::yes, "&code_challenge_method=S256&prompt=login"},
      {"google oauth/2", auth::ForceLogin::no, "&code_challenge_method=S256&provider=google+oauth%2F2"},
      {"apple", auth::ForceLogin::yes, "&code_challenge_method=S256&provider=apple&prompt=login"},
  };
  for (const auto& c : cases) {
    FakeIssuer issuer;
    // No browser ever comes back here, so the 50 ms only keep each case short, and the time-out is
    // the expected end.
    SignInRun run(issuer.config(), 50ms, c.provider, c.force);
    EXPECT_TRUE(run.url().text.ends_with(c.ending)) << run.url().text;
    EXPECT_EQ(run.result().error().kind, auth::AuthError::Kind::timeout);
  }
}

TEST(SignIn, NoCallbackWithinTheTimeOutEndsTheAttemptAndClosesThePort) {
  FakeIssuer issuer;
  issuer.answer_ok();
  SignInRun run(issuer.config(), 300ms);
  std::uint16_t port = run.url().callback_port();
  auto result = run.result();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, auth::AuthError::Kind::timeout);
  EXPECT_EQ(result.error().text(), "sign-in timed out waiting for the browser");
  // This request carries the right state and a code, so it would have been accepted in time. It
  // must get no answer at all, not a failure page, because the listener is closed.
  EXPECT_FALSE(browser_get(port, "/callback?code=late&state=" + run.url().value("state")));
  EXPECT_TRUE(issuer.token_requests().empty());
}

// With a 1500 ms time-out and an opener that takes 2500 ms, a clock started before the opener
// would have run out a full second before it returned. Counted from its return, the callback still
// has the whole 1500 ms.
TEST(SignIn, TimeOutCountsFromWhenTheOpenerReturned) {
  FakeIssuer issuer;
  issuer.answer_ok();
  // The opener takes longer than the whole time-out; the browser comes back right after it.
  SignInRun run(issuer.config(), 1500ms, std::nullopt, auth::ForceLogin::no, 2500ms);
  const AuthorizeUrl& url = run.url();
  issuer.set_nonce(url.value("nonce"));
  ASSERT_TRUE(browser_get(url.callback_port(), "/callback?code=c&state=" + url.value("state")));
  auto result = run.result();
  EXPECT_TRUE(result) << result.error().text();
}

TEST(SignIn, FailuresBeforeTheBrowser) {
  FakeIssuer issuer;
  struct Case {
    std::string name;
    auth::Config config;
    std::string text;
    // Zero in every case: the configuration is checked before the opener is called, so a bad one
    // never brings up a browser.
    int opener_calls;
  };
  // A filled-in client id gets the later cases past the first check, so that the issuer is what
  // fails.
  std::string client = "0123456789abcdef0123456789abcdef";
  const Case cases[] = {
      {"no client id", {issuer.issuer(), ""}, "no sign-in client is configured for this build", 0},
      {"issuer not a URL", {"auth.example.com", client}, "issuer url: ", 0},
      {"plain http to another host",
       {"http://auth.example.com", client},
       "issuer url: only https, or http to a loopback host, is allowed",
       0},
  };
  for (const auto& c : cases) {
    int calls = 0;
    // The opener reports success, so an attempt that wrongly got this far would wait for a
    // callback and end with a time-out, which the check of the kind below would catch.
    auto result = auth::sign_in(
        c.config, std::nullopt, auth::ForceLogin::no,
        [&](const std::string&) -> Result<void, auth::AuthError> {
          ++calls;
          return {};
        },
        kLong);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind, auth::AuthError::Kind::message) << c.name;
    // Only the start is compared, because one expected text is just the prefix before the detail
    // of what is wrong with the URL.
    EXPECT_TRUE(result.error().text().starts_with(c.text)) << c.name << ": " << result.error().text();
    EXPECT_EQ(calls, c.opener_calls) << c.name;
  }
}

TEST(SignIn, OpenerErrorEndsTheAttemptAtOnce) {
  FakeIssuer issuer;
  std::string seen;
  // A wait for the callback would last this long: returning before it means the attempt did not wait.
  constexpr auto kWaitForCallback = 5min;
  auto started = std::chrono::steady_clock::now();
  auto result = auth::sign_in(
      issuer.config(), std::nullopt, auth::ForceLogin::no,
      [&](const std::string& url) -> Result<void, auth::AuthError> {
        // sign_in is called directly here, without SignInRun, so the URL is kept to learn the
        // callback port afterwards.
        seen = url;
        return fail(auth::AuthError::message("no browser could be opened"));
      },
      kWaitForCallback);
  ASSERT_FALSE(result);
  // The opener's own error must come back unchanged, not wrapped in another one.
  EXPECT_EQ(result.error(), auth::AuthError::message("no browser could be opened"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, kWaitForCallback);
  std::uint16_t port = parse_authorize_url(seen).callback_port();
  // The URL already named a port when the opener ran, so the listener has to be closed on this
  // early way out too.
  EXPECT_FALSE(browser_get(port, "/callback"));
}

TEST(SignIn, ExchangeOverTlsVerifiesTheCertificate) {
  FakeIssuer issuer(Scheme::https_self_signed);
  issuer.answer_ok();
  SignInRun run(issuer.config(), kLong);
  issuer.set_nonce(run.url().value("nonce"));
  EXPECT_TRUE(run.url().text.starts_with("https://127.0.0.1:"));
  // The callback itself is plain http on the loopback address and still gets its page. The
  // self-signed certificate matters only in the exchange that follows, which must fail in the TLS
  // handshake, before the code is sent. That is why the error is of kind http and the issuer has
  // seen no token request.
  ASSERT_TRUE(browser_get(run.url().callback_port(), "/callback?code=c&state=" + run.url().value("state")));
  auto result = run.result();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, auth::AuthError::Kind::http);
  EXPECT_TRUE(issuer.token_requests().empty());
}

}  // namespace
}  // namespace klavora::testing
