// Signing in through the browser and out again, and opening the web site, in the running program: the
// test plays the user's browser (it follows the opened hand-off address to the loopback callback) and the
// fake sharing service is also the sign-in service.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "account/account_file.h"
#include "account/sign_in_flow.h"
#include "account_fixture.h"
#include "browser.h"
#include "core/settings.h"
#include "klavora/base/json.h"
#include "klavora/testing/temp_dir.h"
#include "core/state/hud_message.h"

namespace klavora::accounttest {
namespace {

namespace fs = std::filesystem;
using testing::Reply;

// Tests call sign_in, then opened_authorize_url, come_back and wait_until_done, in this order.
// opened_authorize_url stores the nonce that the token route puts into the identity token, so it
// has to run before the browser comes back.
class SignInTest : public AccountApp {
 protected:
  // `issuer_path`: where the sign-in service lives on the fake ("" for its root).
  explicit SignInTest(const std::string& issuer_path = "") : AccountApp(issuer_path) {
    // Drops final slashes so that "/realms/klavora/" gives "/realms/klavora/token" and not a
    // double slash. An empty path leaves the loop at once and gives "/token".
    std::string token_path = issuer_path;
    while (!token_path.empty() && token_path.back() == '/') token_path.pop_back();
    // The answer is built when the request arrives, not here, so it uses the nonce and the email
    // claim as the test has set them by then. The lock covers the nonce, which the test writes
    // while the service may be answering.
    service.on("POST", token_path + "/token", [this](const testing::RecordedRequest&) {
      std::lock_guard lock(mutex_);
      // email_claim_ brings its own comma, so clearing it still leaves valid JSON with the subject
      // followed by the name.
      const std::string claims = R"({"sub":"user-42",)" + email_claim_ + R"("name":"Ada","nonce":")" + nonce_ + R"("})";
      return Reply::json(R"({"access_token":"at-new","refresh_token":"rt-new","id_token":")" +
                         testing::make_id_token(claims) + R"(","expires_in":3600})");
    });
    service.on("POST", "/v1/referrals/claim", Reply::json(R"({"referred":true})"));
  }

  // Waits for the hand-off address the program opened; returns the authorize URL inside it.
  testing::AuthorizeUrl opened_authorize_url() {
    std::string opened;
    EXPECT_TRUE(eventually([&] {
      auto urls = opened_urls();
      if (urls.empty()) return false;
      opened = urls.back();
      return true;
    }));
    // If nothing was opened, find gives npos and adding 1 wraps to 0, so both substr calls stay in
    // range and the failure shows up as a failed expectation.
    const auto query = opened.substr(opened.find('?') + 1);
    const auto pairs = testing::query_pairs(query);
    EXPECT_EQ(opened.substr(0, opened.find('?')), service.base_url() + "/auth/app");
    // The hand-off address carries two values: the referral claim, kept to compare with the one
    // redeemed later, and under "go" the authorize URL itself.
    claim_ = testing::query_value(pairs, "claim");
    auto url = testing::parse_authorize_url(testing::query_value(pairs, "go"));
    std::lock_guard lock(mutex_);
    nonce_ = url.value("nonce");
    return url;
  }

  // The browser comes back to the program with `query` (state added).
  void come_back(const testing::AuthorizeUrl& url, const std::string& query) {
    // The state is taken from the authorize URL, as a real redirect would return it. An answer
    // only proves that the callback was listening; the outcome of the attempt is read from the
    // state and the notice.
    auto answer = testing::browser_get(url.callback_port(), "/callback?state=" + url.value("state") + "&" + query);
    ASSERT_TRUE(answer.has_value());
  }

  void wait_until_done() {
    // The sign_in command returns before the attempt is over, so its results may be checked only
    // after the count of running attempts is zero.
    ASSERT_TRUE(eventually([&] { return app::sign_ins_running(state()) == 0; }, std::chrono::seconds(60)));
  }

  std::vector<std::string> opened_urls() {
    // The attempt opens the address outside the test's control, so the list is copied under the
    // shell's lock, which is released after the copy is made.
    auto l = shell.lock();
    return shell.opened_urls;
  }

  std::optional<app::HudMessage> notice() { return state().hud_message.get(); }

  fs::path marker(const char* name) { return app::marker_path(state().account_path, name); }

  std::mutex mutex_;
  std::string nonce_;
  std::string email_claim_ = R"("email":"ada@example.com",)";
  std::string claim_;
};

TEST_F(SignInTest, SigningInStoresTheAccountResumesUploadsAndForgetsTheFreshLoginMarker) {
  // The test starts with everything a sign-in has to undo: both markers, the sign-in request and a
  // paused queue. Automatic upload is off, so finding it on later is the work of this sign-in.
  app::mark_signed_out(state().account_path, app::Marker::present);
  app::mark_session_ended(state().account_path, app::Marker::present);
  state().needs_signin.store(true);
  state().queue->queue.paused = true;
  ASSERT_FALSE(state().settings.get().auto_upload);

  ASSERT_EQ(call("sign_in"), Json(nullptr));
  const auto url = opened_authorize_url();
  // The attempt is still waiting for the browser until come_back is called, so the flag can be
  // read here without a race.
  EXPECT_TRUE(state().signing_in.load());
  EXPECT_EQ(url.value("prompt"), "login") << "the user signed out last time: ask for a fresh login";
  EXPECT_EQ(url.value("client_id"), "klavora-desktop-test");
  come_back(url, "code=the-code");
  wait_until_done();

  EXPECT_FALSE(state().signing_in.load());
  EXPECT_FALSE(state().needs_signin.load());
  auto tokens = state().tokens.get();
  ASSERT_TRUE(tokens.has_value());
  EXPECT_EQ(tokens->access_token, "at-new");
  // The file has to hold the same tokens as the memory, or the next start would load a different
  // account.
  EXPECT_EQ(app::load_account(state().account_path), tokens);
  EXPECT_FALSE(fs::exists(marker(app::kSignedOutMarker)));
  EXPECT_FALSE(fs::exists(marker(app::kSessionEndedMarker)));
  EXPECT_FALSE(state().queue->queue.paused);
  EXPECT_TRUE(state().settings.get().auto_upload);
  // The switch to automatic upload is also written to disk, not just changed in memory.
  EXPECT_NE(testing::read_file(state().settings_path).find("\"auto_upload\": true"), std::string::npos);

  auto shown = notice();
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->title, "Signed in");
  EXPECT_EQ(shown->body, "Connected as ada@example.com");

  // The referral claim of this attempt is redeemed with the new account.
  ASSERT_TRUE(eventually([&] { return !service.requests("POST", "/v1/referrals/claim").empty(); }));
  auto claim = service.requests("POST", "/v1/referrals/claim").front();
  EXPECT_EQ(claim.body, Json({{"claim", claim_}}).dump());
  EXPECT_EQ(claim.header("authorization").value_or(""), "Bearer at-new");
  EXPECT_EQ(claim_.size(), 24u);

  // Taken once and searched twice, because reading the events empties the list.
  auto sent = events();
  std::vector<std::string> names;
  for (const auto& e : sent) names.push_back(e.name);
  EXPECT_NE(std::find(names.begin(), names.end(), "app_sign_in_started"), names.end());
  auto done = std::find_if(sent.begin(), sent.end(), [](const auto& e) { return e.name == "app_signed_in"; });
  ASSERT_NE(done, sent.end());
  // Nothing is queued in this test, which is also why the notice above has no sentence about
  // uploads.
  EXPECT_EQ(done->properties, Json({{"backlog", 0}}));
}

TEST_F(SignInTest, WithoutAFreshLoginMarkerNoLoginIsForcedAndAnAccountWithoutEmailIsGreetedBySubject) {
  // Must happen before the token request, since the identity token is built from this member at
  // that moment.
  email_claim_.clear();
  state().settings.with([](app::Settings& s) { s.auto_upload = true; });
  ASSERT_EQ(call("sign_in"), Json(nullptr));
  const auto url = opened_authorize_url();
  // The helper returns this text for a parameter that is absent, so the check means that no prompt
  // was sent at all.
  EXPECT_EQ(url.value("prompt"), "<missing prompt>");
  come_back(url, "code=c");
  wait_until_done();
  ASSERT_TRUE(notice().has_value());
  EXPECT_EQ(notice()->body, "Connected as user-42");
  EXPECT_FALSE(fs::exists(state().settings_path)) << "automatic upload was on already: nothing to save";
}

// A sign-in service under a path of its host: the program starts with it and signs in there.
class SignInWithIssuerPath : public SignInTest {
 protected:
  SignInWithIssuerPath() : SignInTest("/realms/klavora/") {}
};

TEST_F(SignInWithIssuerPath, SignsInAgainstTheIssuersPath) {
  // The path was given with a final slash and is kept without it. Endpoints can then be appended
  // directly, as the authorize address below shows with "/auth".
  EXPECT_EQ(app.context().signin_issuer, service.base_url() + "/realms/klavora");
  ASSERT_EQ(call("sign_in"), Json(nullptr));
  const auto url = opened_authorize_url();
  EXPECT_EQ(url.before_query, service.base_url() + "/realms/klavora/auth");
  come_back(url, "code=the-code");
  wait_until_done();
  auto tokens = state().tokens.get();
  ASSERT_TRUE(tokens.has_value());
  EXPECT_EQ(tokens->access_token, "at-new");
  EXPECT_EQ(service.requests("POST", "/realms/klavora/token").size(), 1u);
  ASSERT_TRUE(notice().has_value());
  EXPECT_EQ(notice()->title, "Signed in");
}

struct FailureCase {
  const char* name;
  std::string opener_error;  // empty: the browser comes back with an error instead
  std::string shown;
};

// GoogleTest finds this function through the namespace of its argument, so it has to stay beside
// FailureCase. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class SignInFailure : public SignInTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SignInFailure, ChangesNothingButSaysWhy) {
  // The marker is set first so that a failed attempt has something to lose: clearing it too early
  // would drop the forced login from the next try.
  app::mark_signed_out(state().account_path, app::Marker::present);
  shell.open_error = GetParam().opener_error;
  ASSERT_EQ(call("sign_in"), Json(nullptr));
  // When the opener fails there is no browser to play, and the attempt has to end by itself.
  if (GetParam().opener_error.empty()) come_back(opened_authorize_url(), "error=access_denied");
  wait_until_done();

  EXPECT_FALSE(state().signing_in.load());
  EXPECT_FALSE(state().tokens.get().has_value());
  EXPECT_FALSE(fs::exists(state().account_path));
  EXPECT_TRUE(fs::exists(marker(app::kSignedOutMarker))) << "the next sign-in still asks for a fresh login";
  ASSERT_TRUE(notice().has_value());
  EXPECT_EQ(notice()->title, "Sign-in failure");
  EXPECT_EQ(notice()->body, GetParam().shown);
  auto sent = events();
  EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const auto& e) { return e.name == "app_sign_in_failed"; }));
  // Neither failure gets as far as exchanging a code, so the token address is not asked.
  EXPECT_TRUE(service.requests("POST", "/token").empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, SignInFailure,
                         ::testing::Values(FailureCase{"Cancelled", "", "sign-in was cancelled: access_denied"},
                                           FailureCase{"NoBrowser", "no browser to open", "no browser to open"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SignInTest, SigningOutInTheEndedStateForgetsTheAccountAndLetsTheQueueGo) {
  credentials(Credentials::account);
  // Saved to disk as well, so that the missing file below proves a deletion.
  app::save_account(state().account_path, state().tokens.get());
  app::mark_session_ended(state().account_path, app::Marker::present);
  state().needs_signin.store(true);
  state().queue->queue.paused = true;
  // A blank record is enough, because the test checks only that the list is empty afterwards.
  state().remote.set({upload::RemoteGrab{}});
  const auto before = service_requests();

  ASSERT_EQ(call("sign_out"), Json(nullptr));
  EXPECT_FALSE(state().tokens.get().has_value());
  EXPECT_FALSE(fs::exists(state().account_path));
  EXPECT_FALSE(fs::exists(marker(app::kSessionEndedMarker)));
  // This marker is what makes the next sign-in ask for a fresh login, as the first test shows with
  // the prompt "login".
  EXPECT_TRUE(fs::exists(marker(app::kSignedOutMarker)));
  EXPECT_TRUE(state().remote.get().empty());
  EXPECT_FALSE(state().needs_signin.load());
  EXPECT_FALSE(state().queue->queue.paused);
  EXPECT_TRUE(snapshot()["account"].is_null());
  // Signing out is purely local here: the service receives no further request.
  EXPECT_EQ(service_requests(), before);
  auto sent = events();
  EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const auto& e) { return e.name == "app_signed_out"; }));
}

TEST(SignedInNotice, BodyCountsTheQueuedCaptures) {
  EXPECT_EQ(app::signed_in_body("ada@example.com", 0), "Connected as ada@example.com");
  EXPECT_EQ(app::signed_in_body("ada@example.com", 1),
            "Connected as ada@example.com. Uploading 1 capture in the background.");
  EXPECT_EQ(app::signed_in_body("ada@example.com", 5),
            "Connected as ada@example.com. Uploading 5 captures in the background.");
}

TEST_F(SignInTest, OpenSiteOpensTheSiteOrOneOfItsPages) {
  struct Case {
    Json path;
    std::string url_tail;
    std::string reported;
  };
  // Leading slashes are reduced to one in the address, and a missing one is added. The reported
  // path keeps the slashes as given but loses the query: "//x?y=1" opens "/x?y=1" and reports
  // "//x". When nothing is left, as with "?y=1", "/" is reported.
  const std::vector<Case> cases = {
      {nullptr, "", "/"},
      {"", "", "/"},
      {"/app/quibs", "/app/quibs", "/app/quibs"},
      {"app/quibs", "/app/quibs", "app/quibs"},
      {"//x?y=1", "/x?y=1", "//x"},
      {"?y=1", "/?y=1", "/"},
  };
  const std::string site = app.context().service_origin;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.dump());
    Json args = Json::object();
    // A null path leaves the argument out altogether, which must behave like the empty string of
    // the next case.
    if (!c.path.is_null()) args["path"] = c.path;
    ASSERT_EQ(call("open_site", args), Json(nullptr));
    auto urls = opened_urls();
    ASSERT_FALSE(urls.empty());
    EXPECT_EQ(urls.back(), site + c.url_tail);
    auto sent = events();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().name, "app_site_opened");
    EXPECT_EQ(sent.back().properties, Json({{"path", c.reported}}));
  }
  shell.open_error = "no browser";
  auto failed = call("open_site");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "no browser");
}

}  // namespace
}  // namespace klavora::accounttest
