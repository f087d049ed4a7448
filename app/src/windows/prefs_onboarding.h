#pragma once
// The two ordinary windows of the program: onboarding ("onboarding", shown on the first run and from the
// preferences) and the preferences ("prefs", four tabs). Each exists at most once: an opener raises an
// open window instead of building a second one.
#include <optional>
#include <string>
#include <string_view>

#include "core/command_args.h"

namespace klavora::app {

class App;

// The tab as it goes into the preferences address: ASCII letters, digits and "-._~" stay, every other
// byte becomes "%XX" (upper-case hexadecimal).
std::string urlencode(std::string_view text);

// Shows (or builds) the onboarding window. The shell's error text when it cannot be built.
Result<void> show_onboarding(App& app);
// Hides the popover, records "app_onboarding_opened" {"via": "preferences"} and shows onboarding.
Result<void> open_onboarding_now(App& app);
// Marks onboarding as done for good (settings.json written under the settings lock), records the
// permissions, closes the onboarding window and broadcasts the state.
void finish_onboarding(App& app);
// Hides the popover and opens the preferences on `tab` ("general" when none); an open window is raised
// and told the tab with the "prefs-tab" event.
Result<void> open_preferences_now(App& app, const std::optional<std::string>& tab);
// The tray's "Check for updates…": preferences on "general", and "check-updates" to their page, which
// gets it once it listens (a page that loads slowly is not passed by).
void check_updates_from_tray(App& app);

// Command bodies.
Result<Json> open_onboarding_command(App& app, const Args& args);
Result<Json> finish_onboarding_command(App& app, const Args& args);
Result<Json> open_preferences_command(App& app, const Args& args);

}  // namespace klavora::app
