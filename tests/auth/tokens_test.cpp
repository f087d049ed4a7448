// The token records: the refresh grant against a fake token endpoint, the expiry test and which
// errors end a session.
#include <gtest/gtest.h>

#include "browser.h"
#include "klavora/auth/refresh.h"
#include "klavora/auth/tokens.h"

namespace klavora::testing {
namespace {

using Kind = auth::AuthError::Kind;

// Every field holds a recognisable old value, so a test can tell what a refresh replaced from what
// it kept. The expiry of 1 ms lies far in the past, so an expiry carried over by mistake would
// stand out.
auth::Tokens signed_in() {
  auth::Tokens t;
  t.access_token = "old-access";
  t.refresh_token = "old-refresh";
  t.id_token = "old.id.token";
  t.expires_at_ms = 1;
  t.sub = "user-1";
  t.email = "old@example.com";
  t.name = "Old Name";
  return t;
}

TEST(Refresh, AnswerWithOnlyAnAccessTokenKeepsTheRest) {
  FakeIssuer issuer(Scheme::http, "/base");
  issuer.service.on("POST", "/base/token", Reply::json(R"({"access_token":"new-access","expires_in":3600})"));
  auto before = auth::unix_now_ms();
  auto tokens = auth::refresh(issuer.config(), signed_in());
  ASSERT_TRUE(tokens) << tokens.error().text();
  // Starts from the old record and changes only what the answer may change, so the comparison
  // covers all the other fields at once. The expiry depends on the clock; it is copied over here
  // and checked by its own bounds below.
  auth::Tokens expected = signed_in();
  expected.access_token = "new-access";
  expected.expires_at_ms = tokens->expires_at_ms;
  EXPECT_EQ(*tokens, expected);
  // The clock is read before and after the call, so the expiry must lie between the two readings
  // plus 3600 s, that is 3,600,000 ms.
  EXPECT_GE(tokens->expires_at_ms, before + 3'600'000);
  EXPECT_LE(tokens->expires_at_ms, auth::unix_now_ms() + 3'600'000);

  auto requests = issuer.token_requests();
  ASSERT_EQ(requests.size(), 1u);
  // The body is compared as one string, which fixes the order of the pairs and rules out any
  // further one.
  EXPECT_EQ(requests[0].body,
            "grant_type=refresh_token&refresh_token=old-refresh&client_id=" + issuer.config().client_id);
  EXPECT_EQ(requests[0].header("content-type"), "application/x-www-form-urlencoded");
}

TEST(Refresh, NewClaimsReplaceOnlyWhatTheyCarry) {
  FakeIssuer issuer;
  // No nonce is asked of a refresh; a new e-mail without a name keeps the old name.
  std::string id = make_id_token(R"({"sub":"user-1","email":"new@example.com"})");
  issuer.service.on("POST", "/token",
                    Reply::json(R"({"access_token":"n","refresh_token":"r2","id_token":")" + id + "\"}"));
  auto tokens = auth::refresh(issuer.config(), signed_in());
  ASSERT_TRUE(tokens) << tokens.error().text();
  // A refresh token in the answer takes the place of the old one; the test above shows that the
  // old one stays when the answer has none.
  EXPECT_EQ(tokens->refresh_token, "r2");
  EXPECT_EQ(tokens->id_token, id);
  EXPECT_EQ(tokens->email, "new@example.com");
  EXPECT_EQ(tokens->name, "Old Name");
}

TEST(Refresh, FailuresAndWhetherTheyEndTheSession) {
  struct Case {
    std::string what;
    std::optional<Reply> reply;  // none: the route is not set and nothing must be sent
    bool has_refresh_token;
    Kind kind;
    std::string text;
    bool rejection;
  };
  // Three outcomes end the session: no refresh token, a 400 and a 401. A 403 or a 500 fails this
  // refresh but leaves the session in place for a later try.
  const Case cases[] = {
      {"no refresh token", std::nullopt, false, Kind::message, "no refresh token; sign in again", true},
      {"refused 400", Reply::json(R"({"error":"invalid_grant"})", 400), true, Kind::status,
       R"(the sign-in service answered 400: {"error":"invalid_grant"})", true},
      {"refused 401", Reply::text(401, "nope"), true, Kind::status, "the sign-in service answered 401: nope", true},
      {"forbidden 403", Reply::text(403, "x"), true, Kind::status, "the sign-in service answered 403: x", false},
      {"server error 500", Reply::text(500, ""), true, Kind::status, "the sign-in service answered 500: ", false},
  };
  for (const auto& c : cases) {
    FakeIssuer issuer;
    if (c.reply) issuer.service.on("POST", "/token", *c.reply);
    auth::Tokens tokens = signed_in();
    // Without a refresh token the call must fail before anything is sent, which the empty request
    // list below confirms.
    if (!c.has_refresh_token) tokens.refresh_token.reset();
    auto result = auth::refresh(issuer.config(), tokens);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().kind, c.kind) << c.what;
    EXPECT_EQ(result.error().text(), c.text) << c.what;
    EXPECT_EQ(result.error().is_rejection(), c.rejection) << c.what;
    if (!c.reply) {
      EXPECT_TRUE(issuer.service.requests().empty());
    }
  }
  // A service that cannot be reached is worth trying again later.
  FakeIssuer gone;
  // The configuration is borrowed for its client id; only the issuer is pointed at a port where
  // nothing is expected to listen.
  auth::Config config = gone.config();
  config.issuer = "http://127.0.0.1:1";
  auto result = auth::refresh(config, signed_in());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, Kind::http);
  EXPECT_FALSE(result.error().is_rejection());
  // So is a sign-in that ran out of time.
  EXPECT_FALSE(auth::AuthError::timeout().is_rejection());
  // The kind alone does not decide this: the missing refresh token above is also of kind message,
  // yet it counts as a rejection.
  EXPECT_FALSE(auth::AuthError::message("id_token nonce mismatch").is_rejection());
}

TEST(Tokens, NeedsRefreshCountsTheEdgeOfTheMargin) {
  auth::Tokens t = signed_in();
  const std::uint64_t now = 1'700'000'000'000;
  // The margin of 60 s is 60,000 ms. An expiry exactly that far away already needs a refresh; one
  // millisecond more does not.
  t.expires_at_ms = now + 60'000;
  EXPECT_TRUE(t.needs_refresh(std::chrono::seconds(60), now));
  t.expires_at_ms = now + 60'001;
  EXPECT_FALSE(t.needs_refresh(std::chrono::seconds(60), now));
  // The largest expiry must read as far in the future, so the comparison may not add to it and
  // wrap round.
  t.expires_at_ms = UINT64_MAX;
  EXPECT_FALSE(t.needs_refresh(std::chrono::seconds(60), now));
}

TEST(Tokens, HugeLifetimeDoesNotWrapIntoThePast) {
  // The lifetime is in seconds, and a tenth of the largest 64-bit value times 1000 no longer fits.
  // The expiry has to stop at the maximum; a wrapped one could lie in the past and make a fresh
  // token look expired.
  auth::TokenResponse answer{"a", std::nullopt, std::nullopt, UINT64_MAX / 10};
  // The answer has no ID token, so the subject comes from the earlier record. Without one, the
  // same answer would fail for lack of a subject.
  auto tokens = auth::tokens_from(answer, signed_in(), std::nullopt, 1'700'000'000'000);
  ASSERT_TRUE(tokens);
  EXPECT_EQ(tokens->expires_at_ms, UINT64_MAX);
  EXPECT_FALSE(tokens->needs_refresh(std::chrono::seconds(60), 1'700'000'000'000));
}

}  // namespace
}  // namespace klavora::testing
