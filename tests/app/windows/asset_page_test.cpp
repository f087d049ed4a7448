// The program's pages under their Content-Security-Policy in a real WebKitGTK window under Xvfb: the
// embedded front end still starts, the bridge still carries calls, a local file inside the asset scope
// still shows, while an inline script and a picture from elsewhere are refused. A FIFO inside the asset
// scope is refused at once instead of freezing the windows while they wait for a writer.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>

#include "klavora/base/json.h"
#include "klavora/config/app_context.h"
#include "klavora/shell/command_call.h"
#include "klavora/testing/fake_service.h"
#include "klavora/testing/temp_dir.h"
#include "klavora/testing/xvfb.h"
#include "page_shell.h"

using namespace klavora;
using json::Json;

namespace {

// The inline script in the body is parsed before the load event, and the served script waits for
// that event. So when it reads window.inlineRan, the inline script has had its chance, and an
// unset flag means it was refused rather than still pending.
const char* kPage = R"HTML(<!doctype html><html><head><meta charset="utf-8">
<script src="/asset-test.js"></script></head><body>
<script>window.inlineRan = true;</script></body></html>)HTML";

// picture() resolves on an error as well as on a load, so a refusal becomes a value to report and
// the sequence goes on. Each report is awaited before the next step, so 'done' is sent only once
// the four results before it have been answered.
const char* kScript = R"JS(
const K = window.__KLAVORA__;
const report = (what, value) => K.invoke('report', {what, value});
const picture = (src) => new Promise((done) => {
  const i = new Image();
  i.onload = () => done('shown');
  i.onerror = () => done('refused');
  i.src = src;
});
window.addEventListener('load', async () => {
  const paths = await K.invoke('paths', {});
  // The FIFO first: while the old handler waited on it, nothing else could happen.
  await report('fifo', await fetch(K.convertFileSrc(paths.fifo, 'asset')).then(() => 'served', () => 'refused'));
  await report('inline', window.inlineRan === true ? 'ran' : 'refused');
  await report('thumb', await picture(K.convertFileSrc(paths.thumb, 'asset')));
  await report('elsewhere', await picture(paths.elsewhere));
  await report('done', true);
});
)JS";

// A 1x1 PNG.
const unsigned char kPng[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                              0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
                              0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
                              0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99,
                              0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

}  // namespace

// Two windows share one run: "prefs" loads the test page and reports what was allowed, while
// "tray" loads the embedded front end and only has to make a call. The loop ends once both have
// done their part.
TEST(AssetPage, PoliciedPagesLoadOurOwnContentOnlyAndAFifoFreezesNothing) {
  klavora::testing::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.ok());
  xvfb.export_display();
  klavora::testing::TempHome home;
  // Set before the shell starts GTK, which reads it to skip the accessibility bridge; the bare
  // display has no need of one.
  setenv("NO_AT_BRIDGE", "1", 1);

  const auto pictures = home.home() / "Pictures";
  // mkfifo creates no parent directories, so the folder has to exist before the pipe is made.
  std::filesystem::create_directories(pictures / "Klavora");
  const auto thumb = pictures / "Klavora" / "thumb.png";
  // The length is passed explicitly because the picture contains zero bytes; a string built from
  // the pointer alone would end at the first of them, after eight bytes.
  klavora::testing::write_file(thumb, std::string(reinterpret_cast<const char*>(kPng), sizeof kPng));
  const auto fifo = pictures / "Klavora" / "pipe.png";
  // Nothing in the test opens the pipe for writing, so a plain blocking open for reading would
  // never return.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  // The service really has a valid picture at this address, so a refusal in the page cannot be put
  // down to a missing or broken file.
  klavora::testing::FakeService elsewhere;
  klavora::testing::Reply png;
  png.body = std::string(reinterpret_cast<const char*>(kPng), sizeof kPng);
  png.content_type = "image/png";
  elsewhere.on("GET", "/p.png", png);

  auto context = config::build_app_context();
  ASSERT_TRUE(context);
  auto sc = klavora::testing::page_shell_config("com.orvendel.klavora.assettest", home.home() / "webdata",
                                                "/asset-test.html", kPage);
  klavora::testing::serve_script_in_asset_scope(sc, *context, "/asset-test.js", kScript, pictures);
  // The labels matter: the command hook tells the front end's calls from the test page's by the
  // window label "tray".
  for (auto [label, url] : {std::pair{"prefs", "asset-test.html"}, std::pair{"tray", "index.html"}}) {
    shell::WindowOptions o;
    o.label = label;
    o.url = url;
    o.width = 300;
    o.height = 200;
    o.visible = false;
    sc.declared_windows.push_back(o);
  }

  std::mutex m;
  std::map<std::string, Json> reports;
  std::vector<std::string> front_end_calls;
  shell::Shell* shell_ptr = nullptr;
  bool timed_out = false;
  // Reads both records without locking, so the caller must hold m. Taking the lock in here would
  // deadlock, as the hook already holds it and std::mutex is not recursive.
  auto finished = [&] { return reports.count("done") && !front_end_calls.empty(); };

  shell::Hooks hooks;
  hooks.setup = [&]() -> Result<void> {
    klavora::testing::guard_loop(&timed_out);
    return ok();
  };
  hooks.command = [&](shell::CommandCall call, shell::Reply reply) {
    std::lock_guard l(m);
    if (call.window_label == "tray") {
      // The embedded front end's bundle runs and calls the backend.
      front_end_calls.push_back(call.name);
      // The front end needs no working backend here: its call is recorded first, and a failure is
      // answer enough.
      reply(fail("not in this test"));
    } else if (call.name == "paths") {
      reply(Json{{"fifo", fifo.string()}, {"thumb", thumb.string()}, {"elsewhere", elsewhere.base_url() + "/p.png"}});
    } else if (call.name == "report") {
      reports[call.args["what"].get<std::string>()] = call.args["value"];
      reply(Json(nullptr));
    } else {
      reply(fail("Command " + call.name + " not found"));
    }
    // Checked after every call because either window may be the last one needed: 'done' can come
    // before the front end's first call or after it.
    if (finished()) shell_ptr->exit(0);
  };

  auto result = shell::run_gtk_shell(sc, hooks, [&](shell::Shell& s) { shell_ptr = &s; });
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(timed_out);
  std::lock_guard l(m);
  // A report that never came reads as null through operator[], so it fails the comparison like a
  // wrong answer.
  EXPECT_EQ(reports["fifo"], "refused");
  EXPECT_EQ(reports["inline"], "refused");
  EXPECT_EQ(reports["thumb"], "shown");
  EXPECT_EQ(reports["elsewhere"], "refused");
  // A picture that fails to load would also report "refused"; the zero count shows that the
  // request never left the page.
  EXPECT_EQ(elsewhere.count("GET", "/p.png"), 0u) << "the picture was not even asked for";
  EXPECT_FALSE(front_end_calls.empty()) << "the embedded front end ran under the policy";
}
