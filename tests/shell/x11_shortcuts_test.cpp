// Global shortcuts against a real X server (Xvfb), driven with xdotool.
#include "x11_shortcuts.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "desktop_env.h"

namespace klavora::shell {
namespace {

using testing::iterate_for;
using testing::iterate_until;
using testing::run_command;

// Exercises global key grabs end to end: a test registers a combination with X11Shortcuts, then
// sends keys through xdotool or tries the same grab from a second X connection, which the server
// refuses while the first client holds it. The callback given to create appends to events_, so a
// test has to run the loop with iterate_until or iterate_for before it looks there. TearDown drops
// the grabs and lifts the keys, since the X server outlives each test.
struct Event {
  KeyCombo combo;
  KeyState state;
};

// A text that doesn't parse fails the test but doesn't stop it: the caller carries on with a
// default KeyCombo.
KeyCombo combo(const char* text) {
  auto parsed = parse_key_combo(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(KeyCombo{});
}

// Another X client, for grabbing keys behind the shell's back.
class OtherClient {
 public:
  OtherClient() : dpy_(XOpenDisplay(nullptr)) {}
  ~OtherClient() {
    // Closing the connection makes the server drop this client's grabs, so a block around an
    // OtherClient limits how long it holds a key.
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }
  // Grabs keysym + mask on the root window; true when the server allowed it.
  bool grab(KeySym keysym, unsigned mask) {
    error_ = 0;
    auto* old = XSetErrorHandler(&OtherClient::on_error);
    XGrabKey(dpy_, XKeysymToKeycode(dpy_, keysym), mask, DefaultRootWindow(dpy_), False, GrabModeAsync, GrabModeAsync);
    // XGrabKey only queues the request, and a refusal comes back later as an error event. The
    // round trip makes on_error run before the old handler returns and error_ is read; without it
    // a refused grab would look allowed.
    XSync(dpy_, False);
    XSetErrorHandler(old);
    return error_ == 0;
  }

 private:
  static int on_error(Display*, XErrorEvent* e) {
    error_ = e->error_code;
    return 0;
  }
  // Static because Xlib's error handler is a plain function for the whole process, with no pointer
  // to an instance.
  static inline int error_ = 0;
  Display* dpy_;
};

class X11ShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::start_gtk()) << "no Xvfb or GTK";
    auto made = X11Shortcuts::create([this](const KeyCombo& c, KeyState s) { events_.push_back({c, s}); });
    ASSERT_TRUE(made.has_value()) << made.error();
    shortcuts_ = std::move(*made);
  }

  void TearDown() override {
    // The callback writes to events_, which is declared after shortcuts_ and so destroyed before
    // it. Resetting here ends the grabs while the vector still exists.
    shortcuts_.reset();
    // Leave no key down for the next test.
    run_command({"xdotool", "keyup", "ctrl", "alt", "shift", "super", "s", "4", "F5"});
  }

  // A failed ASSERT returns from this helper only; the calling test goes on.
  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    auto r = run_command(args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
  }

  std::unique_ptr<X11Shortcuts> shortcuts_;
  std::vector<Event> events_;
};

TEST_F(X11ShortcutsTest, KeyStrokeGivesOnePressThenOneRelease) {
  KeyCombo wanted = combo("Control+Alt+S");
  ASSERT_TRUE(shortcuts_->grab(wanted).has_value());
  EXPECT_TRUE(shortcuts_->grabbed(wanted));
  xdotool({"key", "ctrl+alt+s"});
  ASSERT_TRUE(iterate_until([&] { return events_.size() >= 2; }));
  // Keeps listening after the second event, so that a surplus one would break the exact count
  // below.
  iterate_for(200);
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0].combo, wanted);
  EXPECT_EQ(events_[0].state, KeyState::pressed);
  EXPECT_EQ(events_[1].combo, wanted);
  EXPECT_EQ(events_[1].state, KeyState::released);
}

TEST_F(X11ShortcutsTest, HeldKeyGivesOnePress) {
  KeyCombo wanted = combo("Control+Alt+S");
  ASSERT_TRUE(shortcuts_->grab(wanted).has_value());
  xdotool({"keydown", "ctrl+alt+s"});
  ASSERT_TRUE(iterate_until([&] { return !events_.empty(); }));
  iterate_for(1500);  // longer than the server's auto-repeat delay
  xdotool({"keyup", "s"});
  xdotool({"keyup", "ctrl+alt"});
  ASSERT_TRUE(iterate_until([&] { return events_.size() >= 2; }));
  iterate_for(200);
  // Repeats generated while S was down would push the count above two if they were passed on.
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0].state, KeyState::pressed);
  EXPECT_EQ(events_[1].state, KeyState::released);
}

TEST_F(X11ShortcutsTest, ReleaseArrivesWhenModifiersGoFirst) {
  KeyCombo wanted = combo("Control+Alt+S");
  ASSERT_TRUE(shortcuts_->grab(wanted).has_value());
  xdotool({"keydown", "ctrl+alt+s"});
  ASSERT_TRUE(iterate_until([&] { return !events_.empty(); }));
  // With the modifiers up first, the release of S no longer carries Control and Alt, yet it must
  // still be reported for the full combination.
  xdotool({"keyup", "ctrl+alt"});
  xdotool({"keyup", "s"});
  ASSERT_TRUE(iterate_until([&] { return events_.size() >= 2; }));
  EXPECT_EQ(events_[1].combo, wanted);
  EXPECT_EQ(events_[1].state, KeyState::released);
}

// A grab matches the exact modifier state, and Caps Lock adds LockMask to it, so a grab of plain
// Control+Alt+S alone would miss this stroke.
TEST_F(X11ShortcutsTest, LockKeysDoNotHideTheShortcut) {
  KeyCombo wanted = combo("Control+Alt+S");
  ASSERT_TRUE(shortcuts_->grab(wanted).has_value());
  xdotool({"key", "Caps_Lock"});
  xdotool({"key", "ctrl+alt+s"});
  bool got = iterate_until([&] { return events_.size() >= 2; });
  // Caps Lock is a toggle on the shared server: it is switched back before the assertion, which
  // could leave the test early.
  xdotool({"key", "Caps_Lock"});
  ASSERT_TRUE(got);
  EXPECT_EQ(events_[0].combo, wanted);
}

TEST_F(X11ShortcutsTest, ModifierAndKeyTable) {
  struct Row {
    const char* setting;
    const char* keys;
  };
  const Row rows[] = {
      {"Ctrl+Shift+4", "ctrl+shift+4"},
      {"Super+Shift+F5", "super+shift+F5"},
      {"Control+Alt+Shift+ArrowUp", "ctrl+alt+shift+Up"},
      {"Escape", "Escape"},
      {"Control+Alt+Minus", "ctrl+alt+minus"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.setting);
    events_.clear();
    KeyCombo wanted = combo(row.setting);
    auto grabbed = shortcuts_->grab(wanted);
    ASSERT_TRUE(grabbed.has_value()) << grabbed.error();
    xdotool({"key", row.keys});
    // Waiting for the release as well keeps it from landing in the next row's events_ after the
    // clear.
    ASSERT_TRUE(iterate_until([&] { return events_.size() >= 2; }));
    EXPECT_EQ(events_[0].combo, wanted);
    EXPECT_EQ(events_[0].state, KeyState::pressed);
    ASSERT_TRUE(shortcuts_->ungrab(wanted).has_value());
  }
}

TEST_F(X11ShortcutsTest, CombinationHeldElsewhereIsRefusedAndNothingStaysGrabbed) {
  OtherClient other;
  ASSERT_TRUE(other.ok());
  // The other client holds only the Caps Lock variant, so the shell gets the plain one first and must
  // give it back.
  ASSERT_TRUE(other.grab(XK_s, ControlMask | Mod1Mask | LockMask));
  KeyCombo wanted = combo("Control+Alt+S");
  auto refused = shortcuts_->grab(wanted);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "shortcut already in use by another application");
  EXPECT_FALSE(shortcuts_->grabbed(wanted));

  OtherClient third;
  ASSERT_TRUE(third.ok());
  // The first client holds just the Caps Lock variant, which doesn't conflict with the plain mask,
  // so a refusal here would point to the shell.
  EXPECT_TRUE(third.grab(XK_s, ControlMask | Mod1Mask)) << "the refused grab left a variant behind";
}

TEST_F(X11ShortcutsTest, UngrabGivesTheCombinationBack) {
  KeyCombo wanted = combo("Control+Alt+S");
  ASSERT_TRUE(shortcuts_->grab(wanted).has_value());
  {
    OtherClient other;
    EXPECT_FALSE(other.grab(XK_s, ControlMask | Mod1Mask));
  }
  ASSERT_TRUE(shortcuts_->ungrab(wanted).has_value());
  // A second ungrab of the same combination reports an error.
  EXPECT_FALSE(shortcuts_->ungrab(wanted).has_value());
  {
    OtherClient other;
    EXPECT_TRUE(other.grab(XK_s, ControlMask | Mod1Mask));
  }
  xdotool({"key", "ctrl+alt+s"});
  iterate_for(300);
  EXPECT_TRUE(events_.empty());

  ASSERT_TRUE(shortcuts_->grab(combo("Control+Alt+R")).has_value());
  ASSERT_TRUE(shortcuts_->grab(combo("Control+Alt+P")).has_value());
  shortcuts_->ungrab_all();
  OtherClient other;
  // R is tried with Caps Lock and P without, so both kinds of variant are checked after
  // ungrab_all.
  EXPECT_TRUE(other.grab(XK_r, ControlMask | Mod1Mask | LockMask));
  EXPECT_TRUE(other.grab(XK_p, ControlMask | Mod1Mask));
}

TEST_F(X11ShortcutsTest, DestroyingTheFacilityUngrabsEverything) {
  ASSERT_TRUE(shortcuts_->grab(combo("Control+Alt+R")).has_value());
  shortcuts_.reset();
  // Requests on separate X connections have no fixed order, so the loop runs briefly before the
  // other client asks.
  iterate_for(50);
  OtherClient other;
  EXPECT_TRUE(other.grab(XK_r, ControlMask | Mod1Mask));
}

}  // namespace
}  // namespace klavora::shell
