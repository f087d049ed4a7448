// The real popover page in a real WebKitGTK window under Xvfb, with the real pointer (xdotool): a
// screenshot row whose upload failed for good keeps its subtitle on one line beside the ring and its
// "Retry", and moving from the ring onto the ring's "!" mark keeps the ring's own tooltip.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "klavora/base/json.h"
#include "klavora/shell/command_call.h"
#include "page_shell.h"
#include "klavora/testing/child_process.h"
#include "klavora/testing/temp_dir.h"
#include "klavora/testing/xvfb.h"
#include "klavora/web/assets.h"

using namespace klavora;
using json::Json;

namespace {

// Run by the page after the popover's own script: it measures the row, asks the test to move the real
// pointer (each move answers once the pointer has rested 700 ms) and reports what the page shows.
const char* kProbe = R"JS(
const K = window.__KLAVORA__;
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(find) {
  for (let i = 0; i < 400; i++) {
    const found = find();
    if (found) return found;
    await wait(50);
  }
  return null;
}
const tipText = () => document.querySelector(".tip.on")?.textContent ?? null;
(async () => {
  const row = await until(() => document.querySelector('.row[data-id="i-failed"]'));
  const ring = row && row.querySelector(".ustatus.failed");
  if (!ring) return K.invoke("report", { value: { error: "no failed ring in the popover" } });
  const sub = row.querySelector(".rsub");
  const svg = ring.querySelector("svg").getBoundingClientRect();
  // A pixel of the "!" mark itself (its stroke is thin): the first point whose element is the mark.
  const markPath = ring.querySelector("svg path");
  let mark = null;
  for (let y = Math.floor(svg.top); y < svg.bottom && !mark; y++) {
    for (let x = Math.floor(svg.left); x < svg.right && !mark; x++) {
      if (document.elementFromPoint(x, y) === markPath) mark = { x, y };
    }
  }
  if (!mark) return K.invoke("report", { value: { error: "the mark is nowhere under the pointer" } });
  await K.invoke("pointer", { x: Math.round(svg.left + 1), y: Math.round(svg.top + 1) });
  // The tip shows after its hover delay; a busy machine may deliver the pointer's arrival late.
  const overRing = await until(tipText);
  await K.invoke("pointer", mark);
  const overMark = tipText();
  await K.invoke("report", {
    value: {
      subText: sub.textContent,
      subHeight: sub.getBoundingClientRect().height,
      fontSize: parseFloat(getComputedStyle(sub).fontSize),
      overRing,
      overMark,
    },
  });
})();
)JS";

// A snapshot with one screenshot whose upload failed for good (the row with the most at its end).
Json sample_state() {
  // The id ties things together: the probe finds the row by it as data-id, and upload_status below
  // uses it as its key.
  Json item = {{"id", "i-failed"},
               {"kind", "image"},
               {"path", "/home/u/Pictures/Klavora/Screenshot.png"},
               {"file_name", "Screenshot 2026-01-02 at 10.11.12.png"},
               {"created_at_ms", 1760000000000},
               {"duration_secs", nullptr},
               {"bytes", 412000},
               {"width", 1920},
               {"height", 1080},
               {"share_url", nullptr},
               {"expires_at_ms", nullptr},
               {"brand_id", "b1"},
               {"uploaded_at_ms", nullptr},
               {"on_disk", true},
               {"thumb", nullptr},
               {"title_suggestion", nullptr}};
  // A failed stage with a null retry_at makes the upload one that failed for good. Its reason
  // comes back after "Not uploaded: " in the tooltip the test expects, so the two texts change
  // together.
  return {{"permission", "granted"},
          {"recording", {{"active", false}, {"paused", false}, {"elapsed_ms", 0}, {"started_at_ms", nullptr}}},
          {"items", Json::array({item})},
          {"shortcuts", {{"record", ""}, {"screenshot", ""}}},
          {"options", {{"microphone", false}, {"system_audio", false}}},
          {"trails", false},
          {"highlight", false},
          {"hide_notifications", false},
          {"brands", Json::array({{{"id", "b1"}, {"name", "Personal"}, {"accent", "#ec008c"}, {"is_default", true}},
                                  {{"id", "b2"}, {"name", "Work"}, {"accent", "#1f6feb"}, {"is_default", false}}})},
          {"record_brand_id", "b1"},
          {"account", nullptr},
          {"signing_in", false},
          {"sync", nullptr},
          {"site_url", "https://klavora.example"},
          {"settings", {{"shortcut_record", ""}, {"shortcut_screenshot", ""}, {"shortcut_pause", ""}}},
          {"uploads", Json::array()},
          {"upload_status",
           {{"i-failed",
             {{"stage", "failed"}, {"reason", "the file is no longer on this computer"}, {"retry_at", nullptr}}}}},
          {"needs_signin", false},
          {"camera_on", false},
          {"microphone_permission", "granted"},
          {"camera_permission", "granted"},
          {"remote", Json::array()}};
}

// Moves the real pointer to a point of the screen.
bool move_pointer(int x, int y) {
  // Built before the fork, so the child only has to exec; its copy of the memory keeps both
  // buffers valid.
  const std::string xs = std::to_string(x), ys = std::to_string(y);
  pid_t pid = klavora::testing::fork_bound_child(
      [&] { execlp("xdotool", "xdotool", "mousemove", xs.c_str(), ys.c_str(), static_cast<char*>(nullptr)); });
  int status = 0;
  // A child that never started, was killed by a signal or exited with another status counts as
  // failure. The wait blocks the caller until xdotool is done.
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// The page's probe sets the pace: it sends two pointer commands and then a report, which ends the
// loop. The checks run afterwards on the stored report. If no report comes, the 60 s guard ends
// the loop and timed_out fails the test.
TEST(PopoverPage, RetryRowKeepsItsSubtitleOnOneLineAndTheRingKeepsItsTooltip) {
  klavora::testing::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.ok());
  xvfb.export_display();
  klavora::testing::TempHome home;
  setenv("NO_AT_BRIDGE", "1", 1);
  // Parks the pointer outside the 330 × 560 window at the origin, so that the first move onto the
  // ring really enters it and can start a hover. It also proves that xdotool works before a window
  // is opened.
  ASSERT_TRUE(move_pointer(1000, 700)) << "xdotool is needed";

  auto index = web::serve("/index.html");
  ASSERT_TRUE(index);
  if (index->body.find("/assets/fallback.js") != std::string::npos)
    GTEST_SKIP() << "a build without npm embeds the fallback page, which has no popover";
  std::string page = index->body;
  // Takes the last closing tag, so the probe stands at the end of the body; plain module scripts
  // run in document order.
  auto end = page.rfind("</body>");
  ASSERT_NE(end, std::string::npos);
  page.insert(end, "<script type=\"module\" src=\"/probe.js\"></script>");

  // The config keeps only the raw pointer from c_str(), so the page text must be complete here and
  // stay alive and unchanged until run_gtk_shell returns.
  auto config = klavora::testing::page_shell_config("com.orvendel.klavora.popovertest", home.home() / "webdata",
                                                    "/index.html", page.c_str());
  auto serve_app = config.serve_page;
  config.serve_page = [serve_app](std::string_view path) {
    if (path == "/probe.js") return shell::ServedAsset{kProbe, "text/javascript"};
    return serve_app(path);
  };

  std::mutex m;
  Json report;
  std::vector<std::thread> movers;
  shell::Shell* shell_ptr = nullptr;
  bool timed_out = false;

  shell::Hooks hooks;
  hooks.setup = [&]() -> Result<void> {
    klavora::testing::guard_loop(&timed_out);
    shell::WindowOptions tray;
    tray.label = "tray";
    tray.url = "index.html";
    tray.width = 330;
    tray.height = 560;
    // At the screen's origin and without decorations, page coordinates match screen coordinates.
    // The probe depends on this, since it passes getBoundingClientRect values straight on to
    // xdotool.
    tray.position = shell::Point{0, 0};
    tray.decorations = false;
    tray.resizable = false;
    return shell_ptr->create_window(tray);
  };
  hooks.command = [&](shell::CommandCall call, shell::Reply reply) {
    if (call.name == "get_state") return reply(sample_state());
    if (call.name == "refresh_brands") return reply(sample_state()["brands"]);
    if (call.name == "pointer") {
      // The page waits for the answer; the pointer moves and rests off the main thread.
      int x = call.args["x"].get<int>(), y = call.args["y"].get<int>();
      movers.emplace_back([x, y, reply = std::move(reply)] {
        bool moved = move_pointer(x, y);
        // The probe reads the tip over the mark just once, right after this answer. Without the
        // pause it could still see the old tip before the page had reacted, and a tip that
        // vanishes would go unnoticed.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        reply(moved ? Result<Json>(Json(nullptr)) : Result<Json>(fail("xdotool failed")));
      });
      return;
    }
    if (call.name == "report") {
      {
        // The inner block releases the mutex before the reply and the exit.
        std::lock_guard l(m);
        report = call.args["value"];
      }
      reply(Json(nullptr));
      shell_ptr->exit(0);
      return;
    }
    reply(Json(nullptr));  // every other command of the popover: nothing to do here
  };

  auto result = shell::run_gtk_shell(config, hooks, [&](shell::Shell& s) { shell_ptr = &s; });
  // Joined before the first ASSERT: a failed ASSERT returns from the test, and destroying a
  // std::thread that is still joinable terminates the process.
  for (auto& t : movers) t.join();
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(timed_out);

  std::lock_guard l(m);
  // The probe reports an error in place of measurements when it finds no failed ring or no pixel
  // of the mark.
  ASSERT_FALSE(report.contains("error")) << report.dump();
  // The subtitle comes from the sample's width and height. The height limit after it is 1.8 × 11 =
  // 19.8 px, while two lines take 22 px even at a line height of 1; a missing height counts as 99
  // and fails.
  EXPECT_EQ(report.value("subText", ""), "1920 × 1080");
  // One line of 11 px text, whatever the font's line height.
  EXPECT_LT(report.value("subHeight", 99.0), 1.8 * report.value("fontSize", 11.0)) << report.dump();
  EXPECT_EQ(report["overRing"], "Not uploaded: the file is no longer on this computer") << report.dump();
  // The mark is a path inside the ring's svg, so this move changes the element under the pointer
  // without leaving the ring.
  EXPECT_EQ(report["overMark"], "Not uploaded: the file is no longer on this computer") << report.dump();
}
