// The real application core behind a real WebKitGTK page under Xvfb: the page changes a setting
// through the dispatcher and hears the "state" event that follows.
#include <gtest/gtest.h>
#include <unistd.h>
#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "core/app.h"
#include "core/state_notifier.h"
#include "wiring/dispatch.h"
#include "wiring/setup.h"
#include "klavora/base/json.h"
#include "klavora/shell/command_call.h"
#include "page_shell.h"
#include "klavora/testing/temp_dir.h"
#include "klavora/testing/xvfb.h"
#include "klavora/web/assets.h"

using namespace klavora;
using json::Json;

namespace {

const char* kStatePage = R"HTML(<!doctype html><html><body><script>
const K = window.__KLAVORA__;
(async () => {
  const id = K.transformCallback((msg) => K.invoke('report', {fps: msg.payload.settings.fps}));
  await K.invoke('plugin:event|listen', {event: 'state', target: {kind: 'Any'}, handler: id});
  const state = await K.invoke('get_state');
  state.settings.fps = 60;
  await K.invoke('set_settings', {settings: state.settings});
})();
</script></body></html>)HTML";

}  // namespace

TEST(StateEvent, PageHearsTheStateAfterItsSettingsChange) {
  klavora::testing::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.ok());
  xvfb.export_display();
  klavora::testing::TempHome home;
  setenv("NO_AT_BRIDGE", "1", 1);

  auto context = config::build_app_context();
  ASSERT_TRUE(context);
  std::unique_ptr<app::App> application;
  std::mutex m;
  std::vector<int> fps_seen;
  bool timed_out = false;

  auto sc = klavora::testing::page_shell_config("com.orvendel.klavora.statetest", home.home() / "webdata",
                                                "/state-test.html", kStatePage);

  shell::Hooks hooks;
  hooks.setup = [&]() -> Result<void> {
    if (auto r = app::setup(*application); !r) return r;
    klavora::testing::guard_loop(&timed_out);
    shell::WindowOptions prefs;
    prefs.label = "prefs";
    prefs.url = "state-test.html";
    prefs.visible = false;
    return application->shell().create_window(prefs);
  };
  hooks.command = [&](shell::CommandCall call, shell::Reply reply) {
    if (call.name == "report") {
      std::lock_guard l(m);
      fps_seen.push_back(call.args["fps"].get<int>());
      reply(Json(nullptr));
      if (fps_seen.back() == 60) application->shell().exit(0);
      return;
    }
    app::dispatch_command(*application, std::move(call), std::move(reply));
  };

  auto result =
      shell::run_gtk_shell(sc, hooks, [&](shell::Shell& s) { application = std::make_unique<app::App>(s, *context); });
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(timed_out);
  std::lock_guard l(m);
  ASSERT_FALSE(fps_seen.empty());
  EXPECT_EQ(fps_seen.back(), 60);
  auto saved = klavora::testing::read_file(home.data_home() / "com.orvendel.klavora/settings.json");
  EXPECT_NE(saved.find("\"fps\": 60"), std::string::npos) << saved;
  // The process ends here with the program's background threads still running, and leaves the way the
  // program does: without running static destructors under them. Its own Xvfb goes right after it (no
  // destructor runs).
  std::fflush(nullptr);
  if (!HasFailure()) xvfb.leave_process(0);
}

// The App outlives its shell's loop: its threads (task lanes, the upload worker, timers) may still
// change the state after run_gtk_shell has returned. The state goes nowhere, and a call that would wait
// for the main thread returns at once.
TEST(StateEvent, AStateChangeAfterTheLoopHasEndedGoesNowhereAtOnce) {
  klavora::testing::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.ok());
  xvfb.export_display();
  klavora::testing::TempHome home;
  setenv("NO_AT_BRIDGE", "1", 1);

  auto context = config::build_app_context();
  ASSERT_TRUE(context);
  std::unique_ptr<app::App> application;
  auto sc = klavora::testing::page_shell_config("com.orvendel.klavora.statetest", home.home() / "webdata",
                                                "/state-test.html", kStatePage);
  shell::Hooks hooks;
  hooks.setup = [&]() -> Result<void> {
    if (auto r = app::setup(*application); !r) return r;
    application->shell().exit(0);
    return ok();
  };
  auto result =
      shell::run_gtk_shell(sc, hooks, [&](shell::Shell& s) { application = std::make_unique<app::App>(s, *context); });
  ASSERT_TRUE(result) << result.error();

  auto done = std::make_shared<std::promise<Result<void>>>();
  auto returned = done->get_future();
  std::thread([&application, done] {
    app::state_changed(*application);
    shell::WindowOptions prefs;
    prefs.label = "prefs";
    prefs.url = "state-test.html";
    done->set_value(application->shell().create_window(prefs));
  }).detach();
  ASSERT_EQ(returned.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "a call into the shell after its loop had ended never returned";
  EXPECT_FALSE(returned.get()) << "no window is made after the loop has ended";
  // The program's threads still run: the process leaves as the program does.
  std::fflush(nullptr);
  xvfb.leave_process(HasFailure() ? 1 : 0);
}
