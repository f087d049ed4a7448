// The tray item on a real session bus, called the way a tray host calls it (gdbus).
#include "sni_tray.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "desktop_env.h"

namespace klavora::shell {
namespace {

using testing::iterate_until;
using testing::run_command;

TrayOptions options_with(std::vector<Point>* clicks, std::vector<std::string>* chosen) {
  TrayOptions o;
  o.id = "main";
  o.tooltip = "Klavora";
  o.icon_name = "media-record";
  o.menu = {{"record", "Record screen", true},
            {"record_area", "Record area", true},
            {"", "", true},
            {"quit", "Quit Klavora", true}};
  o.on_activate = [clicks](Point p) { clicks->push_back(p); };
  o.on_menu = [chosen](const std::string& id) { chosen->push_back(id); };
  return o;
}

class SniTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::start_session_bus()) << "no session bus";
    auto made = SniTray::create(options_with(&clicks_, &chosen_));
    ASSERT_TRUE(made.has_value()) << made.error();
    tray_ = std::move(*made);
  }

  testing::CommandResult call(const std::string& path, const std::string& method, std::vector<std::string> args) {
    std::vector<std::string> argv = {"gdbus",         "call", "--session", "--dest", tray_->bus_name(),
                                     "--object-path", path,   "--method",  method,   "--"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv);
  }

  std::string property(const std::string& name) {
    auto r = call("/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get", {"org.kde.StatusNotifierItem", name});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return r.out;
  }

  std::vector<Point> clicks_;
  std::vector<std::string> chosen_;
  std::unique_ptr<SniTray> tray_;
};

TEST_F(SniTrayTest, ExportedUnderItsNameWithoutAnyHost) {
  std::string prefix = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-";
  EXPECT_EQ(tray_->bus_name().rfind(prefix, 0), 0u) << tray_->bus_name();
  auto r = run_command(
      {"gdbus", "introspect", "--session", "--dest", tray_->bus_name(), "--object-path", "/StatusNotifierItem"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  for (const char* part : {"interface org.kde.StatusNotifierItem", "Activate(", "SecondaryActivate(", "ContextMenu(",
                           "XAyatanaLabel", "NewTitle", "XAyatanaNewLabel"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part << " missing in\n" << r.out;
  EXPECT_EQ(property("ItemIsMenu"), "(<false>,)\n");
  EXPECT_EQ(property("Menu"), "(<objectpath '/MenuBar'>,)\n");
  EXPECT_EQ(property("Id"), "(<'main'>,)\n");
  EXPECT_EQ(property("IconName"), "(<'media-record'>,)\n");
}

TEST_F(SniTrayTest, ActivateReachesTheHandlerAndSetsTheAnchor) {
  EXPECT_FALSE(tray_->anchor().has_value());
  auto r = call("/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", {"10", "20"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  ASSERT_TRUE(iterate_until([&] { return !clicks_.empty(); }));
  EXPECT_EQ(clicks_[0].x, 10);
  EXPECT_EQ(clicks_[0].y, 20);
  ASSERT_TRUE(tray_->anchor().has_value());
  EXPECT_EQ(tray_->anchor()->x, 10);
  EXPECT_EQ(tray_->anchor()->y, 20);

  // A right click moves the anchor but is no activation.
  r = call("/StatusNotifierItem", "org.kde.StatusNotifierItem.ContextMenu", {"300", "5"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(tray_->anchor()->x, 300);
  EXPECT_EQ(clicks_.size(), 1u);
}

TEST_F(SniTrayTest, TitleIsTheLabel) {
  tray_->set_title("REC 0:05");
  EXPECT_EQ(property("XAyatanaLabel"), "(<'REC 0:05'>,)\n");
  EXPECT_EQ(property("Title"), "(<'REC 0:05'>,)\n");
  tray_->set_title("\xe2\x97\x8f 12:34");  // "● 12:34"
  EXPECT_NE(property("XAyatanaLabel").find("12:34"), std::string::npos);
  tray_->set_title("");
  EXPECT_EQ(property("XAyatanaLabel"), "(<''>,)\n");
  EXPECT_EQ(property("Title"), "(<'Klavora'>,)\n");
}

TEST_F(SniTrayTest, LabelChangeIsSignalled) {
  // A host learns of a new label from the signal, without polling.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  // Every item on the bus sends this signal (other tests' trays count their clocks meanwhile): keep all
  // labels heard and look for ours among them.
  std::vector<std::string> seen;
  guint sub = g_dbus_connection_signal_subscribe(
      bus, nullptr, "org.kde.StatusNotifierItem", "XAyatanaNewLabel", "/StatusNotifierItem", nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer data) {
        const gchar* label = nullptr;
        const gchar* guide = nullptr;
        g_variant_get(params, "(&s&s)", &label, &guide);
        static_cast<std::vector<std::string>*>(data)->push_back(label);
      },
      &seen, nullptr);
  // The match rule reaches the bus asynchronously; one round trip makes sure it is in place before the
  // signal is sent (the bus handles a connection's messages in order).
  GVariant* id =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                                  nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  ASSERT_NE(id, nullptr);
  g_variant_unref(id);
  // On a loaded machine a signal has now and then not come back from the private bus at all; a host
  // hears the next change, so a few changes are allowed for one to be heard.
  bool heard = false;
  for (int attempt = 0; attempt < 4 && !heard; ++attempt) {
    const std::string label = "REC 1:0" + std::to_string(attempt);
    tray_->set_title(label);
    heard = iterate_until([&] { return std::find(seen.begin(), seen.end(), label) != seen.end(); }, 5000);
  }
  EXPECT_TRUE(heard) << seen.size() << " labels heard";
  g_dbus_connection_signal_unsubscribe(bus, sub);
  g_object_unref(bus);
}

TEST_F(SniTrayTest, MenuIsExportedAndClicksReachTheHandler) {
  // The menu goes on the bus a moment after the item: ask until it answers.
  testing::CommandResult layout;
  ASSERT_TRUE(iterate_until([&] {
    layout = call("/MenuBar", "com.canonical.dbusmenu.GetLayout", {"0", "-1", "[]"});
    return layout.exit_status == 0;
  })) << layout.err;
  EXPECT_NE(layout.out.find("Record screen"), std::string::npos) << layout.out;
  EXPECT_NE(layout.out.find("Quit Klavora"), std::string::npos) << layout.out;
  EXPECT_NE(layout.out.find("separator"), std::string::npos) << layout.out;

  // Items are numbered 1.. in menu order: 4 is "quit".
  auto r = call("/MenuBar", "com.canonical.dbusmenu.Event", {"4", "clicked", "<int32 0>", "0"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  ASSERT_TRUE(iterate_until([&] { return !chosen_.empty(); }));
  EXPECT_EQ(chosen_, std::vector<std::string>{"quit"});
}

// A fake StatusNotifierWatcher on its own connection, started after the item exists.
struct FakeWatcher {
  GDBusConnection* conn = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint object = 0;
  guint name = 0;
  std::vector<std::string> registered;

  bool start() {
    const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
    conn = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!conn) return false;
    g_dbus_connection_set_exit_on_close(conn, FALSE);
    node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
        "</interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer data) {
          const gchar* service = nullptr;
          g_variant_get(params, "(&s)", &service);
          static_cast<FakeWatcher*>(data)->registered.emplace_back(service);
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    object = g_dbus_connection_register_object(conn, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this,
                                               nullptr, nullptr);
    name = g_bus_own_name_on_connection(conn, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                        nullptr, nullptr, nullptr);
    return object != 0;
  }

  ~FakeWatcher() {
    if (name) g_bus_unown_name(name);
    if (object) g_dbus_connection_unregister_object(conn, object);
    if (node) g_dbus_node_info_unref(node);
    if (conn) {
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
  }
};

TEST_F(SniTrayTest, RegistersWithAWatcherThatAppearsLater) {
  FakeWatcher watcher;
  ASSERT_TRUE(watcher.start());
  // Items of other test processes on a shared bus register too; ours must be among them.
  EXPECT_TRUE(iterate_until([&] {
    return std::find(watcher.registered.begin(), watcher.registered.end(), tray_->bus_name()) !=
           watcher.registered.end();
  }));
}

TEST_F(SniTrayTest, SecondItemInOneProcessGetsItsOwnName) {
  std::vector<Point> clicks;
  std::vector<std::string> chosen;
  tray_.reset();  // the first item's object path is freed with it
  auto first = SniTray::create(options_with(&clicks, &chosen));
  ASSERT_TRUE(first.has_value()) << first.error();
  std::string name = (*first)->bus_name();
  first->reset();
  auto second = SniTray::create(options_with(&clicks, &chosen));
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_NE((*second)->bus_name(), name);
  tray_ = std::move(*second);
  auto r = call("/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", {"1", "2"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  ASSERT_TRUE(iterate_until([&] { return !clicks.empty(); }));
}

}  // namespace
}  // namespace klavora::shell

namespace klavora::shell {
namespace {

// Runs in a child process of NoSessionBusIsAnError (GDBus keeps the first bus it finds for the life of a
// process, so a missing bus is tried in a fresh one).
TEST(SniTrayWithoutBus, Child) {
  if (!getenv("KLAVORA_TRAY_CHILD")) GTEST_SKIP() << "runs only as the child of NoSessionBusIsAnError";
  auto made = SniTray::create(TrayOptions{});
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().rfind("no session bus: ", 0), 0u) << made.error();
}

TEST(SniTrayWithoutBus, NoSessionBusIsAnError) {
  std::string saved = getenv("DBUS_SESSION_BUS_ADDRESS") ? getenv("DBUS_SESSION_BUS_ADDRESS") : "";
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/klavora-no-bus", 1);
  setenv("KLAVORA_TRAY_CHILD", "1", 1);
  auto r = run_command({"/proc/self/exe", "--gtest_filter=SniTrayWithoutBus.Child"});
  unsetenv("KLAVORA_TRAY_CHILD");
  if (saved.empty()) unsetenv("DBUS_SESSION_BUS_ADDRESS");
  else setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace klavora::shell
