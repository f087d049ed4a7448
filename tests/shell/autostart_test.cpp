// Start at login: the autostart entry in a temporary HOME, read back by GIO the way a session does.
#include "autostart.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "desktop_env.h"
#include "klavora/testing/temp_dir.h"

namespace klavora::shell {
namespace {

using klavora::testing::read_file;
using klavora::testing::write_file;

constexpr const char* kId = "com.orvendel.klavora";

class AutostartTest : public ::testing::Test {
 protected:
  std::filesystem::path entry() const { return home_.config_home() / "autostart" / (std::string(kId) + ".desktop"); }
  testing::TempHome home_;
};

TEST_F(AutostartTest, EnableWritesTheEntryAndDisableRemovesIt) {
  EXPECT_FALSE(autostart_enabled(kId));
  ASSERT_TRUE(enable_autostart({kId, "Klavora", "/opt/Klavora App/bin/klavora"}).has_value());
  ASSERT_TRUE(std::filesystem::exists(entry()));
  std::string body = read_file(entry());
  EXPECT_NE(body.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(body.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(body.find("\nName=Klavora\n"), std::string::npos);
  EXPECT_NE(body.find("\nExec=\"/opt/Klavora App/bin/klavora\"\n"), std::string::npos) << body;
  struct stat st {};
  ASSERT_EQ(stat(entry().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_TRUE(autostart_enabled(kId));

  // Enabling again replaces the entry (a moved program gets its new path).
  ASSERT_TRUE(enable_autostart({kId, "Klavora", "/usr/bin/klavora"}).has_value());
  EXPECT_NE(read_file(entry()).find("\nExec=\"/usr/bin/klavora\"\n"), std::string::npos);

  ASSERT_TRUE(disable_autostart(kId).has_value());
  EXPECT_FALSE(std::filesystem::exists(entry()));
  EXPECT_FALSE(autostart_enabled(kId));
  EXPECT_TRUE(disable_autostart(kId).has_value());  // nothing to remove is fine
}

TEST_F(AutostartTest, ExecQuotingTable) {
  struct Row {
    const char* path;
    const char* exec;
  };
  const Row rows[] = {
      {"/usr/bin/klavora", R"("/usr/bin/klavora")"},
      {"/a b/klavora", R"("/a b/klavora")"},
      {"/x/$HOME/k", R"("/x/\\$HOME/k")"},
      {"/x/\"q\"/k", R"("/x/\\"q\\"/k")"},
      {"/x/`id`/k", R"("/x/\\`id\\`/k")"},
      {"/x/back\\slash/k", R"("/x/back\\\\slash/k")"},
      {"/x/100%/k", R"("/x/100%%/k")"},
  };
  for (const auto& row : rows) EXPECT_EQ(desktop_exec_for(row.path), row.exec) << row.path;
}

// The entry starts exactly our program however odd its path: GIO parses Exec as a session would.
// (No "%" here: GIO looks for the program before it expands "%%", so it never finds such a path.)
TEST_F(AutostartTest, SessionStartsTheProgramFromAnOddPath) {
  std::filesystem::path folder = home_.home() / "we ird \"q\" $HOME `x` back\\slash";
  std::filesystem::path program = folder / "klavora";
  std::filesystem::path marker = home_.home() / "started";
  write_file(program, "#!/bin/sh\necho started > '" + marker.string() + "'\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  ASSERT_TRUE(enable_autostart({kId, "Klavora", program}).has_value());

  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry().c_str());
  ASSERT_NE(info, nullptr) << read_file(entry());
  GError* error = nullptr;
  ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error)) << (error ? error->message : "");
  g_object_unref(info);
  EXPECT_TRUE(testing::iterate_until([&] { return std::filesystem::exists(marker); }, 20000));
}

TEST_F(AutostartTest, HonoursXdgConfigHomeAndHiddenEntries) {
  std::filesystem::path other = home_.home() / "elsewhere";
  setenv("XDG_CONFIG_HOME", other.c_str(), 1);  // TempHome restores it
  ASSERT_TRUE(enable_autostart({kId, "Klavora", "/usr/bin/klavora"}).has_value());
  std::filesystem::path file = other / "autostart" / (std::string(kId) + ".desktop");
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_TRUE(autostart_enabled(kId));

  // An entry the desktop's own settings turned off counts as off.
  write_file(file, read_file(file) + "Hidden=true\n");
  EXPECT_FALSE(autostart_enabled(kId));

  unsetenv("XDG_CONFIG_HOME");
  auto fallback = autostart_file(kId);
  ASSERT_TRUE(fallback.has_value());
  EXPECT_EQ(*fallback, home_.home() / ".config/autostart" / (std::string(kId) + ".desktop"));
}

TEST_F(AutostartTest, RefusesARelativeProgramPath) {
  EXPECT_FALSE(enable_autostart({kId, "Klavora", "bin/klavora"}).has_value());
  EXPECT_FALSE(std::filesystem::exists(entry()));
}

}  // namespace
}  // namespace klavora::shell
