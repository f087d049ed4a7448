// The application's global shortcuts on a real X server: settings -> register_shortcuts -> the GTK
// shell's key grabs -> xdotool -> handle_global_shortcut, plus start at login through the same shell.
// Everything runs on the test's main thread, which turns the GLib main loop while it waits.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <glib.h>

#include <memory>

#include "core/app.h"
#include "wiring/dispatch.h"
#include "wiring/settings_changes.h"
#include "windows/global_shortcuts.h"
#include "core_app_fixture.h"
#include "desktop_env.h"
#include "gtk_shell.h"
#include "klavora/base/json.h"
#include "main_thread.h"
#include "windows/hud.h"

namespace klavora::coretest {
namespace {

using testing::iterate_for;
using testing::iterate_until;
using testing::run_command;

constexpr const char* kIdentifier = "com.orvendel.klavora";

// The whole process runs in the harness's temporary HOME: GLib reads the XDG folders once, and the
// autostart entry is written under XDG_CONFIG_HOME.
class PrivateHome : public ::testing::Environment {
 public:
  void SetUp() override {
    (void)testing::harness_home();
    g_get_user_config_dir();
    g_get_user_data_dir();
    g_get_user_cache_dir();
  }
  static std::filesystem::path config_home() { return testing::harness_home().config_home(); }
};

[[maybe_unused]] ::testing::Environment* const g_private_home = ::testing::AddGlobalTestEnvironment(new PrivateHome);

// Another X client, holding keys behind the program's back.
class OtherClient {
 public:
  OtherClient() : dpy_(XOpenDisplay(nullptr)) {}
  ~OtherClient() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }
  // Grabs Control+Alt+<keysym> on the root window; true when the server allowed it.
  bool grab_ctrl_alt(KeySym keysym) {
    error_ = 0;
    auto* old = XSetErrorHandler(&OtherClient::on_error);
    XGrabKey(dpy_, XKeysymToKeycode(dpy_, keysym), ControlMask | Mod1Mask, DefaultRootWindow(dpy_), False,
             GrabModeAsync, GrabModeAsync);
    XSync(dpy_, False);
    XSetErrorHandler(old);
    return error_ == 0;
  }

 private:
  static int on_error(Display*, XErrorEvent* e) {
    error_ = e->error_code;
    return 0;
  }
  static inline int error_ = 0;
  Display* dpy_;
};

class ShortcutsX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::start_gtk()) << "no Xvfb or GTK";
    shell::mark_main_thread();
    logs.clear();

    // The real GTK shell, started before the App is made.
    Result<void> started = fail("not started");
    auto make_shell = [this, &started]() -> std::unique_ptr<shell::Shell> {
      shell::ShellConfig config;
      config.identifier = kIdentifier;
      config.product_name = "Klavora";
      config.app_version = "0.0.0";
      config.executable = "/opt/Klavora Test/klavora";
      config.web_data_dir = data_.path() / "web";
      shell::Hooks hooks;
      hooks.shortcut = [this](const shell::KeyCombo& combo, shell::KeyState key_state) {
        if (app_) app::handle_global_shortcut(*app_, combo, key_state);
      };
      auto gtk = std::make_unique<shell::GtkShell>(std::move(config), std::move(hooks));
      started = gtk->start();
      return gtk;
    };
    harness_ = std::make_unique<testing::AppHarness>(core_harness_options(make_shell));
    ASSERT_TRUE(started);
    shell_ = &harness_->shell_as<shell::GtkShell>();
    app_ = &harness_->app();
    state_ = &harness_->state();
    sent_ = std::make_unique<SentEvents>(*harness_);
  }

  void TearDown() override {
    // The notice of a failed start hides itself later, from another thread: the harness sends its
    // timer home before the App and the shell go.
    app_ = nullptr;
    harness_.reset();
    run_command({"xdotool", "keyup", "ctrl", "alt", "r", "s", "p"});
  }

  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    auto r = run_command(args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
  }

  // The actions of the "app_hotkey_used" events posted so far.
  std::vector<std::string> hotkeys() {
    std::vector<std::string> out;
    for (const auto& e : sent_->all())
      if (e.name == "app_hotkey_used") out.push_back(e.properties.value("action", ""));
    return out;
  }

  Json shortcut_status() {
    std::optional<Result<Json>> answer;
    app::dispatch_command(*app_, {"prefs", "app://localhost", "shortcut_status", Json::object()},
                          [&](Result<Json> r) { answer = std::move(r); });
    EXPECT_TRUE(answer.has_value()) << "a synchronous command answers at once";
    if (!answer || !*answer) return Json();
    return **answer;
  }

  void change_settings(const std::function<void(app::Settings&)>& edit) {
    app::Settings s = state_->settings.get();
    edit(s);
    auto r = app::set_settings(*app_, s);
    ASSERT_TRUE(r) << r.error();
  }

  testing::TempDir data_;
  LogRecorder& logs = LogRecorder::get();
  std::unique_ptr<testing::AppHarness> harness_;
  std::unique_ptr<SentEvents> sent_;
  shell::GtkShell* shell_ = nullptr;
  app::App* app_ = nullptr;
  app::AppState* state_ = nullptr;
};

TEST_F(ShortcutsX11, KeyStrokeReachesTheHandler) {
  app::apply_settings(*app_, state_->settings.get());
  xdotool({"key", "ctrl+alt+s"});
  ASSERT_TRUE(iterate_until([&] { return !hotkeys().empty(); })) << "the press never reached the handler";
  iterate_for(300);
  EXPECT_EQ(hotkeys(), std::vector<std::string>{"screenshot"}) << "one event for one stroke; the release is ignored";
  // The screenshot shortcut opens the full-screen selection overlay.
  EXPECT_EQ(logs.wait_for("select overlay opened").size(), 1u);
  EXPECT_TRUE(logs.find("select overlay failed").empty());
}

TEST_F(ShortcutsX11, HeldKeyFiresOnce) {
  EXPECT_TRUE(app::register_shortcuts(*app_).empty());
  xdotool({"keydown", "ctrl+alt+r"});
  ASSERT_TRUE(iterate_until([&] { return !hotkeys().empty(); }));
  iterate_for(1500);  // longer than the server's auto-repeat delay
  xdotool({"keyup", "r"});
  xdotool({"keyup", "ctrl+alt"});
  iterate_for(300);
  EXPECT_EQ(hotkeys(), std::vector<std::string>{"record"});
  // Idle: the toggle opens the recording overlay (its window is built on this, the main, thread).
  EXPECT_TRUE(iterate_until([&] { return !logs.find("select overlay opened").empty(); }));
  EXPECT_EQ(logs.find("select overlay opened").size(), 1u);
}

TEST_F(ShortcutsX11, EmptyPauseShortcutLeavesTheCombinationFree) {
  EXPECT_TRUE(app::register_shortcuts(*app_).empty());
  {
    OtherClient other;
    ASSERT_TRUE(other.ok());
    EXPECT_FALSE(other.grab_ctrl_alt(XK_p)) << "the program holds Control+Alt+P by default";
  }

  change_settings([](app::Settings& s) { s.shortcut_pause = ""; });
  OtherClient other;
  ASSERT_TRUE(other.ok());
  EXPECT_TRUE(other.grab_ctrl_alt(XK_p)) << "an empty pause setting must leave Control+Alt+P to others";

  xdotool({"key", "ctrl+alt+p"});
  xdotool({"key", "ctrl+alt+r"});
  ASSERT_TRUE(iterate_until([&] { return !hotkeys().empty(); }));
  iterate_for(300);
  EXPECT_EQ(hotkeys(), std::vector<std::string>{"record"});
}

TEST_F(ShortcutsX11, CombinationHeldByAnotherClientIsReported) {
  OtherClient other;
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(other.grab_ctrl_alt(XK_s));

  EXPECT_EQ(shortcut_status(), Json::array({"screenshot"}));
  auto warned = logs.find("global shortcut unavailable");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("shortcut"), "screenshot");

  // The others still work.
  xdotool({"key", "ctrl+alt+p"});
  ASSERT_TRUE(iterate_until([&] { return !hotkeys().empty(); }));
  EXPECT_EQ(hotkeys(), std::vector<std::string>{"pause"});
}

TEST_F(ShortcutsX11, NewShortcutFromThePreferencesIsGrabbedAndTheOldOneReleased) {
  EXPECT_TRUE(app::register_shortcuts(*app_).empty());
  change_settings([](app::Settings& s) { s.shortcut_record = "Control+Alt+K"; });
  {
    OtherClient other;
    ASSERT_TRUE(other.ok());
    EXPECT_FALSE(other.grab_ctrl_alt(XK_k)) << "the new combination is the program's now";
  }
  {
    OtherClient other;
    ASSERT_TRUE(other.ok());
    EXPECT_TRUE(other.grab_ctrl_alt(XK_r)) << "the old combination is given back";
  }
  EXPECT_EQ(app::load_settings(state_->settings_path).shortcut_record, "Control+Alt+K");
}

TEST_F(ShortcutsX11, ShortcutAnotherClientHoldsIsRefusedAndTheOldOneStays) {
  EXPECT_TRUE(app::register_shortcuts(*app_).empty());
  const app::Settings before = state_->settings.get();
  OtherClient holder;
  ASSERT_TRUE(holder.ok());
  ASSERT_TRUE(holder.grab_ctrl_alt(XK_j));

  app::Settings next = before;
  next.shortcut_record = "Control+Alt+J";
  next.fps = 60;  // nothing of the record is half-applied
  auto r = app::set_settings(*app_, next);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Another app already owns Control+Alt+J. Choose another combination.");
  EXPECT_EQ(state_->settings.get(), before);
  EXPECT_EQ(app::load_settings(state_->settings_path).shortcut_record, before.shortcut_record);
  {
    OtherClient other;
    ASSERT_TRUE(other.ok());
    EXPECT_FALSE(other.grab_ctrl_alt(XK_r)) << "the old recording shortcut is still in force";
  }
}

TEST_F(ShortcutsX11, StartAtLoginEntryFollowsTheSetting) {
  const auto entry = PrivateHome::config_home() / "autostart" / (std::string(kIdentifier) + ".desktop");
  ASSERT_FALSE(std::filesystem::exists(entry));

  change_settings([](app::Settings& s) { s.launch_at_login = true; });
  ASSERT_TRUE(std::filesystem::exists(entry));
  std::string text = testing::read_file(entry);
  EXPECT_NE(text.find("Exec=\"/opt/Klavora Test/klavora\"\n"), std::string::npos) << text;
  EXPECT_TRUE(shell_->autostart_enabled());

  change_settings([](app::Settings& s) { s.launch_at_login = false; });
  EXPECT_FALSE(std::filesystem::exists(entry));
}

}  // namespace
}  // namespace klavora::coretest
