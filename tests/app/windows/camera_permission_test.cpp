// Who may open a camera, in real WebKitGTK pages under Xvfb with WebKit's made-up devices: the window
// made for it (the camera bubble's) gets video and the device list, never the microphone; any other
// window of the program gets nothing.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <map>
#include <mutex>

#include "klavora/base/json.h"
#include "klavora/shell/command_call.h"
#include "klavora/testing/temp_dir.h"
#include "klavora/testing/xvfb.h"
#include "page_shell.h"

using namespace klavora;
using json::Json;

namespace {

// ask() turns each outcome into a string, such as "granted video", so a refusal does not stop the
// later requests. Tracks are stopped at once, so no request runs while an earlier stream is still
// open. Labels are counted rather than devices, since a browser may list cameras with empty labels
// to a page without permission; -1 means the listing itself failed.
const char* kAskPage = R"HTML(<!doctype html><html><body><script>
const K = window.__KLAVORA__;
async function ask(constraints) {
  try {
    const stream = await navigator.mediaDevices.getUserMedia(constraints);
    const kinds = stream.getTracks().map((t) => t.kind).join(",");
    stream.getTracks().forEach((t) => t.stop());
    return "granted " + kinds;
  } catch (e) {
    return "refused";
  }
}
(async () => {
  const out = {};
  out.video = await ask({ video: true, audio: false });
  out.audio = await ask({ video: false, audio: true });
  out.both = await ask({ video: true, audio: true });
  try {
    const devices = await navigator.mediaDevices.enumerateDevices();
    out.labels = devices.filter((d) => d.kind === "videoinput" && d.label !== "").length;
  } catch (e) {
    out.labels = -1;
  }
  await K.invoke("report", { value: out });
})();
</script></body></html>)HTML";

}  // namespace

TEST(CameraPermission, OnlyTheWindowMadeForItGetsVideoAndNeverTheMicrophone) {
  klavora::testing::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.ok());
  xvfb.export_display();
  klavora::testing::TempHome home;
  setenv("NO_AT_BRIDGE", "1", 1);

  auto config = klavora::testing::page_shell_config("com.orvendel.klavora.camerapermission", home.home() / "webdata",
                                                    "/ask.html", kAskPage);
  // With made-up devices the result does not depend on the machine having a camera or a
  // microphone.
  config.mock_capture_devices = true;
  shell::Shell* shell_ptr = nullptr;
  bool timed_out = false;
  std::mutex m;
  std::map<std::string, Json> reports;

  shell::Hooks hooks;
  hooks.setup = [&]() -> Result<void> {
    klavora::testing::guard_loop(&timed_out);
    // Both windows load the same page at the same size and differ only in label and user_media, so
    // the pair compares a window with the permission to one without it. They are created here
    // because shell_ptr is set by the time setup runs.
    for (const auto& [label, media] : {std::pair{"camera", true}, std::pair{"prefs", false}}) {
      shell::WindowOptions o;
      o.label = label;
      o.url = "ask.html";
      o.width = 200;
      o.height = 200;
      o.user_media = media;
      if (auto r = shell_ptr->create_window(o); !r) return r;
    }
    return ok();
  };
  hooks.command = [&](shell::CommandCall call, shell::Reply reply) {
    // Answered before the name is looked at, so a call other than "report" is not left waiting
    // either.
    reply(Json(nullptr));
    if (call.name != "report") return;
    std::lock_guard l(m);
    reports[call.window_label] = call.args["value"];
    // Reports are keyed by window, so a size of 2 means that both windows have finished; a second
    // report from one window would replace its first and not end the run early.
    if (reports.size() == 2) shell_ptr->exit(0);
  };
  auto result = shell::run_gtk_shell(config, hooks, [&](shell::Shell& s) { shell_ptr = &s; });
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(timed_out);
  std::lock_guard l(m);
  // Stops the test here if a window is missing, since get<int>() below would throw on the null
  // that operator[] puts in its place.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports["camera"]["video"], "granted video");
  EXPECT_EQ(reports["camera"]["audio"], "refused");
  // Asking for both at once is refused as a whole: the permitted video is not handed over without
  // the sound.
  EXPECT_EQ(reports["camera"]["both"], "refused");
  EXPECT_GT(reports["camera"]["labels"].get<int>(), 0) << reports["camera"].dump();
  EXPECT_EQ(reports["prefs"]["video"], "refused");
  EXPECT_EQ(reports["prefs"]["audio"], "refused");
  EXPECT_EQ(reports["prefs"]["both"], "refused");
  // Accepts either form of refusal: 0 when the labels are withheld, -1 when the listing throws.
  EXPECT_LE(reports["prefs"]["labels"].get<int>(), 0) << reports["prefs"].dump();
}
