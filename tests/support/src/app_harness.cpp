#include "klavora/testing/app_harness.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "account/brands.h"
#include "library/thumbnails.h"
#include "wiring/dispatch.h"
#include "klavora/base/task_pool.h"
#include "klavora/config/app_context.h"
#include "windows/hud.h"

namespace klavora::testing {

namespace fs = std::filesystem;

TempHome& harness_home() {
  // Never destroyed: an app's own threads may still reach into it while the process ends. Its folder
  // goes at the exit of the process that made it (never of a forked child), so that no test program
  // leaves a temporary HOME behind.
  static const pid_t maker = getpid();
  static TempHome* home = [] {
    auto* made = new TempHome();
    std::atexit([] {
      if (getpid() != maker) return;
      std::error_code ec;
      std::filesystem::remove_all(harness_home().home(), ec);
    });
    return made;
  }();
  return *home;
}

namespace {

// Turns this thread's main loop until nothing is ready on it and both pools are idle; false when that
// does not happen within `limit`.
bool settle_on_main_loop(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    while (g_main_context_pending(nullptr) && std::chrono::steady_clock::now() < end)
      g_main_context_iteration(nullptr, FALSE);
    if (task_pool().idle() && blocking_pool().idle() && !g_main_context_pending(nullptr)) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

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

  free_app_ = options.free_app;
  shell_ = options.shell ? options.shell().release() : new shell::FakeShell();
  fake_shell_ = dynamic_cast<shell::FakeShell*>(shell_);
  if (!options.context) {
    auto built = config::build_app_context();
    if (!built) throw std::runtime_error(built.error());
    options.context = std::move(*built);
  }
  app_ = options.compose ? new app::App(*shell_, std::move(*options.context), options.compose)
                         : new app::App(*shell_, std::move(*options.context));

  auto s = std::make_unique<app::AppState>();
  if (options.backend) {
    s->backend = options.backend();
  } else {
    auto backend = std::make_unique<capture::testing::ScriptedBackend>();
    backend_ = backend.get();
    if (options.no_capture) {
      using Operation = capture::testing::ScriptedBackend::Operation;
      for (auto op : {Operation::displays, Operation::windows, Operation::screenshot, Operation::start_recording})
        backend_->fail_always(op, capture::CaptureError::unsupported("no capture in these tests"));
    }
    s->backend = std::move(backend);
  }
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
  settings.service_url = options.service_url;
  s->settings.set(settings);
  app::AppState* raw = s.get();
  std::shared_ptr<Sent> sent = sent_;
  s->analytics = std::make_unique<app::analytics::Analytics>(
      dir_ / "data",
      [raw, on_consent = std::move(options.on_consent)] {
        if (on_consent) on_consent();
        return raw->settings.with([](const app::Settings& st) { return st.share_usage; });
      },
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
  // Waiting notice timers would keep the process from ending; a retry of a failed save would write
  // into the test's folder after it.
  app::stop_hud_hiders(*app_);
  app_->state().library.index_unsaved.stop();
  app_->state().settings_unsaved.stop();
  // As the program does when its loop ends: thumbnails being made are finished and no new one starts,
  // so nothing writes into the test's folder (or the HOME, which goes when the process ends) after it.
  if (!app::library::finish_thumb_writes(*app_, std::chrono::seconds(60))) {
    ADD_FAILURE() << "a thumbnail thread still runs at the end of the test; the App is left to it";
    return;
  }
  if (!free_app_) return;
  // With a real shell, work the App started on the pools (a shortcut's task opening a window) may wait
  // for the main thread: the loop turns until the pools have nothing left, while the App is still there.
  if (!fake_shell_ && !settle_on_main_loop(std::chrono::seconds(60))) {
    ADD_FAILURE() << "the App's work on the pools did not end; the App is left to it";
    return;
  }
  delete app_;
  delete shell_;  // drops what is still queued for the main thread
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

Result<json::Json> AppHarness::call(const std::string& name, json::Json args, std::chrono::milliseconds limit) {
  return call_from("popover", name, std::move(args), limit);
}

Result<json::Json> AppHarness::call_from(const std::string& window, const std::string& name, json::Json args,
                                         std::chrono::milliseconds limit) {
  auto done = std::make_shared<std::promise<Result<json::Json>>>();
  auto answer = done->get_future();
  app::dispatch_command(*app_, {window, "app://localhost", name, std::move(args)},
                        [done](Result<json::Json> r) { done->set_value(std::move(r)); });
  if (answer.wait_for(limit) != std::future_status::ready) return fail("no answer");
  return answer.get();
}

std::vector<json::Json> AppHarness::emitted(const std::string& event) {
  auto& fake = shell();
  auto lock = fake.lock();
  std::vector<json::Json> out;
  for (const auto& e : fake.emitted)
    if (e.event == event) out.push_back(e.payload);
  return out;
}

std::vector<AppHarness::SentEvent> AppHarness::sent_events() {
  std::lock_guard lock(sent_->mutex);
  return sent_->events;
}

std::vector<AppHarness::SentEvent> AppHarness::new_sent_events() {
  const std::string marker = "test_marker_" + std::to_string(++marker_);
  state().analytics->track(marker, json::Json::object());
  std::vector<SentEvent> sent;
  bool posted = eventually(
      [&] {
        sent = sent_events();
        for (const auto& e : sent)
          if (e.name == marker) return true;
        return false;
      },
      std::chrono::seconds(60));
  EXPECT_TRUE(posted) << "the analytics sender never posted " << marker;
  std::vector<SentEvent> out;
  for (std::size_t i = seen_events_; i < sent.size(); ++i)
    if (sent[i].name.rfind("test_marker_", 0) != 0) out.push_back(sent[i]);
  seen_events_ = sent.size();
  return out;
}

}  // namespace klavora::testing
