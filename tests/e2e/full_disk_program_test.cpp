// The real program with a data folder that fills up while it runs (a small tmpfs, in a mount namespace
// of this test's own): a screenshot and its upload are not announced as saved, the user is told that
// the library cannot be saved, and once there is room again and the program has quit and started
// again, the screenshot and its link are in the library and the capture is not sent a second time.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "klavora/base/json.h"
#include "klavora/testing/fake_service.h"
#include "klavora/testing/fake_uploads.h"
#include "klavora/testing/small_disk.h"
#include "klavora/testing/temp_dir.h"
#include "klavora/testing/xvfb.h"
#include "program_runner.h"

using namespace klavora::testing;
using namespace std::chrono_literals;

namespace {

// Before main: a process joins a mount namespace of its own only while it runs one thread.
[[maybe_unused]] const bool kOwnMounts = own_mount_namespace();

// The tray menu's items by label, with the ids its D-Bus menu gives them.
std::map<std::string, int> tray_menu(const std::string& tray) {
  const std::string layout =
      run_command("gdbus call --session --dest " + tray +
                  " --object-path /MenuBar --method com.canonical.dbusmenu.GetLayout -- 0 -1 '@as []'")
          .out;
  std::map<std::string, int> items;
  static const std::regex item(R"(\((\d+), \{[^}]*'label': <'([^']*)'>)");
  for (auto it = std::sregex_iterator(layout.begin(), layout.end(), item); it != std::sregex_iterator(); ++it)
    items[(*it)[2].str()] = std::stoi((*it)[1].str());
  return items;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// The captures in captures.json, or an empty list when there is none (or it does not read).
klavora::json::Json library_of(const std::filesystem::path& data) {
  auto parsed = klavora::json::parse_strict(read_file(data / "captures.json"));
  return parsed && parsed->is_array() ? *parsed : klavora::json::Json::array();
}

bool holds(const klavora::json::Json& library, const std::string& path, const std::string& link) {
  for (const auto& item : library)
    if (item["path"] == path && item["share_url"] == link) return true;
  return false;
}

}  // namespace

TEST(FullDataFolder, AScreenshotAndItsLinkReachTheLibraryOnceThereIsRoomAndSurviveARestart) {
  XvfbServer xvfb("1280x800x24");
  ASSERT_TRUE(xvfb.ok());
  xvfb.export_display();
  TempHome home;
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("NO_COLOR", "1", 1);
  const auto data = home.data_home() / "com.orvendel.klavora";
  SmallDisk disk(data, 16u << 20);
  if (!disk.ok()) GTEST_SKIP() << "no small disk in this sandbox: " << disk.why();

  // Screenshots are uploaded at once with a client key, to a fake service on this machine.
  FakeService service;
  const std::string link = "https://share.example/b/g1";
  script_upload_service(service, UploadScript{.share_url = link});
  ASSERT_FALSE(write_program_settings(home, R"({"onboarded":true,"sounds":false,"share_usage":false,)"
                                            R"("auto_upload":true,"client_token":"ck-1","service_url":")" +
                                                service.base_url() + "\"}")
                   .empty());
  const auto log_file = home.state_home() / "com.orvendel.klavora" / "klavora.log";
  auto log_after = [&](std::size_t from) {
    const std::string log = read_file(log_file);
    return from < log.size() ? log.substr(from) : std::string();
  };

  ProgramRunner program;
  std::string tray;
  ASSERT_TRUE(start_in_tray(program, home.home() / "first.out", log_file, tray));
  auto menu = tray_menu(tray);
  ASSERT_TRUE(menu.contains("Screenshot full screen") && menu.contains("Quit Klavora"));

  // The data folder is full: the screenshot is taken (its file is in Pictures) and uploaded, but
  // neither it nor its link can be written into the library, and the notices say so.
  ASSERT_TRUE(disk.fill());
  ASSERT_EQ(click_tray_item(tray, menu["Screenshot full screen"]), 0);
  static const std::regex saved(R"re(screenshot saved.*path=("?)([^"\n]+\.png))re");
  std::smatch shot;
  std::string log;
  ASSERT_TRUE(wait_until([&] { return std::regex_search(log = read_file(log_file), shot, saved); }, 60s)) << log;
  const std::string picture = shot[2].str();
  EXPECT_TRUE(std::filesystem::is_regular_file(picture)) << picture;
  ASSERT_TRUE(service.wait_for(1, "POST", "/v1/uploads/[^/]+/complete", 60s)) << read_file(log_file);
  ASSERT_TRUE(wait_until([&] { return count_of(read_file(log_file), "upload finished") == 1; }, 30s));
  EXPECT_TRUE(wait_until([&] { return count_of(read_file(log_file), "library not saved; notice shown") >= 2; }))
      << read_file(log_file);
  log = read_file(log_file);
  EXPECT_NE(log.find("No space left on device"), std::string::npos) << log;
  EXPECT_NE(log.find("title=\"Link copied · library can't be saved\""), std::string::npos) << log;
  EXPECT_FALSE(holds(library_of(data), picture, link)) << "nothing could be written yet";

  // Room again, and the program quits at once: what it kept in memory is written before it goes.
  disk.make_room();
  const std::size_t before_quit = read_file(log_file).size();
  ASSERT_EQ(click_tray_item(tray, menu["Quit Klavora"]), 0);
  EXPECT_EQ(program.wait(30s), 0) << log_after(before_quit);
  EXPECT_TRUE(holds(library_of(data), picture, link)) << read_file(data / "captures.json") << log_after(before_quit);

  // The next start has the screenshot with its link, and does not upload it again.
  const std::size_t second_start = read_file(log_file).size();
  ProgramRunner again;
  ASSERT_TRUE(start_in_tray(again, home.home() / "second.out", log_file, tray));
  ASSERT_TRUE(wait_until([&] { return log_after(second_start).find("Klavora is in the tray") != std::string::npos; }));
  const std::string second = log_after(second_start);
  EXPECT_NE(second.find("backlog queued queued=0"), std::string::npos) << second;
  EXPECT_TRUE(holds(library_of(data), picture, link)) << read_file(data / "captures.json");
  EXPECT_EQ(service.count("POST", "/v1/uploads"), 1u);
  ASSERT_EQ(click_tray_item(tray, tray_menu(tray)["Quit Klavora"]), 0);
  EXPECT_EQ(again.wait(30s), 0) << log_after(second_start);
  EXPECT_EQ(service.count("POST", "/v1/uploads"), 1u) << "one link, handed out once";
}
