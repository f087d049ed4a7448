// How long the GTK shell's parts live: a window record outlives the handlers that use it, work the shell
// queued for the main thread never runs once the shell has gone, and after the shell's loop has ended
// every call into it does nothing and returns at once (the program's threads still call it then).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop_env.h"
#include "gtk_shell.h"
#include "klavora/base/json.h"
#include "klavora/testing/temp_dir.h"
#include "main_thread.h"

namespace klavora::shell {
namespace {

using namespace std::chrono_literals;
using testing::iterate_until;

ShellConfig config_in(const std::filesystem::path& home) {
  ShellConfig config;
  config.identifier = "com.orvendel.klavora.lifetimetest";
  config.product_name = "Klavora";
  config.app_version = "0.0.0";
  config.executable = "/opt/Klavora Test/klavora";
  config.web_data_dir = home / "web";
  config.serve_page = [](std::string_view) {
    return ServedAsset{"<!doctype html><html><body>page</body></html>", "text/html"};
  };
  return config;
}

WindowOptions card(const std::string& label) {
  WindowOptions o;
  o.label = label;
  o.url = "card.html";
  o.width = 300;
  o.height = 200;
  o.position = Point{100, 80};
  o.focused = false;
  return o;
}

GtkWidget* toplevel_with_role(const std::string& role) {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    const char* r = gtk_window_get_role(GTK_WINDOW(l->data));
    if (r && role == r) found = GTK_WIDGET(l->data);
  }
  g_list_free(all);
  return found;
}

// Runs `call` on a thread of its own, as the program's threads call the shell; whether it returned
// within `deadline` (this thread does not turn the main loop meanwhile). A call that never returns is
// left behind on its thread.
bool returns_at_once(std::function<void()> call, std::chrono::milliseconds deadline = 30s) {
  auto done = std::make_shared<std::promise<void>>();
  auto returned = done->get_future();
  std::thread([call = std::move(call), done] {
    call();
    done->set_value();
  }).detach();
  return returned.wait_for(deadline) == std::future_status::ready;
}

class ShellLifetime : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::start_gtk()) << "no Xvfb or GTK";
    mark_main_thread();
  }
  testing::TempHome home_;  // the runtime folder of the single-instance guard and the pages' storage
};

// The window manager closes a window (its close button, Alt+F4): the registry lets go of the record as
// the window goes, and the "destroyed" event still carries the window's last frame.
TEST_F(ShellLifetime, AWindowClosedThroughTheWindowManagerReportsItsLastFrame) {
  std::vector<WindowEventInfo> events;
  Hooks hooks;
  hooks.window_event = [&](const WindowEventInfo& e) { events.push_back(e); };
  GtkShell shell(config_in(home_.home()), hooks);
  ASSERT_TRUE(shell.start());
  ASSERT_TRUE(shell.create_window(card("note")));
  std::optional<Rect> shown;
  ASSERT_TRUE(iterate_until([&] {
    for (const auto& e : events)
      if (e.event == WindowEvent::resized) shown = e.frame;
    return shown && shown->width == 300;
  })) << "the window never showed";

  GtkWidget* window = toplevel_with_role("note");
  ASSERT_NE(window, nullptr);
  gtk_window_close(GTK_WINDOW(window));  // a delete event, as the window manager sends it
  const auto destroyed = [&]() -> const WindowEventInfo* {
    for (const auto& e : events)
      if (e.event == WindowEvent::destroyed) return &e;
    return nullptr;
  };
  ASSERT_TRUE(iterate_until([&] { return destroyed() != nullptr; }));
  EXPECT_EQ(destroyed()->label, "note");
  EXPECT_EQ(destroyed()->frame, *shown);
  EXPECT_FALSE(shell.has_window("note"));
}

// Work the shell queued for the main thread (an event for the pages, the loop's end, the program's own
// work) is dropped when the shell goes: the loop turned after it runs none of it.
TEST_F(ShellLifetime, WorkQueuedByAShellThatHasGoneNeverRuns) {
  auto shell = std::make_unique<GtkShell>(config_in(home_.home()), Hooks{});
  ASSERT_TRUE(shell->start());
  ASSERT_TRUE(shell->create_window(card("note")));
  ASSERT_TRUE(iterate_until([&] { return shell->window_visible("note") == true; }));

  bool ran = false;
  shell->post([&ran] { ran = true; });
  ASSERT_TRUE(shell->emit("state", json::Json{{"fps", 60}}));
  ASSERT_TRUE(shell->emit_to_shown("recording-status", "state", json::Json::object()));
  ASSERT_TRUE(shell->emit_to("note", "hud", json::Json::object()));
  shell->set_tray_title("0:01");
  shell->exit(3);
  shell.reset();
  iterate_until([] { return !g_main_context_pending(nullptr); });
  EXPECT_FALSE(ran) << "work queued by the shell ran after the shell had gone";
}

// A thread waiting for the main thread's answer when the loop ends is let go at once, with the answer
// of a loop that has ended.
TEST_F(ShellLifetime, ACallerWaitingWhenTheLoopEndsIsLetGo) {
  Shell* shell = nullptr;
  std::atomic<int> answers{0};
  auto left = std::make_shared<std::promise<Rect>>();
  auto last_answer = left->get_future();
  Hooks hooks;
  hooks.setup = [&]() -> Result<void> {
    // Asks again and again, as a thread placing windows does, until an answer is empty.
    std::thread([shell, &answers, left] {
      for (;;) {
        const Rect area = shell->work_area();
        ++answers;
        if (area == Rect{}) {
          left->set_value(area);
          return;
        }
      }
    }).detach();
    // The loop ends while the caller keeps asking.
    g_timeout_add(
        10,
        [](gpointer data) -> gboolean {
          auto* s = static_cast<std::pair<Shell*, std::atomic<int>*>*>(data);
          if (*s->second < 20) return G_SOURCE_CONTINUE;
          s->first->exit(0);
          delete s;
          return G_SOURCE_REMOVE;
        },
        new std::pair<Shell*, std::atomic<int>*>(shell, &answers));
    return ok();
  };
  auto result = run_gtk_shell(config_in(home_.home()), hooks, [&](Shell& s) { shell = &s; });
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(last_answer.wait_for(30s), std::future_status::ready)
      << "the caller still waits for the main thread of a loop that has ended";
  EXPECT_EQ(last_answer.get(), Rect{});
}

// After run_gtk_shell has returned the program's threads may still call the shell: every call does
// nothing and returns at once, whether it carries work to the main thread or waits for its answer,
// from another thread or from the main thread itself.
TEST_F(ShellLifetime, AfterItsLoopHasEndedEveryCallReturnsAtOnce) {
  Shell* shell = nullptr;
  Hooks hooks;
  hooks.setup = [&]() -> Result<void> {
    if (auto r = shell->create_window(card("note")); !r) return r;
    shell->exit(7);
    return ok();
  };
  auto result = run_gtk_shell(config_in(home_.home()), hooks, [&](Shell& s) { shell = &s; });
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->exit_status, 7);
  ASSERT_NE(shell, nullptr);

  bool ran = false;
  const struct {
    const char* name;
    std::function<void(Shell&)> call;
  } calls[] = {
      {"create_window", [](Shell& s) { EXPECT_FALSE(s.create_window(card("other"))); }},
      {"show_window", [](Shell& s) { EXPECT_FALSE(s.show_window("note")); }},
      {"window_geometry", [](Shell& s) { EXPECT_FALSE(s.window_geometry("note")); }},
      {"monitors", [](Shell& s) { EXPECT_TRUE(s.monitors().empty()); }},
      {"work_area", [](Shell& s) { EXPECT_EQ(s.work_area(), Rect{}); }},
      {"emit", [](Shell& s) { EXPECT_TRUE(s.emit("state", json::Json::object())); }},
      {"emit_to", [](Shell& s) { EXPECT_FALSE(s.emit_to("note", "hud", json::Json::object())); }},
      {"post", [&ran](Shell& s) { s.post([&ran] { ran = true; }); }},
      {"exit", [](Shell& s) { s.exit(1); }},
      {"copy_text", [](Shell& s) { EXPECT_FALSE(s.copy_text("a link")); }},
      {"register_shortcut",
       [](Shell& s) {
         EXPECT_FALSE(s.register_shortcut(KeyCombo{kControl | kAlt, "KeyR"}));
       }},
      {"unregister_all_shortcuts", [](Shell& s) { s.unregister_all_shortcuts(); }},
      {"create_tray", [](Shell& s) { EXPECT_FALSE(s.create_tray(TrayOptions{})); }},
      {"set_tray_title", [](Shell& s) { s.set_tray_title("0:01"); }},
      {"tray_anchor", [](Shell& s) { EXPECT_FALSE(s.tray_anchor()); }},
      {"open_url", [](Shell& s) { EXPECT_FALSE(s.open_url("https://klavora.test/")); }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(returns_at_once([&] { c.call(*shell); })) << "from another thread it never returned";
    c.call(*shell);  // the main thread
  }
  iterate_until([] { return !g_main_context_pending(nullptr); });
  EXPECT_FALSE(ran) << "work posted after the loop had ended ran";
  EXPECT_EQ(toplevel_with_role("note"), nullptr) << "the shell's windows go when its loop has ended";
}

}  // namespace
}  // namespace klavora::shell
