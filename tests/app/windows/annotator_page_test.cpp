// The annotator's round trip in a real WebKitGTK page under Xvfb, under the program's
// Content-Security-Policy, against the real application core: the page loads a screenshot through the
// asset scheme, draws it and a mark on a canvas, exports the canvas as PNG (which WebKit refuses for a
// canvas tainted by a picture from another origin), saves it over the screenshot and copies it; another
// X client (xclip) then reads the very same PNG from the clipboard.
#include <gtest/gtest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/app.h"
#include "wiring/dispatch.h"
#include "wiring/setup.h"
#include "klavora/base/json.h"
#include "klavora/config/app_context.h"
#include "klavora/shell/command_call.h"
#include "klavora/testing/solid_png.h"
#include "klavora/testing/temp_dir.h"
#include "klavora/testing/xvfb.h"
#include "library/library_ops.h"
#include "page_shell.h"

using namespace klavora;
using json::Json;
using klavora::testing::solid_png;

namespace {

const char* kPage = R"HTML(<!doctype html><html><head><meta charset="utf-8">
<script src="/annotator-test.js"></script></head><body></body></html>)HTML";

const char* kScript = R"JS(
const K = window.__KLAVORA__;
const report = (what, value) => K.invoke('report', {what, value});
window.addEventListener('load', async () => {
  try {
    const shot = await K.invoke('shot', {});
    const img = new Image();
    img.crossOrigin = 'anonymous';
    await new Promise((done, failed) => {
      img.onload = done;
      img.onerror = () => failed(new Error('the screenshot did not load'));
      img.src = K.convertFileSrc(shot.path, 'asset');
    });
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const g = canvas.getContext('2d');
    g.drawImage(img, 0, 0);
    g.fillStyle = '#0000ff';
    g.fillRect(4, 4, 6, 5);
    const blob = await new Promise((done, failed) => {
      try {
        canvas.toBlob((b) => (b ? done(b) : failed(new Error('no blob'))), 'image/png');
      } catch (e) {
        failed(e);
      }
    });
    const bytes = Array.from(new Uint8Array(await blob.arrayBuffer()));
    await report('saved', await K.invoke('save_annotation', {id: shot.id, bytes, asCopy: false}));
    await K.invoke('copy_png_to_clipboard', {bytes});
    await report('copied', bytes.length);
  } catch (e) {
    await report('failed', String((e && (e.name + ': ' + e.message)) || e));
  }
});
)JS";

// What another X client reads from the clipboard as image/png.
std::string read_clipboard_png() {
  std::string out;
  FILE* pipe = ::popen("xclip -selection clipboard -t image/png -o 2>/dev/null", "r");
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

Rgb pixel(GdkPixbuf* p, int x, int y) {
  const guchar* px = gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + x * gdk_pixbuf_get_n_channels(p);
  return {px[0], px[1], px[2]};
}

}  // namespace

TEST(AnnotatorPage, AScreenshotDrawnOnACanvasIsExportedSavedAndCopied) {
  klavora::testing::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.ok());
  xvfb.export_display();
  klavora::testing::TempHome home;
  setenv("NO_AT_BRIDGE", "1", 1);

  const auto pictures = home.home() / "Pictures";
  const auto shot_path = pictures / "Klavora" / "Screenshot 2026-12-16 at 10.00.00.png";
  const std::string original = solid_png(40, 30, 0xff0000ff);
  klavora::testing::write_file(shot_path, original);

  auto context = config::build_app_context();
  ASSERT_TRUE(context);
  auto sc = klavora::testing::page_shell_config("com.orvendel.klavora.annotatortest", home.home() / "webdata",
                                                "/annotator-test.html", kPage);
  klavora::testing::serve_script_in_asset_scope(sc, *context, "/annotator-test.js", kScript, pictures);

  std::unique_ptr<app::App> application;
  std::mutex m;
  std::map<std::string, Json> reports;
  std::string clipboard;
  std::thread reader;
  bool timed_out = false;

  shell::Hooks hooks;
  hooks.setup = [&]() -> Result<void> {
    if (auto r = app::setup(*application); !r) return r;
    klavora::testing::guard_loop(&timed_out);
    app::CaptureItem item;
    item.id = "i18d0000000";
    item.kind = app::CaptureKind::image;
    item.path = shot_path;
    item.file_name = shot_path.filename().string();
    item.bytes = original.size();
    item.width = 40;
    item.height = 30;
    app::library::add_item(*application, item);
    shell::WindowOptions o;
    o.label = "annotate";
    o.url = "annotator-test.html";
    o.width = 300;
    o.height = 200;
    o.visible = false;
    return application->shell().create_window(o);
  };
  hooks.command = [&](shell::CommandCall call, shell::Reply reply) {
    if (call.name == "shot") {
      reply(Json{{"id", "i18d0000000"}, {"path", shot_path.string()}});
      return;
    }
    if (call.name != "report") {
      app::dispatch_command(*application, std::move(call), std::move(reply));
      return;
    }
    const std::string what = call.args["what"].get<std::string>();
    {
      std::lock_guard l(m);
      reports[what] = call.args["value"];
    }
    reply(Json(nullptr));
    if (what == "failed") {
      application->shell().exit(1);
    } else if (what == "copied") {
      // Read while the loop runs: the program answers the clipboard request from its main thread.
      reader = std::thread([&] {
        std::string read = read_clipboard_png();
        {
          std::lock_guard l(m);
          clipboard = std::move(read);
        }
        application->shell().exit(0);
      });
    }
  };

  auto result =
      shell::run_gtk_shell(sc, hooks, [&](shell::Shell& s) { application = std::make_unique<app::App>(s, *context); });
  if (reader.joinable()) reader.join();
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(timed_out);
  std::lock_guard l(m);
  ASSERT_EQ(reports.count("failed"), 0u) << reports["failed"];
  ASSERT_TRUE(reports.count("saved"));
  EXPECT_EQ(reports["saved"]["width"], 40);
  EXPECT_EQ(reports["saved"]["height"], 30);

  // The screenshot now holds the page's PNG: the original's red with the blue mark on it.
  const std::string saved = klavora::testing::read_file(shot_path);
  EXPECT_NE(saved, original);
  GError* error = nullptr;
  GdkPixbuf* picture = gdk_pixbuf_new_from_file(shot_path.c_str(), &error);
  ASSERT_NE(picture, nullptr) << (error ? error->message : "");
  EXPECT_EQ(gdk_pixbuf_get_width(picture), 40);
  EXPECT_EQ(gdk_pixbuf_get_height(picture), 30);
  EXPECT_EQ(pixel(picture, 6, 6), (Rgb{0, 0, 255}));
  EXPECT_EQ(pixel(picture, 30, 20), (Rgb{255, 0, 0}));
  g_object_unref(picture);

  // Another program reads exactly those bytes as image/png.
  EXPECT_EQ(reports["copied"], saved.size());
  EXPECT_TRUE(clipboard == saved) << "read " << clipboard.size() << " bytes, saved " << saved.size();

  // As in the other page tests of the core: leave without running destructors under the program's
  // background threads (thumbnails, analytics); our own Xvfb goes right after.
  std::fflush(nullptr);
  if (!HasFailure()) xvfb.leave_process(0);
}
