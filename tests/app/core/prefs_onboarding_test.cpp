// The onboarding and preferences windows against the recording FakeShell: one window each, raised when
// asked again, the tab in the address and in "prefs-tab", and onboarding ended for good.
#include <gtest/gtest.h>

#include "wiring/dispatch.h"
#include "core/settings.h"
#include "core_app_fixture.h"
#include "windows/prefs_onboarding.h"

namespace klavora::coretest {
namespace {

class PrefsOnboardingTest : public CoreFixture {
 protected:
  // Copies the matching events in the order they were emitted, holding the shell's lock while it
  // reads the list, so the caller can use the result without the lock.
  std::vector<shell::FakeShell::Emitted> emitted(const std::string& event) {
    std::vector<shell::FakeShell::Emitted> out;
    auto held = shell.lock();
    for (const auto& e : shell.emitted)
      if (e.event == event) out.push_back(e);
    return out;
  }
  // Posts a marker event first and looks only at what came before it, so a count of events is
  // complete without a fixed wait.
  std::vector<SentEvent> named(const std::string& name) {
    std::vector<SentEvent> out;
    for (const auto& e : events_until_marker())
      if (e.name == name) out.push_back(e);
    return out;
  }
};

// Works on bytes, not characters: é is two bytes in UTF-8 and becomes %C3%A9. A blank becomes %20,
// not "+".
TEST(UrlEncode, KeepsUnreservedAndEncodesEveryOtherByte) {
  EXPECT_EQ(app::urlencode("account"), "account");
  EXPECT_EQ(app::urlencode("a-b.c_d~9Z"), "a-b.c_d~9Z");
  EXPECT_EQ(app::urlencode("a b&c"), "a%20b%26c");
  EXPECT_EQ(app::urlencode("é/#"), "%C3%A9%2F%23");
}

TEST_F(PrefsOnboardingTest, PreferencesOpenOnGeneralAndAreRaisedOnTheAskedTab) {
  shell::WindowOptions tray;
  tray.label = "tray";
  tray.visible = true;
  ASSERT_TRUE(shell.create_window(tray));
  ASSERT_TRUE(app::open_preferences_now(app, std::nullopt));
  // Checked first because the [] on the next line would add an empty entry for a missing window.
  ASSERT_TRUE(shell.windows.count("prefs"));
  const auto& o = shell.windows["prefs"].options;
  EXPECT_EQ(o.url, "index.html#prefs&tab=general");
  EXPECT_EQ(o.title, "Klavora Settings");
  EXPECT_EQ(std::pair(o.width, o.height), std::pair(600, 560));
  EXPECT_FALSE(o.resizable);
  EXPECT_TRUE(o.decorations);
  EXPECT_FALSE(shell.windows["tray"].visible) << "the popover hides first";
  // A new window learns its tab from the address, so no event is due. Only a window that already
  // exists is told by "prefs-tab".
  EXPECT_TRUE(emitted("prefs-tab").empty());

  // Hides the window behind the application's back, so the second call has to show it again and
  // not just send the tab.
  shell.windows["prefs"].visible = false;
  ASSERT_TRUE(app::open_preferences_now(app, std::string("account")));
  EXPECT_EQ(std::count(shell.created.begin(), shell.created.end(), "prefs"), 1) << "one window";
  EXPECT_TRUE(shell.windows["prefs"].visible);
  auto tabs = emitted("prefs-tab");
  ASSERT_EQ(tabs.size(), 1u);
  EXPECT_EQ(tabs[0].payload, Json("account"));

  // Raising the window counts as opening it, so there are two events for the one window.
  auto opened = named("app_preferences_opened");
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].properties.value("tab", ""), "general");
  EXPECT_EQ(opened[1].properties.value("tab", ""), "account");
}

// A raw "&" would start another key in the address and cut the tab to "my", so it has to arrive as
// %26.
TEST_F(PrefsOnboardingTest, TabWithBlankAndAmpersandIsEncodedInTheAddress) {
  ASSERT_TRUE(app::open_preferences_now(app, std::string("my tab&x")));
  EXPECT_EQ(shell.windows["prefs"].options.url, "index.html#prefs&tab=my%20tab%26x");
}

TEST_F(PrefsOnboardingTest, AWindowThatCannotBeBuiltIsTheCommandsError) {
  shell.refuse_windows.insert("prefs");
  shell.refuse_windows.insert("onboarding");
  // The empty arguments leave out the tab, which is allowed, so the error can only come from the
  // refused window. The shell's own text is passed on unchanged.
  auto r = app::open_preferences_command(app, app::Args(Json::object()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "window refused");
  auto o = app::open_onboarding_command(app, app::Args(Json::object()));
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error(), "window refused");
}

// Opens twice: the window is created once, but an analytics event goes out for each call.
TEST_F(PrefsOnboardingTest, OnboardingOpensOnceAndIsCountedEachTime) {
  ASSERT_TRUE(app::open_onboarding_now(app));
  ASSERT_TRUE(app::open_onboarding_now(app));
  EXPECT_EQ(std::count(shell.created.begin(), shell.created.end(), "onboarding"), 1);
  const auto& o = shell.windows["onboarding"].options;
  EXPECT_EQ(o.url, "index.html#onboarding");
  EXPECT_EQ(o.title, "Welcome to Klavora");
  EXPECT_EQ(std::pair(o.width, o.height), std::pair(520, 460));
  auto opened = named("app_onboarding_opened");
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1].properties.value("via", ""), "preferences");
}

TEST_F(PrefsOnboardingTest, FinishingSavesTheFlagClosesTheWindowAndBroadcasts) {
  ASSERT_TRUE(app::show_onboarding(app));
  ASSERT_FALSE(state->settings.get().onboarded);
  auto r = app::finish_onboarding_command(app, app::Args(Json::object()));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_null());
  // The flag is checked twice, in memory here and then by reading settings.json afresh, because a
  // value that was set but not saved would be lost at the next start.
  EXPECT_TRUE(state->settings.get().onboarded);
  EXPECT_TRUE(app::load_settings(settings_path()).onboarded) << "settings.json holds the flag";
  EXPECT_FALSE(shell.has_window("onboarding"));
  EXPECT_FALSE(emitted("state").empty());
  auto finished = named("app_onboarding_finished");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].properties.value("screen", false), true);
  // For the microphone and the camera only the presence of the property is checked, not its value.
  EXPECT_TRUE(finished[0].properties.contains("mic"));
  EXPECT_TRUE(finished[0].properties.contains("camera"));

  // Finishing again with the window already gone still answers null and keeps the flag.
  ASSERT_TRUE(app::finish_onboarding_command(app, app::Args(Json::object())));
  EXPECT_TRUE(app::load_settings(settings_path()).onboarded);
}

// The event goes to the preferences' page alone, at once: the shell holds it for a page that does not
// listen yet (a real page under load: tests/app/windows/check_updates_page_test.cpp).
TEST_F(PrefsOnboardingTest, CheckForUpdatesFromTheTrayOpensGeneralThenAsksTheViewToCheck) {
  app::check_updates_from_tray(app);
  ASSERT_TRUE(shell.windows.count("prefs"));
  EXPECT_EQ(shell.windows["prefs"].options.url, "index.html#prefs&tab=general");
  auto checks = emitted("check-updates");
  ASSERT_EQ(checks.size(), 1u);
  // The event is addressed to the one window, unlike a broadcast, and carries no data.
  EXPECT_EQ(checks[0].target, "prefs");
  EXPECT_TRUE(checks[0].payload.is_null());
}

TEST_F(PrefsOnboardingTest, CheckForUpdatesSendsNothingWhenTheWindowCouldNotBeBuilt) {
  shell.refuse_windows.insert("prefs");
  app::check_updates_from_tray(app);
  // Waiting for the log entry first shows that the attempt to open has failed by the time the list
  // of events is found empty.
  EXPECT_EQ(logs.wait_for("preferences did not open").size(), 1u);
  EXPECT_TRUE(emitted("check-updates").empty());
}

}  // namespace
}  // namespace klavora::coretest
