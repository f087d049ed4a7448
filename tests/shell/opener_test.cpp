// The opener against a recording "default application": a desktop entry in a temporary HOME that
// writes each argument it gets on a line of its own. GLib reads the XDG folders once per process, so
// this binary sets up its HOME in main before anything else runs, and its own session bus.
#include "opener.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "desktop_env.h"
#include "gl_renderer.h"
#include "klavora/testing/temp_dir.h"

namespace klavora::shell {
namespace {

using klavora::testing::iterate_until;
using klavora::testing::read_file;
using klavora::testing::write_file;

// Borrowed from the unique_ptr in main, which sets it before the tests run and frees the home
// after them.
klavora::testing::TempHome* g_home = nullptr;

// The script appends one line per argument here; no lines means that nothing was opened.
std::filesystem::path calls_file() { return g_home->home() / "calls"; }

// Needs `g_home` to be set. The script, the desktop entry naming it and the defaults list naming
// the entry together make it the handler for https, mailto, folders and plain text.
void install_recording_handler() {
  std::filesystem::path script = g_home->home() / "bin/record-open";
  // ${GDK_GL-unset} prints "unset" only if the variable is absent; a set but empty one prints an
  // empty line. This file is written before the arguments are, so once a call is seen the
  // environment record is complete.
  write_file(script, "#!/bin/sh\nprintf '%s\\n' \"${GDK_GL-unset}\" > '" + (g_home->home() / "gdk_gl").string() +
                         "'\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + calls_file().string() + "'; done\n");
  // The desktop entry runs the script directly, so it needs the execute bit.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  write_file(g_home->data_home() / "applications/klavora-test-open.desktop",
             "[Desktop Entry]\nType=Application\nName=Recorder\nExec=\"" + script.string() +
                 "\" %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;inode/directory;text/plain;\n"
                 "NoDisplay=true\n");
  write_file(g_home->config_home() / "mimeapps.list",
             "[Default Applications]\nx-scheme-handler/https=klavora-test-open.desktop\n"
             "x-scheme-handler/mailto=klavora-test-open.desktop\ninode/directory=klavora-test-open.desktop\n"
             "text/plain=klavora-test-open.desktop\n");
}

// One entry per line, so an argument holding a newline would count as two.
std::vector<std::string> calls() {
  std::vector<std::string> lines;
  std::istringstream in(read_file(calls_file()));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Gives the escaped form, such as "shot%201.png" for "shot 1.png". The string from GLib is copied
// before it is freed.
std::string uri_of(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  std::string out = uri;
  g_free(uri);
  g_object_unref(file);
  return out;
}

class OpenerTest : public ::testing::Test {
 protected:
  // Lines left by an earlier test would satisfy wait_for_calls at once.
  void SetUp() override { std::filesystem::remove(calls_file()); }
  // The handler is a separate process that may write after open_url has returned, hence the wait.
  // It returns at `n` or more lines, so an exact count needs its own check.
  bool wait_for_calls(size_t n) {
    return iterate_until([&] { return calls().size() >= n; });
  }
};

TEST_F(OpenerTest, UrlReachesTheHandlerAsOneArgument) {
  // If a shell expanded this, `touch` would leave a file named "pwned"; the checks below look for
  // it in the working directory and in the home.
  const std::string url = "https://klavora.example/s/a b?x=1&y=$(touch pwned);z='q'`id`";
  ASSERT_TRUE(open_url(url).has_value());
  ASSERT_TRUE(wait_for_calls(1));
  // A split at the space would give two lines.
  ASSERT_EQ(calls().size(), 1u);
  // GIO may escape the space, but hands the address over whole and unexpanded.
  std::string got = calls()[0];
  EXPECT_NE(got.find("$(touch pwned)"), std::string::npos) << got;
  EXPECT_NE(got.find("`id`"), std::string::npos) << got;
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  EXPECT_FALSE(std::filesystem::exists(g_home->home() / "pwned"));
}

// Where the pages are drawn without GL the program sets variables for itself; the programs it opens for
// the user get the environment without them.
TEST_F(OpenerTest, TheOpenedProgramGetsTheUsersEnvironment) {
  unsetenv("GDK_GL");
  keep_gl_out_of_process(true);
  // Without this check the test could pass merely because the variable was never set here.
  ASSERT_STREQ(getenv("GDK_GL"), "disable");
  ASSERT_TRUE(open_url("https://klavora.example/s/1").has_value());
  ASSERT_TRUE(wait_for_calls(1));
  EXPECT_EQ(read_file(g_home->home() / "gdk_gl"), "unset\n");
}

TEST_F(OpenerTest, UrlWithoutHandlerIsAnError) {
  auto r = open_url("klavora-nothing-handles-this://x");
  ASSERT_FALSE(r.has_value());
  // rfind at position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(r.error().rfind("could not open: ", 0), 0u) << r.error();
  EXPECT_FALSE(open_url("").has_value());
}

TEST_F(OpenerTest, PathOpensWithItsDefaultApplication) {
  // The space in the name shows that the path arrives as one argument.
  std::filesystem::path file = g_home->home() / "Videos/Klavora/take one.txt";
  write_file(file, "hello\n");
  ASSERT_TRUE(open_path(file).has_value());
  ASSERT_TRUE(wait_for_calls(1));
  // GIO hands local files to the application as paths.
  EXPECT_EQ(calls()[0], file.string());

  // Otherwise the line recorded for the file would end the second wait before the folder is
  // opened.
  std::filesystem::remove(calls_file());
  ASSERT_TRUE(open_path(file.parent_path()).has_value());
  ASSERT_TRUE(wait_for_calls(1));
  EXPECT_EQ(calls()[0], file.parent_path().string());
}

TEST_F(OpenerTest, RevealOfAMissingFileIsAnError) {
  auto r = reveal_path(g_home->home() / "gone.mp4");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().rfind("not found", 0), 0u);
}

// A file manager on the bus gets the file's URI.
TEST_F(OpenerTest, RevealAsksTheFileManagerToShowTheFile) {
  ASSERT_TRUE(klavora::testing::start_session_bus());
  // A connection of its own, so that closing it at the end gives up the file manager name before
  // the next test. The message bus flag makes it register with the bus, which RequestName depends
  // on.
  GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
      getenv("DBUS_SESSION_BUS_ADDRESS"),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(conn, nullptr);
  g_dbus_connection_set_exit_on_close(conn, FALSE);
  // The argument types, a string array and a string, must match the "(as&s)" that the handler
  // unpacks.
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
      "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
      "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>",
      nullptr);
  std::vector<std::string> shown;
  // A lambda used as a C callback cannot capture, so `shown` comes in through the user data
  // pointer.
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
         GDBusMethodInvocation* invocation, gpointer data) {
        GVariantIter* iter = nullptr;
        const gchar* startup = nullptr;
        // The iterator is newly allocated and must be freed; the "&s" strings point into `params`,
        // so each URI is copied into the vector.
        g_variant_get(params, "(as&s)", &iter, &startup);
        const gchar* uri = nullptr;
        while (g_variant_iter_next(iter, "&s", &uri)) static_cast<std::vector<std::string>*>(data)->emplace_back(uri);
        g_variant_iter_free(iter);
        g_dbus_method_invocation_return_value(invocation, nullptr);
      },
      nullptr,
      nullptr,
      {}};
  // Registered before the name is requested, so a call sent to the name finds the object in place.
  guint object = g_dbus_connection_register_object(conn, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                                   &shown, nullptr, nullptr);
  GVariant* owned =
      g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  ASSERT_NE(owned, nullptr);
  g_variant_unref(owned);

  std::filesystem::path file = g_home->home() / "Pictures/Klavora/shot 1.png";
  write_file(file, "png");
  ASSERT_TRUE(reveal_path(file).has_value());
  EXPECT_TRUE(iterate_until([&] { return !shown.empty(); }));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], uri_of(file));
  // The condition never holds, so this waits out its limit and gives a wrongly started handler
  // time to record a call.
  iterate_until([] { return false; }, 200);
  EXPECT_TRUE(calls().empty()) << "the folder was opened as well";

  // Unregistered while `shown` still exists, since the handler writes to it.
  g_dbus_connection_unregister_object(conn, object);
  g_dbus_connection_close_sync(conn, nullptr, nullptr);
  g_object_unref(conn);
  g_dbus_node_info_unref(node);
}

// Without a file manager service the folder holding the file opens.
TEST_F(OpenerTest, RevealWithoutAFileManagerOpensTheFolder) {
  ASSERT_TRUE(klavora::testing::start_session_bus());
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  // A file manager need not be running to answer: the bus can start an activatable one on request,
  // so that list is checked.
  GVariant* names = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                                G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  std::string printed;
  if (names) {
    gchar* text = g_variant_print(names, FALSE);
    printed = text;
    g_free(text);
    g_variant_unref(names);
  }
  g_object_unref(bus);
  // The quotes in the printed list make this match the whole name, not part of a longer one.
  if (printed.find("'org.freedesktop.FileManager1'") != std::string::npos)
    GTEST_SKIP() << "a file manager can be started on this bus";

  std::filesystem::path file = g_home->home() / "Videos/Klavora/rec.mp4";
  write_file(file, "mp4");
  ASSERT_TRUE(reveal_path(file).has_value());
  ASSERT_TRUE(wait_for_calls(1));
  // The handler gets the folder, not the file.
  EXPECT_EQ(calls()[0], file.parent_path().string());
}

}  // namespace
}  // namespace klavora::shell

int main(int argc, char** argv) {
  // A bus of this process's own: the file manager name one test owns must not reach another test
  // process that shares a session bus.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  klavora::testing::start_session_bus();
  // Comes before the handler is installed, which writes into this home, and before any test makes
  // GLib read the XDG folders.
  auto home = std::make_unique<klavora::testing::TempHome>();
  klavora::shell::g_home = home.get();
  klavora::shell::install_recording_handler();
  ::testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  // The home goes only after the last test; the status is kept to be returned after that.
  home.reset();
  return status;
}
