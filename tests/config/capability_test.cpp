/*
 * Checks which built-in commands a window may call, given its label and whether its page is local.
 * One test varies the window over a few commands, the other fixes the window and looks at the
 * command list itself.
 */
#include <gtest/gtest.h>

#include <set>

#include "klavora/config/capability.h"

using klavora::config::builtin_command_allowed;
using klavora::config::granted_builtin_commands;

TEST(Capability, GrantsTheSameCommandsToTheTenWindowsOnly) {
  struct Case {
    const char* label;
    bool local;
    bool allowed;
  };
  // After the ten granted labels come near misses: an added digit, a capital, a trailing space and
  // an empty label, so matching must be exact. The last row shows that a granted label is not
  // enough when the page is not local.
  const Case cases[] = {
      {"tray", true, true},       {"camera", true, true},   {"countdown", true, true}, {"hud", true, true},
      {"onboarding", true, true}, {"prefs", true, true},    {"select", true, true},    {"toolbar", true, true},
      {"annotate", true, true},   {"prompter", true, true}, {"frame", true, false},    {"hud1", true, false},
      {"Tray", true, false},      {"tray ", true, false},   {"", true, false},         {"tray", false, false},
  };
  for (const auto& c : cases) {
    for (auto cmd : {"plugin:event|listen", "plugin:window|close", "plugin:updater|check", "plugin:process|restart"}) {
      EXPECT_EQ(builtin_command_allowed(c.label, cmd, c.local), c.allowed) << c.label << " " << cmd;
    }
  }
}

TEST(Capability, Grants105DistinctBuiltInCommandsAndNothingElse) {
  auto granted = granted_builtin_commands();
  std::set<std::string_view> unique(granted.begin(), granted.end());
  EXPECT_EQ(granted.size(), 105u);
  // A set drops repeats, so equal sizes mean no command is listed twice.
  EXPECT_EQ(unique.size(), granted.size());
  // Setters that change a window's place, size or title are not granted.
  for (auto cmd : {"plugin:window|set_size", "plugin:window|set_position", "plugin:window|set_title",
                   "plugin:window|create", "plugin:shell|open", "get_state"}) {
    EXPECT_FALSE(builtin_command_allowed("tray", cmd, true)) << cmd;
  }
}
