/*
 * Starts a whole program against a fake service for the account tests, and lets them set
 * credentials, run commands and read back events, broadcasts and snapshots. The constructor builds
 * the harness from a configuration whose sign-in issuer is the fake service, then takes references
 * to the harness's shell and app. The destructor waits for background sign-ins and refreshes
 * before those go away. quib and grab build the records that tests have the service answer with.
 */
#include "account_fixture.h"

#include <future>
#include <thread>

#include "account/brands.h"
#include "account/remote_captures.h"
#include "account/sign_in_flow.h"
#include "wiring/dispatch.h"
#include "core/ops.h"
#include "wiring/snapshot.h"
#include "klavora/base/json.h"

namespace fs = std::filesystem;

namespace klavora::accounttest {
namespace {

// The build's configuration with the sign-in issuer moved to the fake service (under `issuer_path`),
// checked the way the program checks its own at start.
config::AppContext context_for(const testing::FakeService& service, const std::string& issuer_path) {
  config::Deployment deployment = config::compiled_deployment();
  deployment.signin_issuer = service.base_url() + issuer_path;
  deployment.signin_client_id = "klavora-desktop-test";
  auto context = config::build_app_context(deployment);
  EXPECT_TRUE(context) << context.error();
  // EXPECT_TRUE records the failure but doesn't stop, and a context must still be returned, so the
  // default one is used.
  return context ? *context : *config::build_app_context();
}

testing::AppHarness::Options options_for(const testing::FakeService& service, const std::string& issuer_path) {
  testing::AppHarness::Options o;
  // A factory, because the harness owns the shell; the fixture gets it back through
  // shell_as<AccountShell>.
  o.shell = [] { return std::make_unique<AccountShell>(); };
  o.context = context_for(service, issuer_path);
  o.service_url = service.base_url();
  o.free_app = true;
  return o;
}

}  // namespace

AccountApp::AccountApp() : AccountApp(std::string()) {}

// Members are initialised in the order the class declares them: `service` first, since options_for
// reads its address, then harness_, then the references taken from it.
AccountApp::AccountApp(const std::string& issuer_path)
    : harness_(std::make_unique<testing::AppHarness>(options_for(service, issuer_path))),
      shell(harness_->shell_as<AccountShell>()),
      app(harness_->app()) {
  data_dir_ = state().data_dir;
  state().record_brand_id.set(app::fallback_brand().id);
}

// The members still exist while this body runs, so the fake service is there for the threads being
// waited for. Sign-ins get 60 seconds and refreshes the default 30; running out of time fails the
// test but doesn't stop the teardown.
AccountApp::~AccountApp() {
  // Refresh threads reach the program through `app`: let them finish before it goes.
  EXPECT_TRUE(eventually([&] { return app::sign_ins_running(state()) == 0; }, std::chrono::seconds(60)))
      << "a sign-in never ended";
  EXPECT_TRUE(eventually([&] { return app::remote_refreshes_running(state()) == 0; }))
      << "a history refresh never ended";
}

// Adds to what is there: a client key or token from an earlier call is not cleared, and `none`
// changes nothing. A test that goes through several kinds must clear both in between.
void AccountApp::credentials(Credentials kind) {
  app::Tokens tokens;
  tokens.access_token = "account-token";
  tokens.refresh_token = "refresh-token";
  tokens.sub = "user-1";
  tokens.email = "ada@example.com";
  switch (kind) {
    case Credentials::account:
      tokens.expires_at_ms = app::now_ms() + 3'600'000;
      state().tokens.set(tokens);
      break;
    case Credentials::client_key:
      // Stored with spaces around it, so a test that expects the bare key also shows that the
      // program trims it.
      state().settings.with([](app::Settings& s) { s.client_token = "  client-key-1  "; });
      break;
    case Credentials::none: break;
    case Credentials::expired_account_unreachable:
      // A 503 leaves open whether the refresh token is still good: the renewal fails, but the
      // account has not been refused.
      service.on("POST", "/token", testing::Reply::json(R"({"error":"busy"})", 503));
      // Expiring at this moment means the token has run out by the time a command looks at it.
      tokens.expires_at_ms = app::now_ms();
      state().tokens.set(tokens);
      break;
    case Credentials::expired_account_refused:
      // invalid_grant is OAuth's answer for a refresh token that is no longer accepted, unlike the
      // passing failure above.
      service.on("POST", "/token", testing::Reply::json(R"({"error":"invalid_grant"})", 400));
      tokens.expires_at_ms = app::now_ms();
      state().tokens.set(tokens);
      break;
  }
}

Result<Json> AccountApp::call(const std::string& name, Json args) {
  return harness_->call_from("tray", name, std::move(args));
}

std::vector<SentEvent> AccountApp::events() { return harness_->new_sent_events(); }

std::vector<Json> AccountApp::broadcasts() { return harness_->state_events(); }

Json AccountApp::snapshot() { return app::snapshot(app, state()).value(); }

std::size_t AccountApp::service_requests() {
  std::size_t n = 0;
  // rfind at position 0 can match only at the start, so this is a prefix test: "/v1/quibs" counts,
  // "/token" doesn't.
  for (const auto& r : service.requests())
    if (r.path.rfind("/v1/", 0) == 0) ++n;
  return n;
}

// Polls every 20 ms. The condition is tested before the clock, so it runs at least once, and one
// that came true during the last sleep still counts as met.
bool AccountApp::eventually(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The logo address is filled in for each brand, so that tests can show it is not passed on.
Json quib(const std::string& id, const std::string& name, bool is_default, const std::string& accent) {
  return Json{{"id", id},
              {"name", name},
              {"accent", accent},
              {"isDefault", is_default},
              {"logoUrl", "https://cdn.example/" + id + ".png"}};
}

// Title and file name follow from the id: "g1" gives "Title g1" and "g1.mp4". Apart from the share
// address, the other fields are the same in each record, with expiry and poster null.
Json grab(const std::string& id, const std::string& share_url) {
  return Json{{"id", id},
              {"kind", "video"},
              {"title", "Title " + id},
              {"fileName", id + ".mp4"},
              {"bytes", 1000},
              {"width", 1280},
              {"height", 720},
              {"durationSecs", 3.5},
              {"createdAt", 1'772'874'302'000ull},
              {"expiresAt", nullptr},
              {"shareUrl", share_url},
              {"posterUrl", nullptr}};
}

}  // namespace klavora::accounttest
