// Where GL would be drawn in software (Xvfb has no GPU), no page is composited and the process sets
// up no GL of its own: neither Mesa's driver nor LLVM is mapped in it once a window shows its page. The
// window is the selection view's kind: without a compositing manager its see-through page lies over a
// still of the screen, which the X server keeps for it. Its own process: GDK and WebKit decide once per
// process.
#include <gtest/gtest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "klavora/base/json.h"
#include "klavora/shell/command_call.h"
#include "klavora/shell/gtk_app.h"
#include "klavora/testing/temp_dir.h"
#include "klavora/testing/xvfb.h"

namespace {

using namespace klavora;

const char* kPage = R"HTML(<!doctype html><html><body style="background: transparent">
<div style="width: 200px; height: 120px; background: #3a7">still</div>
<script>requestAnimationFrame(() => requestAnimationFrame(() => window.__KLAVORA__.invoke('painted', {})));</script>
</body></html>)HTML";

std::string own_mappings() {
  std::ifstream in("/proc/self/maps");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The mapped files (or kinds of mapping) among `names` that appear in `maps`.
std::vector<std::string> mapped(const std::string& maps, const std::vector<std::string>& names) {
  std::vector<std::string> found;
  for (const auto& name : names)
    if (maps.find(name) != std::string::npos) found.push_back(name);
  return found;
}

// The root window's pixel at (x, y) as 0xRRGGBB: what the screen shows there.
unsigned long screen_pixel(int x, int y) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0xffffffff;
  const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
  XDestroyImage(image);
  return pixel;
}

// Paints the bare screen (the root window) one colour.
void paint_screen(unsigned long rgb) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XSetWindowBackground(display, DefaultRootWindow(display), rgb);
  XClearWindow(display, DefaultRootWindow(display));
  XSync(display, False);
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

}  // namespace

TEST(PagesWithoutGl, NoGlInTheProcessAndTheStillUnderTheSeeThroughPage) {
  klavora::testing::XvfbServer xvfb("1920x1080x24");
  ASSERT_TRUE(xvfb.ok());
  xvfb.export_display();
  klavora::testing::TempHome home;
  setenv("NO_AT_BRIDGE", "1", 1);
  unsetenv("KLAVORA_GL_COMPOSITING");

  shell::ShellConfig sc;
  sc.identifier = "com.orvendel.klavora.glfreetest";
  sc.product_name = "Klavora";
  sc.app_version = "0.5.20";
  sc.web_data_dir = home.home() / "webdata";
  sc.serve_page = [](std::string_view path) {
    return path == "/still.html" ? shell::ServedAsset{kPage, "text/html"} : shell::ServedAsset{"", "text/plain"};
  };
  sc.asset_allowed = [](const std::filesystem::path&) { return false; };
  sc.builtin_allowed = [](std::string_view, std::string_view, bool) { return false; };

  shell::Shell* the_shell = nullptr;
  bool timed_out = false;
  std::string maps_while_shown;
  unsigned long under_page = 0;
  shell::Hooks hooks;
  hooks.setup = [&]() -> Result<void> {
    g_timeout_add_seconds(
        60,
        [](gpointer p) -> gboolean {
          *static_cast<bool*>(p) = true;
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        &timed_out);
    paint_screen(0xc03020);
    shell::WindowOptions o;
    o.label = "select";
    o.url = "still.html";
    o.title = "Select area";
    o.position = shell::Point{0, 0};
    o.width = 1920;
    o.height = 1080;
    o.transparent = true;
    o.decorations = false;
    o.resizable = false;
    o.still_backdrop = true;
    return the_shell->create_window(o);
  };
  hooks.command = [&](shell::CommandCall call, shell::Reply reply) {
    reply(json::Json(nullptr));
    if (call.name != "painted" || !maps_while_shown.empty()) return;
    maps_while_shown = own_mappings();
    // Once the window is on the screen (it waits for its still before it shows).
    g_timeout_add(
        600,
        [](gpointer p) -> gboolean {
          *static_cast<unsigned long*>(p) = screen_pixel(1500, 900);
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        &under_page);
  };

  auto result = shell::run_gtk_shell(sc, hooks, [&](shell::Shell& s) { the_shell = &s; });
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(timed_out);
  ASSERT_FALSE(maps_while_shown.empty()) << "the page never painted";
  const std::vector<std::string> gl = {"swrast_dri", "libLLVM", "libGLX_mesa", "libEGL_mesa", "libgallium"};
  EXPECT_TRUE(mapped(maps_while_shown, gl).empty())
      << "mapped while the page shows: " << joined(mapped(maps_while_shown, gl));
  // The page is see-through there: the still shows, not black.
  EXPECT_EQ(under_page, 0xc03020u) << std::hex << under_page;
  // Leaves the way the program does, without running static destructors under WebKit's threads; its
  // own Xvfb goes right after it.
  std::fflush(nullptr);
  if (!HasFailure()) xvfb.leave_process(0);
}
