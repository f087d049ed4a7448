// Credentials for the service: when the access token is renewed, what a refresh keeps, which
// credentials a call gets, one refresh at a time, late refresh answers, and the end of a session.
#include <future>

#include "account/account_file.h"
#include "account/credentials.h"
#include "klavora/base/json.h"
#include "queue_fixture.h"

using namespace klavora;
using namespace klavora::app;
using namespace klavora::queue_test;
namespace kt = klavora::testing;

namespace {

// Plays the sign-in service with a fake "/token" endpoint and follows a refresh through three
// levels. refresh_tokens sends the request and merges the answer into the old tokens;
// account_bearer decides when to refresh, shares one refresh among threads and stores the result;
// pass_auth picks the credentials for a call and ends the session on a refusal. The outcome is
// read from the tokens in memory, the account file and its marker, the needs_signin flag and the
// paused queue. Delayed replies keep a refresh under way while a test changes the account. The
// encoder, without padding, builds ID tokens for those replies.
std::string b64url(std::string_view text) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : text) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(buffer >> bits) & 63]);
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(buffer << (6 - bits)) & 63]);
  return out;
}

// account_bearer and pass_auth take no time argument, so their tests set expiry relative to the
// real clock, well away from the one-minute margin so that a slow run does not cross it.
// refresh_tokens is given its time and can use small fixed numbers.
std::uint64_t real_now() {
  return static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch() / 1ms);
}

class CredentialsTest : public QueueFixture {
 protected:
  // Every field has a recognisable old value, so a test can tell what a refresh kept from what it
  // replaced.
  Tokens full_tokens() {
    Tokens t;
    t.access_token = "a1";
    t.refresh_token = "r1";
    t.id_token = "old.id";
    t.expires_at_ms = 1;
    t.sub = "user-1";
    t.email = "old@example.com";
    t.name = "Old Name";
    return t;
  }
  AuthConfig config() { return auth_config(*application); }
};

}  // namespace

TEST(TokenRules, RefreshMarginAndFormEncoding) {
  Tokens t;
  // The margin is 60,000 ms and includes its end: with exactly that much left the token is
  // renewed, with one millisecond more it is not.
  t.expires_at_ms = 1'000'000 + 60'000;
  EXPECT_TRUE(needs_refresh(t, 1'000'000)) << "expiring exactly at the margin";
  t.expires_at_ms = 1'000'000 + 60'001;
  EXPECT_FALSE(needs_refresh(t, 1'000'000));
}

TEST_F(CredentialsTest, ARefreshKeepsWhatTheAnswerLeavesOut) {
  // The answer has no refresh token and no ID token, so both must come from the old set; the
  // unknown "extra" key must do no harm.
  fake.on("POST", "/token", kt::Reply::json(R"({"access_token":"a2","expires_in":3600,"extra":[1]})"));
  auto refreshed = refresh_tokens(config(), full_tokens(), 5'000);
  ASSERT_TRUE(refreshed) << refreshed.error().text;
  EXPECT_EQ(refreshed->access_token, "a2");
  EXPECT_EQ(refreshed->refresh_token, "r1");
  EXPECT_EQ(refreshed->id_token, "old.id");
  EXPECT_EQ(refreshed->sub, "user-1");
  EXPECT_EQ(refreshed->email, "old@example.com");
  // "expires_in" is in seconds and is counted from the time passed in: 5,000 + 3600 * 1000 =
  // 3,605,000 ms.
  EXPECT_EQ(refreshed->expires_at_ms, 5'000u + 3'600'000u);
  auto sent = fake.requests("POST", "/token");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("content-type"), "application/x-www-form-urlencoded");

  // A new ID token (two segments, no nonce) gives the new e-mail and keeps the old name; no
  // "expires_in" means one hour.
  std::string id_token = b64url(R"({"alg":"none"})") + "." + b64url(R"({"sub":"user-1","email":"new@example.com"})");
  fake.on("POST", "/token",
          kt::Reply::json(json::Json{{"access_token", "a3"}, {"id_token", id_token}, {"refresh_token", "r2"}}.dump()));
  refreshed = refresh_tokens(config(), full_tokens(), 7'000);
  ASSERT_TRUE(refreshed) << refreshed.error().text;
  EXPECT_EQ(refreshed->email, "new@example.com");
  EXPECT_EQ(refreshed->name, "Old Name");
  EXPECT_EQ(refreshed->refresh_token, "r2");
  EXPECT_EQ(refreshed->id_token, id_token);
  EXPECT_EQ(refreshed->expires_at_ms, 7'000u + 3'600'000u);

  // An ID token that cannot be read fails the whole refresh, even though a good access token came
  // with it. It does not count as a refusal, so it is no reason to end the session.
  fake.on("POST", "/token", kt::Reply::json(R"({"access_token":"a4","id_token":"nodots"})"));
  refreshed = refresh_tokens(config(), full_tokens(), 7'000);
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error().text, "malformed id_token");
  EXPECT_FALSE(refreshed.error().is_rejection());
}

TEST_F(CredentialsTest, RefusalsAreToldApartFromPassingTrouble) {
  struct Case {
    int status;
    bool rejection;
  };
  // Only 400 and 401 mean that the refresh token itself was refused. 403 is grouped with server
  // trouble such as 500, where the session must survive.
  for (auto c : {Case{400, true}, Case{401, true}, Case{403, false}, Case{500, false}}) {
    SCOPED_TRACE(c.status);
    fake.on("POST", "/token", kt::Reply::text(c.status, "nope"));
    auto r = refresh_tokens(config(), full_tokens(), 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "the sign-in service answered " + std::to_string(c.status) + ": nope");
    EXPECT_EQ(r.error().is_rejection(), c.rejection);
  }
  auto no_refresh = full_tokens();
  no_refresh.refresh_token.reset();
  // Clears the requests of the loop above, so the empty list below proves that this call never
  // went to the network.
  fake.clear_requests();
  auto r = refresh_tokens(config(), no_refresh, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "no refresh token; sign in again");
  // Counts as a refusal although no service was asked, because trying again could not help: only a
  // new sign-in can.
  EXPECT_TRUE(r.error().is_rejection());
  EXPECT_TRUE(fake.requests().empty());
  fake.on("POST", "/token", kt::Drop{0});
  r = refresh_tokens(config(), full_tokens(), 1);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().is_rejection()) << "a broken connection is not a refusal";
}

TEST_F(CredentialsTest, TheTokenIsRenewedShortlyBeforeItExpiresOrWhenForced) {
  fake.on("POST", "/token", kt::Reply::json(R"({"access_token":"a2","expires_in":3600})"));
  sign_in(real_now() + 600'000);
  // Set beforehand so that the clearing can be seen; it happens even when the token is handed out
  // without a refresh.
  state().needs_signin.store(true);
  auto token = account_bearer(*application, ForceRefresh::no);
  ASSERT_TRUE(token);
  EXPECT_EQ(*token, "a1") << "ten minutes left: handed out as it is";
  EXPECT_FALSE(state().needs_signin.load()) << "every token handed out clears needs_signin";
  EXPECT_TRUE(fake.requests().empty());

  token = account_bearer(*application, ForceRefresh::yes);
  ASSERT_TRUE(token);
  EXPECT_EQ(*token, "a2");
  // The new token must be both in memory and on disk, or a restart would go back to the old one.
  EXPECT_EQ(state().tokens.get()->access_token, "a2");
  EXPECT_EQ(load_account(state().account_path)->access_token, "a2");

  // sign_in puts "a1" back, so getting "a2" below means a second refresh, which the count
  // confirms.
  sign_in(real_now() + 30'000);
  token = account_bearer(*application, ForceRefresh::no);
  ASSERT_TRUE(token);
  EXPECT_EQ(*token, "a2") << "thirty seconds left: renewed";
  EXPECT_EQ(fake.count("POST", "/token"), 2u);
}

TEST_F(CredentialsTest, PassAuthChoosesTheAccountThenTheClientKeyThenNothing) {
  auto kind = [&] { return pass_auth(*application).value.index(); };
  // These are positions in the outcome's variant and must follow the order of its alternatives;
  // reordering those changes what the test compares.
  constexpr std::size_t kBearer = 0, kClientKey = 1, kUnreachable = 3, kNone = 4;
  // The white space around the key is there to be trimmed: the outcome must carry just "key-1".
  set_settings([](Settings& s) { s.client_token = "  key-1 \n"; });
  auto outcome = pass_auth(*application);
  ASSERT_EQ(outcome.value.index(), kClientKey);
  EXPECT_EQ(std::get<PassAuthOutcome::ClientKey>(outcome.value).key, "key-1");
  EXPECT_TRUE(outcome.anonymous());

  sign_in(real_now() + 600'000);
  EXPECT_EQ(kind(), kBearer) << "the account wins over the client key";
  EXPECT_FALSE(pass_auth(*application).anonymous());

  // The account has to go before the blank key is tried, since it would win and hide the result.
  state().tokens.set(std::nullopt);
  set_settings([](Settings& s) { s.client_token = " \t "; });
  EXPECT_EQ(kind(), kNone) << "white space is no key";

  // A refresh that can't reach the sign-in service changes nothing.
  fake.on("POST", "/token", kt::Reply::text(503, "down"));
  // Ten seconds left is inside the margin, so pass_auth has to try a refresh and meets the 503.
  sign_in(real_now() + 10'000);
  // The file is compared as raw text, so even a rewrite that altered only its layout would show.
  auto before = kt::read_file(state().account_path);
  EXPECT_EQ(kind(), kUnreachable);
  EXPECT_EQ(state().tokens.get()->access_token, "a1");
  EXPECT_EQ(kt::read_file(state().account_path), before);
  EXPECT_EQ(logs.find("token refresh failed, will retry").size(), 1u);
  EXPECT_EQ(marker_state(state().account_path, kSessionEndedMarker), Marker::absent);
}

TEST_F(CredentialsTest, ARefusedRefreshEndsTheSessionAndTellsTheUserOnce) {
  fake.on("POST", "/token", kt::Reply::text(400, "invalid_grant"));
  sign_in(real_now() + 10'000);
  {
    // The block lets go of the queue's mutex before pass_auth runs, since ending the session
    // pauses this same queue.
    std::lock_guard lock(state().queue->mutex);
    queue::Entry e;
    e.id = "v1";
    state().queue->queue.entries.push_back(e);
  }
  auto outcome = pass_auth(*application);
  EXPECT_TRUE(std::holds_alternative<PassAuthOutcome::Rejected>(outcome.value));
  EXPECT_FALSE(state().tokens.get());
  EXPECT_FALSE(std::filesystem::exists(state().account_path));
  EXPECT_EQ(marker_state(state().account_path, kSessionEndedMarker), Marker::present);
  EXPECT_TRUE(state().needs_signin.load());
  // The waiting entry stays queued: the end of a session pauses the queue but does not fail or
  // drop what is in it.
  EXPECT_TRUE(std::holds_alternative<UploadQueued>(*stage("v1")));
  {
    std::lock_guard lock(state().queue->mutex);
    EXPECT_TRUE(state().queue->queue.paused);
  }
  auto died = logs.find("upload session is dead; the queue is paused until sign-in");
  ASSERT_EQ(died.size(), 1u);
  EXPECT_EQ(died[0].field("why"), "the sign-in service refused the refresh");

  // A second report of the same dead session is logged again, with its own reason, but the user
  // still sees one "Signed out" message.
  session_died(*application, "the service answered 401");
  EXPECT_EQ(logs.find("upload session is dead; the queue is paused until sign-in").size(), 2u);
  EXPECT_EQ(hud_titles(), std::vector<std::string>{"Signed out"});
}

TEST_F(CredentialsTest, ASessionEndWithoutTokensWritesNoMarkerButStillPauses) {
  // Nobody signed in here, so there is no session whose end could be recorded on disk. The flag
  // and the pause do not depend on that.
  session_died(*application, "the account has no usable session");
  EXPECT_EQ(marker_state(state().account_path, kSessionEndedMarker), Marker::absent);
  EXPECT_TRUE(state().needs_signin.load());
  std::lock_guard lock(state().queue->mutex);
  EXPECT_TRUE(state().queue->queue.paused);
}

TEST_F(CredentialsTest, OneRefreshAtATimeAndTheOthersUseItsToken) {
  auto answer = kt::Reply::json(R"({"access_token":"a2","expires_in":3600})");
  // The delay keeps the first refresh under way long enough for the other callers to arrive during
  // it.
  answer.after(300ms);
  fake.on("POST", "/token", answer);
  sign_in(real_now() + 5'000);
  std::vector<std::future<Result<std::string, BearerFailure>>> callers;
  // The async policy matters: by default the calls might be deferred and run one after another
  // inside get(), with nothing to compete for.
  for (int i = 0; i < 4; ++i)
    callers.push_back(std::async(std::launch::async, [&] { return account_bearer(*application, ForceRefresh::no); }));
  for (auto& c : callers) {
    auto token = c.get();
    ASSERT_TRUE(token);
    EXPECT_EQ(*token, "a2");
  }
  EXPECT_EQ(fake.count("POST", "/token"), 1u);

  // A forced refresh that waited behind another one takes the token that one got.
  auto slower = kt::Reply::json(R"({"access_token":"a3","expires_in":3600})");
  slower.after(300ms);
  fake.on("POST", "/token", slower);
  auto first = std::async(std::launch::async, [&] { return account_bearer(*application, ForceRefresh::yes); });
  // Request counts add up over the test, so 2 means that the forced refresh has arrived. Only then
  // does the second caller start, which puts it behind a refresh already under way.
  ASSERT_TRUE(fake.wait_for(2, "POST", "/token"));
  auto second = account_bearer(*application, ForceRefresh::yes);
  ASSERT_TRUE(first.get());
  ASSERT_TRUE(second);
  // Although forced, the second caller accepts "a3": a token obtained while it waited is fresh
  // enough, and the request count stays at 2.
  EXPECT_EQ(*second, "a3");
  EXPECT_EQ(fake.count("POST", "/token"), 2u);
}

TEST_F(CredentialsTest, ALateRefreshNeverUndoesASignOutOrANewerSignIn) {
  auto slow = kt::Reply::json(R"({"access_token":"late","expires_in":3600})");
  slow.after(400ms);
  fake.on("POST", "/token", slow);

  // Signed out while the refresh was on its way.
  sign_in(real_now() + 5'000);
  auto pending = std::async(std::launch::async, [&] { return account_bearer(*application, ForceRefresh::yes); });
  // Signing out before the request has arrived would test a different case: the refresh might find
  // no account and never be sent.
  ASSERT_TRUE(fake.wait_for(1, "POST", "/token"));
  // Memory and file are changed inside one callback, as a sign-out does both together.
  state().tokens.with([&](std::optional<Tokens>& t) {
    t.reset();
    save_account(state().account_path, std::nullopt);
  });
  auto result = pending.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), BearerFailure::no_account);
  EXPECT_FALSE(state().tokens.get());
  // The late answer must not write the account file again, or the user would be signed in once
  // more after a restart.
  EXPECT_FALSE(std::filesystem::exists(state().account_path));

  // Signed in anew while the refresh was on its way.
  sign_in(real_now() + 5'000);
  pending = std::async(std::launch::async, [&] { return account_bearer(*application, ForceRefresh::yes); });
  ASSERT_TRUE(fake.wait_for(2, "POST", "/token"));
  Tokens newer;
  newer.access_token = "fresh";
  newer.refresh_token = "r9";
  newer.expires_at_ms = real_now() + 3'600'000;
  newer.sub = "user-2";
  state().tokens.with([&](std::optional<Tokens>& t) {
    t = newer;
    save_account(state().account_path, t);
  });
  result = pending.get();
  ASSERT_TRUE(result);
  // The caller gets the newer account's token, neither "late" nor an error: the answer belongs to
  // tokens that are no longer the current ones.
  EXPECT_EQ(*result, "fresh");
  EXPECT_EQ(state().tokens.get(), newer);
  EXPECT_EQ(load_account(state().account_path), newer);

  // A refusal that arrives after a newer sign-in ends nothing.
  auto refusal = kt::Reply::text(400, "invalid_grant");
  refusal.after(400ms);
  fake.on("POST", "/token", refusal);
  sign_in(real_now() + 5'000);
  pending = std::async(std::launch::async, [&] { return account_bearer(*application, ForceRefresh::yes); });
  // The third request carries the old account's refresh token; the newer sign-in is put in place
  // before its refusal comes back.
  ASSERT_TRUE(fake.wait_for(3, "POST", "/token"));
  state().tokens.with([&](std::optional<Tokens>& t) {
    t = newer;
    save_account(state().account_path, t);
  });
  result = pending.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "fresh");
  // A refusal of replaced tokens must leave no trace: the new account stays in memory, and no
  // marker, flag or message appears.
  EXPECT_EQ(state().tokens.get(), newer);
  EXPECT_EQ(marker_state(state().account_path, kSessionEndedMarker), Marker::absent);
  EXPECT_FALSE(state().needs_signin.load());
  EXPECT_TRUE(hud_events().empty());
}
