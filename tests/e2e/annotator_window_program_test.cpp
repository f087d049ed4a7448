// The screenshot road into the annotator in the real program under Xvfb with a window manager: with
// "annotate after a screenshot" on, an area dragged out in the selection overlay becomes a screenshot
// and the "Annotate" window opens on it; the next screenshot reuses that window.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "klavora/testing/temp_dir.h"
#include "klavora/testing/xvfb.h"
#include "program_runner.h"

using namespace klavora::testing;
using namespace std::chrono_literals;

namespace {

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// The tray's "Screenshot area", then an area dragged out in the overlay once its view listens; true once
// the program logged the screenshot number `nth`.
bool screenshot_of_an_area(const std::string& tray, const std::filesystem::path& log_file, std::size_t nth) {
  const std::size_t before = read_file(log_file).size();
  if (click_tray_item(tray, 5) != 0) return false;
  if (wait_for_selection_view(log_file, before).empty()) return false;
  run_command("xdotool mousemove 200 150 mousedown 1 mousemove 300 220 mousemove 420 330 mouseup 1 2>/dev/null");
  return wait_until([&] { return count_of(read_file(log_file), "screenshot saved") >= nth; }, 60s);
}

}  // namespace

TEST(ProgramAnnotator, AScreenshotThroughTheOverlayOpensTheAnnotatorWhichTheNextOneReuses) {
  XvfbServer xvfb("1280x800x24");
  ASSERT_TRUE(xvfb.ok());
  xvfb.export_display();
  TempHome home;
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("NO_COLOR", "1", 1);
  setenv("KLAVORA_LOG", kLogPageCommands, 1);  // the selection view listening
  const auto data = write_program_settings(home, R"({"onboarded":true,"sounds":false,"annotate_after_shot":true})");
  ASSERT_FALSE(data.empty());

  ProgramRunner openbox("openbox");
  ASSERT_TRUE(start_window_manager(openbox, home.home() / "openbox.out"));

  const auto log_file = home.state_home() / "com.orvendel.klavora" / "klavora.log";
  ProgramRunner program;
  std::string tray;
  ASSERT_TRUE(start_in_tray(program, home.home() / "klavora.out", log_file, tray));
  EXPECT_TRUE(window_with_role("annotate").empty());

  ASSERT_TRUE(screenshot_of_an_area(tray, log_file, 1)) << read_file(log_file);
  std::string annotate;
  ASSERT_TRUE(wait_until([&] { return !(annotate = window_with_role("annotate")).empty() && viewable(annotate); }))
      << read_file(log_file);
  EXPECT_NE(run_command("xprop -id " + annotate + " WM_NAME").out.find("\"Annotate\""), std::string::npos);
  const auto info = window_info(annotate);
  EXPECT_NE(info.find("Width: 1100"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 760"), std::string::npos) << info;
  EXPECT_NE(run_command("xprop -id " + annotate + " WM_NORMAL_HINTS").out.find("minimum size: 820 by 560"),
            std::string::npos);
  const std::string log = read_file(log_file);
  EXPECT_EQ(log.find("annotator did not open"), std::string::npos) << log;

  // The next screenshot points the same window at the new capture.
  ASSERT_TRUE(screenshot_of_an_area(tray, log_file, 2)) << read_file(log_file);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(window_with_role("annotate"), annotate) << "the same window";
  EXPECT_EQ(windows_with_role("annotate"), 1u);
  EXPECT_TRUE(viewable(annotate));
  EXPECT_EQ(count_of(read_file(log_file), "annotator did not open"), 0u);

  program.stop();
  openbox.stop();
}
