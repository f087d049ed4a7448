// The page side of the shell in a real WebKitGTK window under Xvfb: the embedded page loads from
// our scheme, a command travels through the bridge and is answered, an event arrives unchanged,
// built-in commands follow the window capability, and navigation away from our origin is refused.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "page_shell.h"
#include "klavora/base/json.h"
#include "klavora/shell/command_call.h"
#include "klavora/testing/temp_dir.h"
#include "klavora/testing/xvfb.h"
#include "klavora/web/assets.h"

using namespace klavora;
using json::Json;

namespace {

const char* kTestPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head><body><script>
const label = location.hash.slice(1);
const K = window.__KLAVORA__;
const report = (what, value) => K.invoke('report', {label, what, value});
(async () => {
  try {
    await K.invoke('plugin:event|listen', {event: 'x', target: {kind: 'Any'}, handler: K.transformCallback(() => {})});
    await report('listen', 'allowed');
  } catch (e) {
    await report('listen', 'refused');
  }
  if (label === 'tray') {
    await report('echo', await K.invoke('echo', {text: 'h\u00e9llo "q"'}));
    try { await K.invoke('fails', {}); } catch (e) { await report('error', e); }
    await report('page', await (await fetch('/index.html')).text());
    const id = K.transformCallback((msg) => report('event', msg.payload));
    await K.invoke('plugin:event|listen', {event: 'ping', target: {kind: 'Any'}, handler: id});
    await report('ready', true);
  }
  if (label === 'frame') {
    location.href = 'http://127.0.0.1:9/elsewhere';
    setTimeout(() => report('location', location.href), 1500);
  }
})();
</script></body></html>)HTML";

struct Recorded {
  std::mutex m;
  std::map<std::string, Json> reports;  // "label/what" -> value
};

}  // namespace

// A display of its own and a temporary home for each test's shell.
class PageBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb.ok());
    xvfb.export_display();
    setenv("NO_AT_BRIDGE", "1", 1);
  }
  // Runs the shell until a hook ends it (`shell_ptr` set once it exists); fails on a loop that hangs.
  static void run_shell(const shell::ShellConfig& config, shell::Hooks& hooks, shell::Shell*& shell_ptr) {
    bool timed_out = false;
    hooks.setup = [&]() -> Result<void> {
      klavora::testing::guard_loop(&timed_out);
      return ok();
    };
    auto result = shell::run_gtk_shell(config, hooks, [&](shell::Shell& s) { shell_ptr = &s; });
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(timed_out);
  }
  klavora::testing::XvfbServer xvfb;
  klavora::testing::TempHome home;
};

TEST_F(PageBridge, CommandsEventsCapabilityAndOrigin) {
  const Json tricky = {{"text", "quote \" apostrophe ' </script> <b>x</b> \\ n\u00e4ive \u65e5\u672c \u2603"},
                       {"nested", {1, 2, nullptr}}};
  Recorded rec;
  shell::Shell* shell_ptr = nullptr;

  auto config = klavora::testing::page_shell_config("com.orvendel.klavora.pagetest", home.home() / "webdata",
                                                    "/bridge-test.html", kTestPage);
  for (const char* label : {"tray", "frame", "hud1"}) {
    shell::WindowOptions o;
    o.label = label;
    o.url = std::string("bridge-test.html#") + label;
    o.width = 200;
    o.height = 100;
    o.visible = false;
    config.declared_windows.push_back(o);
  }

  shell::Hooks hooks;
  hooks.command = [&](shell::CommandCall call, shell::Reply reply) {
    if (call.name == "echo") {
      reply(call.args["text"]);
      return;
    }
    if (call.name == "fails") {
      reply(fail("it failed: \"quoted\""));
      return;
    }
    if (call.name == "report") {
      std::string key = call.args["label"].get<std::string>() + "/" + call.args["what"].get<std::string>();
      bool done = false;
      {
        std::lock_guard l(rec.m);
        rec.reports[key] = call.args["value"];
        done =
            rec.reports.count("tray/event") && rec.reports.count("frame/location") && rec.reports.count("hud1/listen");
      }
      reply(Json(nullptr));
      if (key == "tray/ready") (void)shell_ptr->emit("ping", tricky);
      if (done) shell_ptr->exit(0);
      return;
    }
    reply(fail("Command " + call.name + " not found"));
  };
  run_shell(config, hooks, shell_ptr);

  std::lock_guard l(rec.m);
  EXPECT_EQ(rec.reports["tray/echo"], "h\u00e9llo \"q\"");
  EXPECT_EQ(rec.reports["tray/error"], "it failed: \"quoted\"");
  auto index = web::serve("/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(rec.reports["tray/page"], index->body);
  EXPECT_EQ(rec.reports["tray/event"], tricky);
  EXPECT_EQ(rec.reports["tray/listen"], "allowed");
  EXPECT_EQ(rec.reports["frame/listen"], "refused");
  EXPECT_EQ(rec.reports["hud1/listen"], "refused");
  EXPECT_EQ(rec.reports["frame/location"], "app://localhost/bridge-test.html#frame");
}

namespace {

const char* kShownOnlyPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"></head><body><script>
const K = window.__KLAVORA__;
const got = [];
const heard = (name) => (msg) => {
  got.push(name + ':' + JSON.stringify(msg.payload));
  K.invoke('report', {what: 'got', value: got.slice()});
};
(async () => {
  for (const name of ['tick', 'whole'])
    await K.invoke('plugin:event|listen', {event: name, target: {kind: 'Any'}, handler: K.transformCallback(heard(name))});
  await K.invoke('report', {what: 'ready', value: true});
})();
</script></body></html>)HTML";

}  // namespace

// An event sent to shown windows only does not reach a hidden page; the page gets the last one when
// its window is shown, and none at all when the event it refines came after it.
TEST_F(PageBridge, ShownOnlyEventsWaitForTheWindowToShow) {
  auto config = klavora::testing::page_shell_config("com.orvendel.klavora.pagetest", home.home() / "webdata",
                                                    "/shown-only.html", kShownOnlyPage);
  shell::WindowOptions o;
  o.label = "tray";  // a window whose page may listen
  o.url = "shown-only.html";
  o.width = 200;
  o.height = 100;
  o.visible = false;
  config.declared_windows.push_back(o);

  shell::Shell* shell_ptr = nullptr;
  std::vector<std::string> got;
  shell::Hooks hooks;
  hooks.command = [&](shell::CommandCall call, shell::Reply reply) {
    reply(Json(nullptr));
    if (call.name != "report") return;
    shell::Shell& s = *shell_ptr;
    if (call.args["what"] == "ready") {
      // Hidden: both wait, the later one wins; shown once they are in.
      (void)s.emit_to_shown("tick", "whole", 1);
      (void)s.emit_to_shown("tick", "whole", 2);
      s.post([&s] { (void)s.show_window("tray"); });
      return;
    }
    got = call.args["value"].get<std::vector<std::string>>();
    if (got.size() == 1) {
      (void)s.emit_to_shown("tick", "whole", 3);  // shown: straight through
    } else if (got.size() == 2) {
      (void)s.hide_window("tray");
      s.post([&s] {
        (void)s.emit_to_shown("tick", "whole", 4);
        (void)s.emit("whole", "w");  // the event the tick refines, later: the held tick goes
        s.post([&s] { (void)s.show_window("tray"); });
      });
    } else if (got.size() == 3) {
      // Shown again: a tick now comes straight after the whole event, with nothing held before it.
      (void)s.emit_to_shown("tick", "whole", 5);
    } else {
      s.post([&s] { s.exit(0); });
    }
  };
  run_shell(config, hooks, shell_ptr);
  EXPECT_EQ(got, (std::vector<std::string>{"tick:2", "tick:3", "whole:\"w\"", "tick:5"}));
}
