// Account usage and plan: the report reaches the front end and the snapshot's account view; a broken
// answer is an error that keeps the stored plan; without the account's token nothing is asked.
#include "account/usage.h"

#include "account_fixture.h"
#include "core/ops.h"
#include "klavora/base/json.h"

namespace klavora::accounttest {
namespace {

using testing::Reply;

// The expected answer and most well-formed service replies come from here. The first test compares
// dump() texts, so names and values must match what the command returns. `capBytes` is
// 5,000,000,000, above the 4,294,967,295 a 32-bit unsigned count can hold, so a narrowed field
// would show.
Json usage_body(const std::string& plan) {
  return Json{{"plan", plan}, {"bytes", 123456789}, {"capBytes", 5'000'000'000ull}, {"grabs", 42}, {"activeLinks", 7}};
}

using UsageTest = AccountApp;

TEST_F(UsageTest, ReportIsAnsweredAndItsPlanReachesTheSnapshot) {
  credentials(Credentials::account);
  // The members come in another order and with an `extra` one. The match with `usage_body` below
  // therefore holds only if the command builds its own answer instead of passing the service's
  // text through.
  service.on(
      "GET", "/v1/me",
      Reply::json(R"({"activeLinks":7,"grabs":42,"capBytes":5000000000,"bytes":123456789,"plan":"Pro","extra":1})"));
  EXPECT_EQ(snapshot()["account"]["plan"], "free");

  auto answer = call("account_usage");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), usage_body("Pro").dump());  // keys in the front end's order

  auto requests = service.requests("GET", "/v1/me");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer account-token");
  EXPECT_EQ(state().account_plan.get(), "Pro");
  EXPECT_EQ(snapshot()["account"]["plan"], "Pro");
  auto sent = broadcasts();
  // The list covers the test from its start, so signing in and reading the snapshot must not
  // broadcast here.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["account"]["plan"], "Pro");
}

TEST_F(UsageTest, StateIsBroadcastOnlyWhenThePlanTextChanges) {
  struct Case {
    // `plans` are stored one after another. Pro, Team, Team counts 2: nothing to Pro, Pro to Team,
    // then an equal text that sends nothing.
    std::vector<std::string> plans;
    std::size_t broadcasts;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {{"Pro", "Pro"}, 1, "Pro"},
      {{"Pro", "pro"}, 2, "pro"},  // letter case counts; stored as received
      {{"Pro", "Team", "Team"}, 2, "Team"},
      {{" Pro "}, 1, " Pro "},  // no trimming, no mapping to known plans
  };
  for (const auto& c : cases) {
    state().account_plan.set(std::nullopt);
    // Broadcasts pile up over the cases, so the count is taken after the reset and subtracted
    // below.
    std::size_t before = broadcasts().size();
    for (const auto& plan : c.plans) app::store_plan(app, plan);
    EXPECT_EQ(broadcasts().size() - before, c.broadcasts) << c.plans.back();
    EXPECT_EQ(state().account_plan.get(), c.stored);
  }
}

TEST_F(UsageTest, BrokenAnswerIsAnErrorAndKeepsTheStoredPlan) {
  struct Case {
    const char* name;
    Reply reply;
    std::string error_has;
  };
  Json no_links = usage_body("Team");
  no_links.erase("activeLinks");
  Json negative = usage_body("Team");
  negative["bytes"] = -1;
  const std::vector<Case> cases = {
      {"status", Reply::text(500, "database down"), "service returned 500: database down"},
      {"missing member", Reply::json(no_links.dump()), "activeLinks"},
      {"not json", Reply::json("{\"plan\": \"Team\","), ""},
      {"negative count", Reply::json(negative.dump()), ""},
      {"plan twice", Reply::json(R"({"plan":"Team","plan":"Pro","bytes":1,"capBytes":2,"grabs":3,"activeLinks":4})"),
       ""},
  };
  credentials(Credentials::account);
  // Several broken bodies name Team, so a plan taken over before the whole answer is checked would
  // replace this Pro and show up below.
  app::store_plan(app, "Pro");
  for (const auto& c : cases) {
    service.clear_routes();
    service.on("GET", "/v1/me", c.reply);
    std::size_t before = broadcasts().size();
    auto answer = call("account_usage");
    ASSERT_FALSE(answer) << c.name << ": " << answer->dump();
    EXPECT_FALSE(answer.error().empty()) << c.name;
    EXPECT_NE(answer.error().find(c.error_has), std::string::npos) << c.name << ": " << answer.error();
    EXPECT_EQ(state().account_plan.get(), "Pro") << c.name;
    EXPECT_EQ(broadcasts().size(), before) << c.name;
  }
}

TEST_F(UsageTest, UnreachableServiceIsAnError) {
  credentials(Credentials::account);
  // Leads the request away from the fixture's service, so the failure comes from the connection
  // and not from a reply with a bad status.
  state().settings.with([](app::Settings& s) { s.service_url = "http://127.0.0.1:9"; });
  auto answer = call("account_usage");
  ASSERT_FALSE(answer);
  EXPECT_FALSE(answer.error().empty());
  EXPECT_EQ(state().account_plan.get(), std::nullopt);
}

TEST_F(UsageTest, WithoutTheAccountsTokenNothingIsAsked) {
  for (auto kind : {Credentials::client_key, Credentials::none, Credentials::expired_account_unreachable,
                    Credentials::expired_account_refused}) {
    // Requests, tokens and client key are wiped before `credentials(kind)` sets up the next case;
    // a leftover from the one before could otherwise authorise the call or spoil the count of
    // zero.
    service.clear_routes();
    service.clear_requests();
    state().tokens.set(std::nullopt);
    state().settings.with([](app::Settings& s) { s.client_token.clear(); });
    credentials(kind);
    // The route would answer properly, so a request sent by mistake would succeed and turn the
    // stored Team into Pro.
    service.on("GET", "/v1/me", Reply::json(usage_body("Pro").dump()));
    app::store_plan(app, "Team");

    auto answer = call("account_usage");
    ASSERT_TRUE(answer) << int(kind) << ": " << answer.error();
    EXPECT_TRUE(answer->is_null()) << int(kind);
    EXPECT_EQ(service_requests(), 0u) << int(kind);
    EXPECT_EQ(state().account_plan.get(), "Team") << int(kind);
  }
}

TEST_F(UsageTest, PlanOutlivesTheAccountUntilTheNextReport) {
  credentials(Credentials::account);
  app::store_plan(app, "Team");
  state().tokens.set(std::nullopt);  // signed out
  EXPECT_TRUE(snapshot()["account"].is_null());
  // A second account with a token valid for another hour (3,600,000 ms). The plan isn't tied to
  // the user id, so this account shows Team until its own report replaces it.
  app::Tokens other;
  other.access_token = "other-token";
  other.sub = "user-2";
  other.expires_at_ms = app::now_ms() + 3'600'000;
  state().tokens.set(other);
  EXPECT_EQ(snapshot()["account"]["plan"], "Team");

  service.on("GET", "/v1/me", Reply::json(usage_body("Free trial").dump()));
  ASSERT_TRUE(call("account_usage"));
  EXPECT_EQ(snapshot()["account"]["plan"], "Free trial");
}

}  // namespace
}  // namespace klavora::accounttest
