// The HTTPS transport's fixed rules: verified TLS, plain http only to loopback, no redirects, bounded
// answers, time-outs, cancelling, and headers that can't smuggle others in.
#include <cstdlib>

#include "klavora/net/http.h"
#include "upload_fixture.h"

namespace klavora::upload::test {
namespace {

namespace http = net::http;

using testing::FakeService;
using testing::Reply;
using testing::Scheme;

// A failed creation is thrown as an exception, which GoogleTest reports as a failure of the
// running test, so callers can chain send() onto the result without a check of their own.
http::Transport transport() {
  auto t = http::Transport::create();
  if (!t) throw std::runtime_error(t.error().text);
  return std::move(*t);
}

// The 20 seconds only keep a hung exchange from blocking the run; tests about time limits set
// their own value.
http::Request get(const std::string& url) {
  http::Request r;
  r.url = url;
  r.timeout = std::chrono::seconds(20);
  return r;
}

TEST(HttpPolicy, SelfSignedHttpsOnLoopbackIsRefused) {
  FakeService tls(Scheme::https_self_signed);
  tls.on("GET", "/v1/me", Reply::json("{}"));
  // rfind with position 0 can match only at the start, so this is a prefix test. It makes sure the
  // fake really serves https, without which the refusal below would prove nothing.
  ASSERT_EQ(tls.base_url().rfind("https://127.0.0.1:", 0), 0u);

  auto answer = transport().send(get(tls.base_url() + "/v1/me"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, http::ErrorKind::tls) << answer.error().text;

  auto c = Client::create(tls.base_url(), Auth::bearer("secret"));
  // The address itself is acceptable, so creation succeeds and the bad certificate shows only when
  // me() connects.
  ASSERT_TRUE(c);
  auto usage = c->me();
  ASSERT_FALSE(usage);
  EXPECT_TRUE(usage.error().is<UploadError::Http>());
  EXPECT_TRUE(tls.requests().empty()) << "a request got through an unverified connection";
}

// Which addresses are allowed is checked once, in tests/net; here, that the transport and the client
// apply it.
TEST(HttpPolicy, PlainHttpToAnotherMachineIsNeverSent) {
  auto sent = transport().send(get("http://example.com/"));
  ASSERT_FALSE(sent);
  // The error kind tells a refusal by rule from a failed connection, which could also happen on a
  // machine without a network.
  EXPECT_EQ(sent.error().kind, http::ErrorKind::refused_url);

  auto c = Client::create("http://example.com", Auth::none());
  // Here the client already fails at creation, because the address alone breaks the rule.
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().is<UploadError::Http>());
}

TEST(HttpPolicy, RedirectsAreNotFollowed) {
  FakeService fake;
  Reply moved = Reply::text(302, "moved");
  moved.headers.push_back({"Location", fake.base_url() + "/elsewhere"});
  fake.on("GET", "/v1/me", moved);
  // The target exists and would answer 200, so a followed redirect would show both in the status
  // and in the request count.
  fake.on("GET", "/elsewhere", Reply::json("{}"));

  auto answer = transport().send(get(fake.base_url() + "/v1/me"));
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 302);
  // The header was set as "Location" and is asked for in lower case, so the lookup must not depend
  // on case.
  EXPECT_EQ(answer->header("location"), fake.base_url() + "/elsewhere");

  auto c = Client::create(fake.base_url(), Auth::bearer("t"));
  EXPECT_EQ(c->me().error().text(), "service returned 302: moved");
  EXPECT_EQ(fake.count("GET", "/elsewhere"), 0u);
}

TEST(HttpPolicy, AnswerBodyIsReadOnlyUpToTheBound) {
  FakeService fake;
  fake.on("GET", "/big", Reply::text(200, std::string(10'000'000, 'a')));
  http::Request r = get(fake.base_url() + "/big");
  // An answer over the bound is not an error: of 10,000,000 bytes the first 100 are kept, the
  // status stays readable and body_cut tells the caller that the rest is missing.
  r.max_body_bytes = 100;
  auto answer = transport().send(r);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body.size(), 100u);
  EXPECT_TRUE(answer->body_cut);
}

// A stall limit ends an exchange in which nothing arrives, well before its whole time is up; without
// one the same slow answer arrives.
TEST(HttpPolicy, AStalledAnswerEndsAtTheStallLimit) {
  FakeService fake;
  fake.on("GET", "/late", Reply::json("{}").after(std::chrono::seconds(3)));
  auto t = transport();
  http::Request late = get(fake.base_url() + "/late");
  late.timeout = std::chrono::seconds(60);
  // The answer takes 3 seconds, between the stall limit of 1 and the whole time of 60, so only the
  // stall limit can end this exchange.
  late.stall_timeout = std::chrono::seconds(1);
  auto stalled = t.send(late);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().kind, http::ErrorKind::timeout) << stalled.error().text;

  // Zero switches the stall limit off. The same transport is used again, so it must also have
  // survived the time-out before.
  late.stall_timeout = std::chrono::milliseconds(0);
  auto arrived = t.send(late);
  ASSERT_TRUE(arrived) << arrived.error().text;
  EXPECT_EQ(arrived->status, 200);
}

TEST(HttpPolicy, SlowAnswerTimesOutAndProgressCanCancel) {
  FakeService fake;
  fake.on("GET", "/slow", Reply::json("{}").after(std::chrono::seconds(30)));
  fake.on("PUT", "/sink", Reply::json("{}"));
  auto t = transport();

  http::Request slow = get(fake.base_url() + "/slow");
  slow.timeout = std::chrono::milliseconds(300);
  auto timed_out = t.send(slow);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, http::ErrorKind::timeout) << timed_out.error().text;

  std::string body(32 * 1024 * 1024, 'b');
  http::Request put = get(fake.base_url() + "/sink");
  put.method = http::Method::put;
  put.body = body;
  std::uint64_t seen_total = 0;
  put.progress = [&](std::uint64_t sent, std::uint64_t total) {
    seen_total = total;
    // Returning false cancels. Reports with nothing sent yet let the transfer go on, and the first
    // one with a byte count above zero stops it.
    return sent == 0;
  };
  auto cancelled = t.send(put);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, http::ErrorKind::cancelled);
  EXPECT_EQ(seen_total, body.size());

  // The transport still works after both.
  put.progress = nullptr;
  auto sent = t.send(put);
  ASSERT_TRUE(sent) << sent.error().text;
  // back() takes the newest record, so it doesn't matter whether the cancelled attempt left one as
  // well.
  EXPECT_EQ(fake.requests("PUT", "/sink").back().body_bytes, body.size());
}

TEST(HttpPolicy, HeadersThatWouldSmuggleOthersAreRefused) {
  FakeService fake;
  fake.on("GET", "/v1/me", Reply::json("{}"));
  http::Request r = get(fake.base_url() + "/v1/me");
  // Written out as it stands, the CR LF would end the Authorization line and make X-Evil a header
  // of its own.
  r.headers.push_back({"Authorization", "Bearer x\r\nX-Evil: 1"});
  auto refused = transport().send(r);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, http::ErrorKind::bad_request);

  // A bare line feed is enough to be refused. The client accepts the key at creation, and the
  // error comes from the request that would carry it.
  auto c = Client::create(fake.base_url(), Auth::client_key("k\nX-Evil: 1"));
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->me().error().is<UploadError::Http>());
  EXPECT_TRUE(fake.requests().empty());
}

TEST(HttpPolicy, LoopbackIgnoresAProxyFromTheEnvironment) {
  FakeService fake;
  fake.on("GET", "/v1/me", Reply::json("{}"));
  const char* saved = std::getenv("http_proxy");
  // The value is copied because setenv may invalidate the pointer getenv returned; from here on
  // saved only tells whether the variable was set.
  std::string old = saved ? saved : "";
  setenv("http_proxy", "http://127.0.0.1:1", 1);
  auto answer = transport().send(get(fake.base_url() + "/v1/me"));
  // The environment is put back before the first ASSERT, since a failing ASSERT leaves the test at
  // once and later tests would inherit the proxy.
  if (saved) setenv("http_proxy", old.c_str(), 1);
  else unsetenv("http_proxy");
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 200);
}

TEST(HttpPolicy, PercentEncodingLeavesOnlyUnreservedCharacters) {
  EXPECT_EQ(http::percent_encode("aZ09-._~"), "aZ09-._~");
  // Dots are unreserved and stay, but the slash is escaped, so the text remains a single path
  // segment and can't climb out of its parent.
  EXPECT_EQ(http::percent_encode("../me"), "..%2Fme");
  EXPECT_EQ(http::percent_encode("a b?c=d&e#f%"), "a%20b%3Fc%3Dd%26e%23f%25");
  // Escaping works on bytes, not characters: one letter of two UTF-8 bytes gives two escapes, with
  // upper-case hex digits.
  EXPECT_EQ(http::percent_encode("\xC3\xA9"), "%C3%A9");
}

}  // namespace
}  // namespace klavora::upload::test
