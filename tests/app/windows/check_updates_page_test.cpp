// The tray's "Check for updates…" with the preferences closed, through the real application core and a
// real WebKitGTK page under Xvfb whose load is slow: the page is told to check once it listens, however
// long it took to get there; and at once when it was open already.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "core/app.h"
#include "klavora/base/json.h"
#include "klavora/shell/command_call.h"
#include "klavora/testing/temp_dir.h"
#include "klavora/testing/xvfb.h"
#include "page_shell.h"
#include "windows/prefs_onboarding.h"
#include "wiring/dispatch.h"
#include "wiring/setup.h"

using namespace klavora;
using json::Json;

namespace {

// The preferences' address is index.html#prefs&tab=…; this page stands in for it. It listens only after
// `slow_load` is answered, then reports every "check-updates" and "sentinel" it hears, in order.
const char* kSlowPrefsPage = R"HTML(<!doctype html><html><body><script>
const K = window.__KLAVORA__;
const listen = (event) => K.invoke('plugin:event|listen',
    {event, target: {kind: 'Any'}, handler: K.transformCallback(() => K.invoke('report', {event}))});
(async () => {
  if (!location.hash.startsWith('#prefs')) return;  // the first run's welcome window shows this page too
  await K.invoke('slow_load');
  await listen('check-updates');
  await listen('sentinel');
  await K.invoke('report', {event: 'listening'});
})();
</script></body></html>)HTML";

// How long the page's load is held up: well past the moment the tray's item has done its part.
constexpr guint kSlowLoadMs = 2500;

}  // namespace

TEST(CheckUpdatesPage, TheCheckReachesASlowlyLoadingPreferencesPageAndAnOpenOneAtOnce) {
  klavora::testing::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.ok());
  xvfb.export_display();
  klavora::testing::TempHome home;
  setenv("NO_AT_BRIDGE", "1", 1);

  auto context = config::build_app_context();
  ASSERT_TRUE(context);
  std::unique_ptr<app::App> application;
  std::mutex m;
  std::vector<std::string> heard;  // what the page reported, in order
  int listening = 0;
  bool timed_out = false;

  auto sc = klavora::testing::page_shell_config("com.orvendel.klavora.checkupdatestest", home.home() / "webdata",
                                                "/index.html", kSlowPrefsPage);
  shell::Hooks hooks;
  hooks.setup = [&]() -> Result<void> {
    if (auto r = app::setup(*application); !r) return r;
    klavora::testing::guard_loop(&timed_out);
    // "Check for updates…" with no preferences window: it is built, and its page is slow to load.
    app::check_updates_from_tray(*application);
    return ok();
  };
  hooks.command = [&](shell::CommandCall call, shell::Reply reply) {
    if (call.name == "slow_load") {
      auto* held = new shell::Reply(std::move(reply));
      g_timeout_add(
          kSlowLoadMs,
          [](gpointer data) -> gboolean {
            auto* r = static_cast<shell::Reply*>(data);
            (*r)(Json(nullptr));
            delete r;
            return G_SOURCE_REMOVE;
          },
          held);
      return;
    }
    if (call.name == "report") {
      const std::string event = call.args.value("event", "");
      reply(Json(nullptr));
      std::lock_guard l(m);
      heard.push_back(event);
      if (event == "listening") {
        ++listening;
        // Anything sent before now has arrived ahead of this.
        application->shell().emit_to("prefs", "sentinel", Json(nullptr));
      } else if (event == "sentinel" && std::count(heard.begin(), heard.end(), "sentinel") == 1) {
        // The page is open and listening: the item again, which must reach it at once.
        app::check_updates_from_tray(*application);
        application->shell().emit_to("prefs", "sentinel", Json(nullptr));
      } else if (event == "sentinel") {
        application->shell().exit(0);
      }
      return;
    }
    app::dispatch_command(*application, std::move(call), std::move(reply));
  };

  auto result =
      shell::run_gtk_shell(sc, hooks, [&](shell::Shell& s) { application = std::make_unique<app::App>(s, *context); });
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(timed_out);
  {
    std::lock_guard l(m);
    EXPECT_EQ(listening, 1) << "one page load";
    // The held event may come in before or after the page says it listens; the sentinels come after.
    std::vector<std::string> events = heard;
    std::erase(events, "listening");
    EXPECT_EQ(events, (std::vector<std::string>{"check-updates", "sentinel", "check-updates", "sentinel"}));
  }
  std::fflush(nullptr);
  if (!HasFailure()) xvfb.leave_process(0);
}
