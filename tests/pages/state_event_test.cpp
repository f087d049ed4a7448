// The real application core behind a real WebKitGTK page under Xvfb: the page changes a setting
// through the dispatcher and hears the "state" event that follows.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <mutex>

#include "core/app.h"
#include "core/dispatch.h"
#include "core/setup.h"
#include "klavora/config/capability.h"
#include "klavora/shell/gtk_app.h"
#include "klavora/testing/temp_dir.h"
#include "klavora/testing/xvfb.h"
#include "klavora/web/assets.h"

using namespace klavora;
using json::Json;

namespace {

// The page script subscribes to the event, reads the state, sets fps to 60 and sends the settings
// back; the test's command hook passes these calls to the real dispatcher. The resulting event
// makes the page invoke "report", which the hook records and answers by ending the main loop.
// Listening is awaited before the change, otherwise the event could fire with nobody subscribed.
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
  // Keeps GTK from loading its accessibility bridge, so it has to be set before GTK starts.
  setenv("NO_AT_BRIDGE", "1", 1);

  auto context = config::build_app_context();
  ASSERT_TRUE(context);
  std::unique_ptr<app::App> application;
  std::mutex m;
  std::vector<int> fps_seen;
  bool timed_out = false;

  shell::ShellConfig sc;
  sc.identifier = "com.orvendel.klavora.statetest";
  sc.product_name = "Klavora";
  sc.app_version = "0.5.20";
  sc.web_data_dir = home.home() / "webdata";
  sc.serve_page = [](std::string_view path) {
    if (path == "/state-test.html") return shell::ServedAsset{kStatePage, "text/html"};
    auto served = web::serve(path);
    return shell::ServedAsset{served ? served->body : "", served ? served->content_type : "text/plain"};
  };
  sc.asset_allowed = [](const std::filesystem::path&) { return false; };
  sc.builtin_allowed = [](std::string_view label, std::string_view cmd, bool local) {
    return config::builtin_command_allowed(label, cmd, local);
  };

  shell::Hooks hooks;
  hooks.setup = [&]() -> Result<void> {
    if (auto r = app::setup(*application); !r) return r;
    // Ends the loop if the report never comes. The flag travels as the callback's data pointer
    // because a C callback cannot capture.
    g_timeout_add_seconds(60, [](gpointer p) -> gboolean {
      *static_cast<bool*>(p) = true;
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, &timed_out);
    shell::WindowOptions prefs;
    prefs.label = "prefs";
    prefs.url = "state-test.html";
    prefs.visible = false;
    return application->shell().create_window(prefs);
  };
  hooks.command = [&](shell::CommandCall call, shell::Reply reply) {
    // Only the test knows this command, so it is handled before the dispatcher sees it.
    if (call.name == "report") {
      std::lock_guard l(m);
      fps_seen.push_back(call.args["fps"].get<int>());
      reply(Json(nullptr));
      // A state event with another fps is recorded but does not end the run.
      if (fps_seen.back() == 60) application->shell().exit(0);
      return;
    }
    app::dispatch_command(*application, std::move(call), std::move(reply));
  };

  // The hooks hold a reference to a pointer that stays empty until this callback fills it, so it
  // must run before setup.
  auto result = shell::run_gtk_shell(sc, hooks, [&](shell::Shell& s) {
    application = std::make_unique<app::App>(s, *context);
  });
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(timed_out);
  std::lock_guard l(m);
  ASSERT_FALSE(fps_seen.empty());
  EXPECT_EQ(fps_seen.back(), 60);
  // The change must reach the disk too. The folder differs from the shell identifier set above,
  // and the search text needs the space after the colon.
  auto saved = klavora::testing::read_file(home.data_home() / "com.orvendel.klavora/settings.json");
  EXPECT_NE(saved.find("\"fps\": 60"), std::string::npos) << saved;
  // The process ends here with the program's background threads still running, as the program does.
  std::fflush(nullptr);
}
