// What the loopback callback answers, and which requests end the attempt and which leave it waiting.
#include <gtest/gtest.h>

#include "browser.h"
#include "klavora/auth/sign_in.h"

namespace klavora::testing {
namespace {

using namespace std::chrono_literals;

// Both expected pages come from done_page itself, so the request tests check only which page is
// served; PagesAreTheFixedDocuments compares the wording and markup with text spelled out there.
// These constants are filled before main runs, so done_page must not rely on a global in another
// source file that needs run-time initialisation.
const std::string kSuccessPage = auth::done_page(auth::PageKind::success);
const std::string kFailurePage = auth::done_page(auth::PageKind::failure);

// ASSERT_TRUE returns from this helper alone, not from the test that called it. A missing answer
// is therefore reported once and the caller goes on with its next case. The headers are compared
// as a vector, so an extra, missing or reordered header fails, and the length must equal the byte
// count of the expected body, which is 0 for an empty one.
void expect_answer(const std::optional<RawAnswer>& answer, const std::string& status, const std::string& body,
                   const std::string& what) {
  ASSERT_TRUE(answer) << what;
  EXPECT_EQ(answer->status_line, "HTTP/1.1 " + status) << what;
  EXPECT_EQ(answer->body, body) << what;
  // The exact header block, in order.
  EXPECT_EQ(answer->headers,
            (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "text/html; charset=utf-8"},
                                                              {"Content-Length", std::to_string(body.size())},
                                                              {"Connection", "close"},
                                                              {"Cache-Control", "no-store"}}))
      << what;
}

// Requests that never end the attempt; after all of them the right callback still signs in.
TEST(Callback, StrayRequestsAreAnsweredAndTheAttemptKeepsWaiting) {
  FakeIssuer issuer;
  issuer.answer_ok();
  SignInRun run(issuer.config(), 60s);
  const AuthorizeUrl& url = run.url();
  // The nonce first becomes known from the authorize URL, so it reaches the issuer after the run
  // has started. It must be set before the matching callback, because the exchange that follows
  // checks it against the ID token.
  issuer.set_nonce(url.value("nonce"));
  std::uint16_t port = url.callback_port();
  const std::string state = url.value("state");
  // The reversed state has the same length and the same characters as the right one, so only a
  // comparison of the content in order can turn it down.
  const std::string other_state = std::string(state.rbegin(), state.rend());
  // The second line break ends the header block, so each case adds just its request line in front.
  std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";

  struct Case {
    std::string what;
    std::string request;
    std::string status;
    std::string body;
  };
  // Another path gets 404 and a request that is not a well-formed GET gets 400, both with an empty
  // body. A GET of the callback that lacks the right state, or has it without a code or error,
  // gets 200 with the failure page. In "state one byte off", 31 right characters and %00 decode to
  // 32 bytes, so a comparison that checks only the length, or stops at a zero byte, would wrongly
  // accept it.
  const Case cases[] = {
      {"site icon", "GET /favicon.ico HTTP/1.1\r\n" + host, "404 Not Found", ""},
      {"root", "GET / HTTP/1.1\r\n" + host, "404 Not Found", ""},
      {"POST with the right state", "POST /callback?code=a&state=" + state + " HTTP/1.1\r\n" + host, "400 Bad Request",
       ""},
      {"lower-case method", "get /callback?code=a&state=" + state + " HTTP/1.1\r\n" + host, "400 Bad Request", ""},
      {"no target", "GET\r\n" + host, "400 Bad Request", ""},
      {"blank line", "\r\n\r\n", "400 Bad Request", ""},
      {"wrong state", "GET /callback?code=a&state=" + other_state + " HTTP/1.1\r\n" + host, "200 OK", kFailurePage},
      {"state one byte off", "GET /callback?code=a&state=" + state.substr(0, 31) + "%00 HTTP/1.1\r\n" + host, "200 OK",
       kFailurePage},
      {"no state", "GET /callback?code=a HTTP/1.1\r\n" + host, "200 OK", kFailurePage},
      {"right state, no code", "GET /callback?state=" + state + " HTTP/1.1\r\n" + host, "200 OK", kFailurePage},
      {"error without the state", "GET /callback?error=access_denied HTTP/1.1\r\n" + host, "200 OK", kFailurePage},
      {"error with a wrong state", "GET /callback?error=access_denied&state=x HTTP/1.1\r\n" + host, "200 OK",
       kFailurePage},
  };
  // All cases hit the same attempt one after another, so a case that ended it would also leave the
  // later ones without their answer.
  for (const auto& c : cases) expect_answer(send_raw(port, c.request), c.status, c.body, c.what);

  // A client that connects and leaves without a word.
  ASSERT_TRUE(connect_and_close(port));
  EXPECT_TRUE(issuer.token_requests().empty());

  // The code given twice: the first pair wins; the state may come after the code.
  auto page = browser_get(port, "/callback?code=first&code=second&state=" + state);
  expect_answer(page, "200 OK", kSuccessPage, "matching callback");
  auto result = run.result();
  ASSERT_TRUE(result) << result.error().text();
  // The success page does not depend on the outcome of the exchange, so the token requests are
  // counted only after result() has returned.
  auto requests = issuer.token_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(query_value(query_pairs(requests[0].body), "code"), "first");
}

// Here the state comes first and the code is present but empty. That counts as a code and starts
// the exchange, unlike the missing code among the stray requests, which leaves the attempt
// waiting.
TEST(Callback, FurtherPathAfterTheCallbackIsStillTheCallback) {
  FakeIssuer issuer;
  issuer.answer_ok();
  SignInRun run(issuer.config(), 30s);
  issuer.set_nonce(run.url().value("nonce"));
  // An empty code is taken as it is; the sign-in service decides about it.
  auto page = browser_get(run.url().callback_port(), "/callback/?state=" + run.url().value("state") + "&code=");
  expect_answer(page, "200 OK", kSuccessPage, "callback with a trailing slash");
  ASSERT_TRUE(run.result());
  EXPECT_EQ(query_value(query_pairs(issuer.token_requests().at(0).body), "code"), "");
}

// The state decides whether an error counts: with the right one it ends the attempt, while the
// stray requests show the same error being passed over without it. No nonce is set because no
// exchange may follow.
TEST(Callback, ErrorWithTheRightStateCancels) {
  struct Case {
    std::string query;
    std::string text;
  };
  // The text is the fixed prefix and the error, then a colon and the description if that is not
  // empty. In the fourth case C3 A9 decodes to one accented letter and %20 to a space, while the
  // lone FF is not valid UTF-8 and becomes the replacement character.
  const Case cases[] = {
      {"error=access_denied&error_description=", "sign-in was cancelled: access_denied"},
      {"error=access_denied", "sign-in was cancelled: access_denied"},
      {"error=access_denied&error_description=User+denied", "sign-in was cancelled: access_denied: User denied"},
      {"error=server_error&error_description=caf%C3%A9%20%FF", "sign-in was cancelled: server_error: caf\u00e9 \uFFFD"},
      // An error wins over a code that comes with it.
      {"code=abc&error=login_required", "sign-in was cancelled: login_required"},
  };
  // Each case needs its own issuer and run, since an accepted error finishes the attempt.
  for (const auto& c : cases) {
    FakeIssuer issuer;
    issuer.answer_ok();
    SignInRun run(issuer.config(), 30s);
    auto page = browser_get(run.url().callback_port(), "/callback?state=" + run.url().value("state") + "&" + c.query);
    expect_answer(page, "200 OK", kFailurePage, c.query);
    auto result = run.result();
    ASSERT_FALSE(result) << c.query;
    EXPECT_EQ(result.error().kind, auth::AuthError::Kind::cancelled);
    EXPECT_EQ(result.error().text(), c.text);
    EXPECT_TRUE(result.error().is_rejection());
    EXPECT_TRUE(issuer.token_requests().empty()) << c.query;
  }
}

TEST(Callback, SilentConnectionIsDroppedAfterFiveSecondsAndTheAttemptGoesOn) {
  FakeIssuer issuer;
  issuer.answer_ok();
  SignInRun run(issuer.config(), 60s);
  issuer.set_nonce(run.url().value("nonce"));
  std::uint16_t port = run.url().callback_port();
  auto started = std::chrono::steady_clock::now();
  // Connects and sends nothing: the listener gives up on it after its read time-out.
  auto silent = send_raw(port, "");
  expect_answer(silent, "400 Bad Request", "", "silent connection");
  // Only a lower bound is checked, half a second under the five, so a slow machine cannot fail it.
  // The 60 s of the attempt leave ample time for the real callback afterwards.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 4500ms);
  expect_answer(browser_get(port, "/callback?code=c&state=" + run.url().value("state")), "200 OK", kSuccessPage,
                "callback after the silent one");
  EXPECT_TRUE(run.result());
}

TEST(Callback, PagesAreTheFixedDocuments) {
  // The adjacent literals join with nothing between them, so one changed space in the served style
  // fails the comparison.
  const std::string style =
      "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;background:#17191C;"
      "color:#F2F3F4;font-family:-apple-system,'Helvetica Neue',Arial,sans-serif;text-align:center}main{max-width:"
      "440px;padding:40px 24px}h1{color:#FFE9F5;font-size:26px;letter-spacing:-.02em;margin:0 0 10px}p{color:#B9BDC1;"
      "line-height:1.55;margin:0}.o{color:#EC008C;text-shadow:0 0 18px rgba(236,0,140,.65)}.wm{font-weight:700;"
      "font-size:18px;color:#FFE9F5;margin-bottom:28px}";
  // The title is used twice, in the head with a suffix and in the heading. The two escaped bytes
  // are the UTF-8 form of a middle dot, in line with the charset the page declares.
  auto page = [&](const std::string& title, const std::string& message) {
    return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
           "content=\"width=device-width,initial-scale=1\"><title>" +
           title + " \xC2\xB7 Klavora</title><style>" + style +
           "</style></head><body><main><div class=\"wm\">Klav<span class=\"o\">o</span>ra</div><h1>" + title +
           "</h1><p>" + message + "</p></main></body></html>";
  };
  EXPECT_EQ(auth::done_page(auth::PageKind::success),
            page("You're signed in",
                 "Klavora is connected to your account. You can close this tab and go back to the tray."));
  EXPECT_EQ(auth::done_page(auth::PageKind::failure),
            page("Sign-in didn't finish", "Nothing changed. Go back to Klavora and try again."));
}

}  // namespace
}  // namespace klavora::testing
