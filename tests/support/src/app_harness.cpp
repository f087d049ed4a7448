#include "klavora/testing/app_harness.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "account/brands.h"
#include "core/dispatch.h"
#include "klavora/config/app_context.h"
#include "windows/hud.h"

namespace klavora::testing {

namespace fs = std::filesystem;

TempHome& harness_home() {
  static TempHome* home = new TempHome();
  return *home;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

AppHarness::AppHarness() : AppHarness(Options{}) {}

AppHarness::AppHarness(Options options) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "harness";
  dir_ = harness_home().home() / "tests" / name;
  fs::remove_all(dir_);
  fs::create_directories(dir_ / "data");

  shell_ = new shell::FakeShell();
  auto context = config::build_app_context();
  if (!context) throw std::runtime_error(context.error());
  app_ = options.compose ? new app::App(*shell_, std::move(*context), options.compose)
                         : new app::App(*shell_, std::move(*context));

  auto s = std::make_unique<app::AppState>();
  auto backend = std::make_unique<capture::testing::ScriptedBackend>();
  backend_ = backend.get();
  s->backend = std::move(backend);
  s->data_dir = dir_ / "data";
  s->captures_path = dir_ / "data" / "captures.json";
  s->brands_path = dir_ / "data" / "brands.json";
  s->settings_path = dir_ / "data" / "settings.json";
  s->account_path = dir_ / "data" / "account.json";
  s->thumbs_dir = dir_ / "data" / "thumbs";
  s->default_movies_dir = dir_ / "Videos" / "Klavora";
  s->default_pictures_dir = dir_ / "Pictures" / "Klavora";
  s->brands.set({app::fallback_brand()});
  app::Settings settings;
  settings.service_url = "http://127.0.0.1:9";  // nothing listens: no test reaches a service by accident
  s->settings.set(settings);
  app::AppState* raw = s.get();
  std::shared_ptr<Sent> sent = sent_;
  s->analytics = std::make_unique<app::analytics::Analytics>(
      dir_ / "data", [raw] { return raw->settings.with([](const app::Settings& st) { return st.share_usage; }); },
      "https://insights.klavora.test/insights/track",
      [sent](const std::string&, const std::string& body, const app::analytics::Headers&) -> Result<int> {
        auto event = json::parse_strict(body);
        if (!event) return 400;
        auto props = json::parse_strict((*event)["properties"].get<std::string>());
        json::Json p = props ? *props : json::Json::object();
        p.erase("v");
        p.erase("build");
        std::lock_guard lock(sent->mutex);
        sent->events.push_back({(*event)["event_name"].get<std::string>(), std::move(p)});
        return 200;
      });
  app_->register_state(std::move(s));
}

AppHarness::~AppHarness() {
  // Waiting notice timers would keep the process from ending.
  app::stop_hud_hiders(*app_);
}

Result<json::Json> AppHarness::call(const std::string& name, json::Json args, std::chrono::milliseconds limit) {
  auto done = std::make_shared<std::promise<Result<json::Json>>>();
  auto answer = done->get_future();
  app::dispatch_command(*app_, {"popover", "app://localhost", name, std::move(args)},
                        [done](Result<json::Json> r) { done->set_value(std::move(r)); });
  if (answer.wait_for(limit) != std::future_status::ready) return fail("no answer");
  return answer.get();
}

std::vector<json::Json> AppHarness::state_events() {
  auto lock = shell_->lock();
  std::vector<json::Json> out;
  for (const auto& e : shell_->emitted)
    if (e.event == "state") out.push_back(e.payload);
  return out;
}

std::vector<AppHarness::SentEvent> AppHarness::sent_events() {
  std::lock_guard lock(sent_->mutex);
  return sent_->events;
}

}  // namespace klavora::testing
