// Token endpoint answers the exchange must not take: each ends the sign-in with its error while the
// browser has already been told it is signed in.
#include <gtest/gtest.h>

#include "browser.h"
#include "klavora/auth/sign_in.h"

namespace klavora::testing {
namespace {

using namespace std::chrono_literals;
using Kind = auth::AuthError::Kind;

// Builds an ID token with a subject and the right nonce, so that a case using it fails only for
// the flaw it names. The nonce is pasted into the JSON as it is and must hold no quote or
// backslash.
std::string with_nonce(const std::string& nonce) {
  return make_id_token(R"({"sub":"user-42","nonce":")" + nonce + R"("})");
}

TEST(TokenAnswer, BrokenAnswersEndTheSignInWithTheirError) {
  struct Case {
    std::string what;
    // A function, not a ready reply, because the nonce does not exist until the run has made its
    // authorize URL, and that is after answer_with was called.
    std::function<Reply(const std::string& nonce)> answer;
    Kind kind;
    std::string text_start;
  };
  // The cases follow the order in which an answer is taken apart. A refusing status gives kind
  // status, with the body after the colon, so an empty body leaves the text ending there. A body
  // that is not one well-formed JSON object with usable fields gives kind http. A readable answer
  // whose ID token is missing or wrong gives kind message. The payload must be base64url without
  // padding, so both a closing "=" and a "+" are refused.
  const Case cases[] = {
      {"400 with a JSON error", [](const std::string&) { return Reply::json(R"({"error":"invalid_grant"})", 400); },
       Kind::status, R"(the sign-in service answered 400: {"error":"invalid_grant"})"},
      {"500 without a body", [](const std::string&) { return Reply::text(500, ""); }, Kind::status,
       "the sign-in service answered 500: "},
      {"not JSON", [](const std::string&) { return Reply::text(200, "<html>oops</html>"); }, Kind::http,
       "unreadable token answer: "},
      {"JSON but not an object", [](const std::string&) { return Reply::json("[]"); }, Kind::http,
       "unreadable token answer: "},
      {"no access token", [](const std::string& n) { return Reply::json(R"({"id_token":")" + with_nonce(n) + "\"}"); },
       Kind::http, "unreadable token answer: "},
      {"access token a number", [](const std::string&) { return Reply::json(R"({"access_token":5})"); }, Kind::http,
       "unreadable token answer: "},
      {"negative lifetime",
       [](const std::string& n) {
         // The access token and the ID token are fine, so the negative number alone makes the
         // answer unreadable. It must not be read as unsigned, where it would become a huge
         // lifetime.
         return Reply::json(R"({"access_token":"a","expires_in":-5,"id_token":")" + with_nonce(n) + "\"}");
       },
       Kind::http, "unreadable token answer: "},
      {"key given twice",
       [](const std::string& n) {
         // A repeated key is refused as a whole; neither the first nor the last value wins.
         return Reply::json(R"({"access_token":"a","access_token":"b","id_token":")" + with_nonce(n) + "\"}");
       },
       Kind::http, "unreadable token answer: "},
      {"trailing data", [](const std::string&) { return Reply::json(R"({"access_token":"a"} {})"); }, Kind::http,
       "unreadable token answer: "},
      {"no ID token", [](const std::string&) { return Reply::json(R"({"access_token":"a"})"); }, Kind::message,
       "no subject in the token response"},
      {"ID token without a dot",
       [](const std::string&) { return Reply::json(R"({"access_token":"a","id_token":"abc"})"); }, Kind::message,
       "malformed id_token"},
      {"padded payload",
       [](const std::string&) { return Reply::json(R"({"access_token":"a","id_token":"h.eyJzdWIiOiJ4In0=.s"})"); },
       Kind::message, "id_token payload: "},
      {"payload outside the alphabet",
       [](const std::string&) { return Reply::json(R"({"access_token":"a","id_token":"h.ey+zdWIi.s"})"); },
       Kind::message, "id_token payload: "},
      {"claims without sub",
       [](const std::string& n) {
         // The nonce is right here, so the missing subject is the only reason to fail.
         return Reply::json(R"({"access_token":"a","id_token":")" + make_id_token(R"({"nonce":")" + n + "\"}") + "\"}");
       },
       Kind::message, "id_token claims: "},
      {"claims without nonce",
       [](const std::string&) {
         // A missing nonce gives the same error as a wrong one, so leaving the claim out does not
         // get round the comparison.
         return Reply::json(R"({"access_token":"a","id_token":")" + make_id_token(R"({"sub":"u"})") + "\"}");
       },
       Kind::message, "id_token nonce mismatch"},
      {"claims with another nonce",
       [](const std::string&) {
         return Reply::json(R"({"access_token":"a","id_token":")" + make_id_token(R"({"sub":"u","nonce":"n"})") +
                            "\"}");
       },
       Kind::message, "id_token nonce mismatch"},
  };
  for (const auto& c : cases) {
    FakeIssuer issuer;
    // The answer is set before the run starts and the nonce before the callback is sent, because
    // the callback sets off the exchange that needs both.
    issuer.answer_with(c.answer);
    SignInRun run(issuer.config(), 30s);
    issuer.set_nonce(run.url().value("nonce"));
    auto page = browser_get(run.url().callback_port(), "/callback?code=c&state=" + run.url().value("state"));
    ASSERT_TRUE(page) << c.what;
    EXPECT_EQ(page->body, auth::done_page(auth::PageKind::success)) << c.what;
    auto result = run.result();
    ASSERT_FALSE(result) << c.what;
    // Text and kind are both checked, since several cases share a kind and differ only in their
    // text. Only the start of the text is fixed, which leaves the parser free to word its detail.
    EXPECT_EQ(result.error().kind, c.kind) << c.what << ": " << result.error().text();
    EXPECT_TRUE(result.error().text().starts_with(c.text_start)) << c.what << ": " << result.error().text();
  }
}

TEST(TokenAnswer, ConnectionDroppedByTheServiceIsAnHttpError) {
  FakeIssuer issuer;
  issuer.service.on("POST", "/token", Drop{0});
  SignInRun run(issuer.config(), 30s);
  // No nonce is set, because the connection drops before any ID token could be compared.
  ASSERT_TRUE(browser_get(run.url().callback_port(), "/callback?code=c&state=" + run.url().value("state")));
  auto result = run.result();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, Kind::http);
  // The wording comes from the failed connection, so the test asks only that there is some.
  EXPECT_FALSE(result.error().text().empty());
}

TEST(TokenAnswer, TwoSegmentIdTokenAndUnknownKeysAreAccepted) {
  FakeIssuer issuer;
  // The ID token is put together by hand as a header and a payload with no third segment. The keys
  // the sign-in has no use for are passed over, and a null lifetime counts as none given, unlike
  // the negative one above, which is an error.
  issuer.answer_with([](const std::string& nonce) {
    std::string claims = R"({"sub":"s","email":"e@x","nonce":")" + nonce + R"(","aud":"other","exp":1})";
    return Reply::json(R"({"access_token":"a","scope":"openid","id_token":"h.)" + base64url(claims) +
                       R"(","expires_in":null})");
  });
  SignInRun run(issuer.config(), 30s);
  issuer.set_nonce(run.url().value("nonce"));
  ASSERT_TRUE(browser_get(run.url().callback_port(), "/callback?code=c&state=" + run.url().value("state")));
  auto result = run.result();
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->sub, "s");
  EXPECT_EQ(result->email, "e@x");
  // Values the answer does not carry stay unset; they do not become empty strings.
  EXPECT_EQ(result->name, std::nullopt);
  EXPECT_EQ(result->refresh_token, std::nullopt);
  auto now = auth::unix_now_ms();
  // Without a lifetime the token counts as good for one hour.
  EXPECT_LE(result->expires_at_ms, now + 3'600'000);
  // One hour is 3,600,000 ms. The clock was read after the tokens were made, so the result may lie
  // a little below that, here by up to a minute.
  EXPECT_GT(result->expires_at_ms, now + 3'600'000 - 60'000);
}

}  // namespace
}  // namespace klavora::testing
