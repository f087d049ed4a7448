#include "account_fixture.h"

#include <future>
#include <thread>

#include "account/brands.h"
#include "account/remote_captures.h"
#include "account/sign_in_flow.h"
#include "core/dispatch.h"
#include "core/ops.h"
#include "core/snapshot.h"
#include "klavora/base/json.h"
#include "klavora/capture/testing/scripted_backend.h"
#include "windows/hud.h"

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
  return context ? *context : *config::build_app_context();
}

}  // namespace

void EventLog::add(SentEvent event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

std::vector<SentEvent> EventLog::all() const {
  std::lock_guard lock(mutex_);
  return events_;
}

AccountApp::AccountApp() : AccountApp(std::string()) {}

AccountApp::AccountApp(const std::string& issuer_path) : app(shell, context_for(service, issuer_path)) {
  data_dir_ = home.data_home() / "com.orvendel.klavora";
  fs::create_directories(data_dir_);

  auto s = std::make_unique<app::AppState>();
  s->backend = std::make_unique<capture::testing::ScriptedBackend>();
  s->data_dir = data_dir_;
  s->captures_path = data_dir_ / "captures.json";
  s->brands_path = data_dir_ / "brands.json";
  s->settings_path = data_dir_ / "settings.json";
  s->account_path = data_dir_ / "account.json";
  s->thumbs_dir = data_dir_ / "thumbs";
  s->default_movies_dir = home.home() / "Videos" / "Klavora";
  s->default_pictures_dir = home.home() / "Pictures" / "Klavora";
  s->brands.set({app::fallback_brand()});
  s->record_brand_id.set(app::fallback_brand().id);
  s->settings.with([&](app::Settings& st) { st.service_url = service.base_url(); });
  app::AppState* raw = s.get();
  std::shared_ptr<EventLog> log = log_;
  s->analytics = std::make_unique<app::analytics::Analytics>(
      data_dir_, [raw] { return raw->settings.with([](const app::Settings& st) { return st.share_usage; }); },
      "https://insights.klavora.test/insights/track",
      [log](const std::string&, const std::string& body, const app::analytics::Headers&) -> Result<int> {
        auto event = json::parse_strict(body);
        if (!event) return 400;
        auto props = json::parse_strict((*event)["properties"].get<std::string>());
        Json p = props ? *props : Json::object();
        p.erase("v");
        p.erase("build");
        log->add({(*event)["event_name"].get<std::string>(), std::move(p)});
        return 200;
      });
  app.register_state(std::move(s));
}

AccountApp::~AccountApp() {
  // Refresh threads reach the program through `app`: let them finish before it goes.
  EXPECT_TRUE(eventually([&] { return app::sign_ins_running(state()) == 0; }, std::chrono::seconds(60)))
      << "a sign-in never ended";
  EXPECT_TRUE(eventually([&] { return app::remote_refreshes_running(state()) == 0; }))
      << "a history refresh never ended";
  app::stop_hud_hiders(app);
}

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
      state().settings.with([](app::Settings& s) { s.client_token = "  client-key-1  "; });
      break;
    case Credentials::none: break;
    case Credentials::expired_account_unreachable:
      service.on("POST", "/token", testing::Reply::json(R"({"error":"busy"})", 503));
      tokens.expires_at_ms = app::now_ms();
      state().tokens.set(tokens);
      break;
    case Credentials::expired_account_refused:
      service.on("POST", "/token", testing::Reply::json(R"({"error":"invalid_grant"})", 400));
      tokens.expires_at_ms = app::now_ms();
      state().tokens.set(tokens);
      break;
  }
}

Result<Json> AccountApp::call(const std::string& name, Json args) {
  auto done = std::make_shared<std::promise<Result<Json>>>();
  auto answer = done->get_future();
  app::dispatch_command(app, {"tray", "app://localhost", name, std::move(args)},
                        [done](Result<Json> r) { done->set_value(std::move(r)); });
  if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return fail("no answer");
  return answer.get();
}

std::vector<SentEvent> AccountApp::events() {
  // Events go out one at a time in the order they were tracked: once the marker is posted, every
  // event before it has been.
  const std::string marker = "test_marker_" + std::to_string(++marker_);
  state().analytics->track(marker, Json::object());
  std::vector<SentEvent> sent;
  bool posted = eventually([&] {
    sent = log_->all();
    for (const auto& e : sent)
      if (e.name == marker) return true;
    return false;
  });
  EXPECT_TRUE(posted) << "the analytics sender never posted " << marker;
  std::vector<SentEvent> out;
  for (std::size_t i = seen_events_; i < sent.size(); ++i)
    if (sent[i].name.rfind("test_marker_", 0) != 0) out.push_back(sent[i]);
  seen_events_ = sent.size();
  return out;
}

std::vector<Json> AccountApp::broadcasts() {
  auto lock = shell.lock();
  std::vector<Json> out;
  for (const auto& e : shell.emitted)
    if (e.event == "state") out.push_back(e.payload);
  return out;
}

Json AccountApp::snapshot() { return app::snapshot(app, state()).value(); }

std::size_t AccountApp::service_requests() {
  std::size_t n = 0;
  for (const auto& r : service.requests())
    if (r.path.rfind("/v1/", 0) == 0) ++n;
  return n;
}

bool AccountApp::eventually(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

Json quib(const std::string& id, const std::string& name, bool is_default, const std::string& accent) {
  return Json{{"id", id},
              {"name", name},
              {"accent", accent},
              {"isDefault", is_default},
              {"logoUrl", "https://cdn.example/" + id + ".png"}};
}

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
