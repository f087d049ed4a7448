// The shell's windows on a desktop whose primary monitor lies right of another one (RandR monitors on
// Xvfb): desktop points land on the primary monitor and read back unchanged; a ring-shaped,
// click-through window shows and takes nothing inside the ring; a card shaped only where no
// compositing manager runs; and the still under a see-through overlay. First without a compositing
// manager, then with xcompmgr. And the same desktop where the primary monitor has no output of its own.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <regex>
#include <thread>

#include <signal.h>
#include <sys/wait.h>

#include "klavora/shell/desktop_geometry.h"
#include "klavora/shell/gtk_app.h"
#include "klavora/testing/child_process.h"
#include "klavora/testing/temp_dir.h"
#include "klavora/testing/xvfb.h"

namespace klavora::shell {

void PrintTo(const Rect& r, std::ostream* os) {
  *os << "(" << r.x << ", " << r.y << ", " << r.width << " x " << r.height << ")";
}

namespace {

using namespace std::chrono_literals;

std::string shell_out(const std::string& command) {
  std::string out;
  if (FILE* p = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (pclose(p) != 0) out += "\n(failed)";
  }
  return out;
}

bool eventually(const std::function<bool()>& check, std::chrono::milliseconds deadline = 20s) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (check()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
}

struct Rgb {
  int r = -1, g = -1, b = -1;
};
std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "rgb(" << c.r << ", " << c.g << ", " << c.b << ")";
}

Rgb pixel(int x, int y) {
  const std::string out =
      shell_out("import -window root -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) + " -depth 8 txt:-");
  std::smatch m;
  static const std::regex re(R"(0,0: \((\d+),(\d+),(\d+))");
  if (!std::regex_search(out, m, re)) return {};
  return {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3])};
}
bool red(const Rgb& c) { return c.r > 200 && c.g < 60 && c.b < 60; }
bool green(const Rgb& c) { return c.r < 60 && c.g > 170 && c.b < 60; }
bool dimmed_green(const Rgb& c) { return c.r < 40 && c.g > 60 && c.g < 140 && c.b < 40; }

struct RootGeometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const RootGeometry&) const = default;
};
std::ostream& operator<<(std::ostream& os, const RootGeometry& g) {
  return os << "(" << g.x << ", " << g.y << ", " << g.width << " x " << g.height << ")";
}

std::string window_with_role(const std::string& role) {
  return [&] {
    std::string found;
    std::istringstream ids(shell_out("xdotool search --all --onlyvisible --name '.*'"));
    for (std::string id; std::getline(ids, id);)
      if (shell_out("xprop -id " + id + " WM_WINDOW_ROLE").find("\"" + role + "\"") != std::string::npos) found = id;
    return found;
  }();
}

std::optional<RootGeometry> root_geometry(const std::string& role) {
  const std::string id = window_with_role(role);
  if (id.empty()) return std::nullopt;
  const std::string info = shell_out("xwininfo -id " + id);
  auto number = [&](const char* key) {
    std::smatch m;
    std::regex re(std::string(key) + R"(:\s+(-?\d+))");
    return std::regex_search(info, m, re) ? std::stoi(m[1]) : -1;
  };
  return RootGeometry{number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
                      number("Height")};
}

// A plain window of another client, filled green by the server itself, that counts the presses it gets.
class GreenWindow {
 public:
  GreenWindow(int x, int y, int width, int height) {
    conn_ = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    id_ = xcb_generate_id(conn_);
    const uint32_t values[] = {0x00c800, 1, XCB_EVENT_MASK_BUTTON_PRESS};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, id_, screen->root, int16_t(x), int16_t(y), uint16_t(width),
                      uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(conn_, id_);
    xcb_flush(conn_);
  }
  ~GreenWindow() { xcb_disconnect(conn_); }
  int presses() {
    while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) {
      if ((e->response_type & 0x7f) == XCB_BUTTON_PRESS) ++presses_;
      free(e);
    }
    return presses_;
  }

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t id_ = 0;
  int presses_ = 0;
};

// xcompmgr beside the test, up once it owns the compositing selection.
class Compositor {
 public:
  Compositor() {
    char* argv[] = {const_cast<char*>("xcompmgr"), nullptr};
    pid_ = testing::fork_bound_child([&] { execvp("xcompmgr", argv); });
  }
  ~Compositor() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

const char* kPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; }
body.solid { background: #ff0000; }
body.veil { background: rgba(0, 0, 0, 0.5); }
body.pill { display: flex; align-items: center; justify-content: center; }
div { display: none; }
body.pill div { display: block; width: 200px; height: 30px; border-radius: 15px; background: #ff0000; }
body.pill div.wide { width: 280px; }
</style></head><body><div></div><script>document.body.className = location.hash.slice(1);
document.querySelector("div").onclick = (e) => e.target.classList.toggle("wide");</script></body></html>)HTML";

WindowOptions page_window(const std::string& label, const std::string& look, Point at, int width, int height) {
  WindowOptions o;
  o.label = label;
  o.url = "page.html#" + look;
  o.title = label;
  o.width = width;
  o.height = height;
  o.position = at;
  o.focused = false;
  o.accept_focus = false;
  o.resizable = false;
  o.decorations = false;
  o.transparent = true;
  o.always_on_top = true;
  o.shadow = false;
  return o;
}

bool composited(Shell& shell) {
  std::promise<bool> answer;
  auto future = answer.get_future();
  shell.post([&answer] { answer.set_value(gdk_screen_is_composited(gdk_screen_get_default())); });
  return future.get();
}

// The checks, on a thread of their own while the shell's loop runs.
void check_windows(Shell& shell) {
  // The primary monitor is the right one: its work area (all of it, no window manager announces
  // panels) starts at the desktop's origin.
  const Rect area = shell.work_area(std::nullopt);
  EXPECT_EQ(area.x, 0);
  EXPECT_EQ(area.y, 0);
  EXPECT_EQ(area.width, 1000);
  EXPECT_EQ(area.height, 900);
  const std::vector<Rect> monitors = shell.monitors();
  ASSERT_FALSE(monitors.empty());
  EXPECT_EQ(monitors[0].x, 0) << "RandR lists the primary monitor first";

  // Something of another client under everything: root (650, 150) to (1150, 550).
  GreenWindow below(650, 150, 500, 400);
  ASSERT_TRUE(eventually([] { return green(pixel(900, 300)); }));

  for (const bool with_compositor : {false, true}) {
    SCOPED_TRACE(with_compositor ? "with xcompmgr" : "without a compositing manager");
    std::unique_ptr<Compositor> compositor;
    if (with_compositor) {
      compositor = std::make_unique<Compositor>();
      ASSERT_TRUE(compositor->started());
      ASSERT_TRUE(eventually([&] { return composited(shell); })) << "xcompmgr did not take over";
    } else {
      ASSERT_FALSE(composited(shell));
    }

    // The frame around the area (100, 200, 300 x 200) of the primary monitor: a 2-point ring.
    WindowOptions frame = page_window("frame", "solid", Point{98, 198}, 304, 204);
    frame.click_through = true;
    frame.shape = ring_shape(304, 204, 2);
    ASSERT_TRUE(shell.create_window(frame));
    std::optional<RootGeometry> at;
    ASSERT_TRUE(eventually([&] {
      return (at = root_geometry("frame")) && *at == RootGeometry{698, 198, 304, 204};
    })) << (at ? ::testing::PrintToString(*at) : "no window");
    ASSERT_TRUE(eventually([] { return red(pixel(698, 198)) && red(pixel(1001, 401)); })) << pixel(698, 198);
    EXPECT_TRUE(red(pixel(699, 300))) << pixel(699, 300);
    EXPECT_TRUE(green(pixel(700, 300))) << "inside the ring " << pixel(700, 300);
    EXPECT_TRUE(green(pixel(850, 300))) << "the area's middle " << pixel(850, 300);

    // Read back in desktop points.
    auto read = shell.window_frame("frame");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->x, 98);
    EXPECT_EQ(read->y, 198);
    auto geometry = shell.window_geometry("frame");
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->outer.x, 98);
    EXPECT_EQ(geometry->outer.y, 198);
    EXPECT_EQ(geometry->inner_width, 304);

    // Clicks inside the area and on the ring itself reach the window below.
    const int before = below.presses();
    ASSERT_EQ(shell_out("xdotool mousemove 850 300 click 1 mousemove 699 300 click 1"), "");
    EXPECT_TRUE(eventually([&] { return below.presses() == before + 2; }, 30s)) << below.presses() - before;

    // Moved to the primary's corner, which is 600 pixels into the root.
    ASSERT_TRUE(shell.move_window("frame", Point{0, 0}));
    EXPECT_TRUE(eventually([&] { return root_geometry("frame") == RootGeometry{600, 0, 304, 204}; }));
    ASSERT_TRUE(shell.close_window("frame"));

    // A card cut to its pill only where no compositing manager runs (with one, the page's own
    // transparency does it): the window's corner shows the window below, or the page.
    WindowOptions card = page_window("card", "solid", Point{300, 250}, 100, 50);
    card.shape = rounded_shape(10, 10, 80, 30, 15);
    card.shape->only_without_compositor = true;
    ASSERT_TRUE(shell.create_window(card));
    ASSERT_TRUE(eventually([] { return red(pixel(950, 275)); })) << pixel(950, 275);
    if (with_compositor) EXPECT_TRUE(red(pixel(901, 251))) << pixel(901, 251);
    else EXPECT_TRUE(green(pixel(901, 251))) << pixel(901, 251);
    // Cut again (as the camera bubble is when its shape changes): to its left half, then to a square in
    // its corner. The screen shows each cut as it is given, not the one before it.
    ASSERT_TRUE(shell.set_window_shape("card", rounded_shape(0, 0, 50, 50, 0)));
    EXPECT_TRUE(eventually([] { return red(pixel(901, 251)) && red(pixel(940, 275)); }))
        << "the left half " << pixel(901, 251) << " " << pixel(940, 275);
    if (!with_compositor) {
      EXPECT_TRUE(green(pixel(970, 275))) << "the right half " << pixel(970, 275);
    }
    ASSERT_TRUE(shell.set_window_shape("card", rounded_shape(0, 0, 20, 20, 0)));
    if (!with_compositor) {
      EXPECT_TRUE(eventually([] { return green(pixel(940, 275)) && red(pixel(905, 255)); }))
          << "the corner square " << pixel(940, 275) << " " << pixel(905, 255);
    }
    ASSERT_TRUE(shell.close_window("card"));
    ASSERT_TRUE(eventually([] { return green(pixel(950, 275)); }));

    // A toolbar whose pill (200 x 30, centred) is all its page paints: without a compositing manager
    // the window follows the page, with one the page's transparency shows the window below.
    WindowOptions toolbar = page_window("toolbar", "pill", Point{200, 400}, 300, 56);
    toolbar.shape = WindowShape{};
    toolbar.shape->follow_page = true;
    toolbar.shape->only_without_compositor = true;
    ASSERT_TRUE(shell.create_window(toolbar));
    ASSERT_TRUE(eventually([] { return red(pixel(950, 428)); })) << pixel(950, 428);
    EXPECT_TRUE(eventually([] { return green(pixel(802, 402)) && green(pixel(840, 428)); }))
        << "around the pill " << pixel(802, 402) << " " << pixel(840, 428);
    // A click widens the pill past the window's present shape (which holds only the old pill): the
    // window takes the new width, and gives it back when a second click narrows the pill again.
    ASSERT_EQ(shell_out("xdotool mousemove 950 428 click 1"), "");
    EXPECT_TRUE(eventually([] { return red(pixel(815, 428)) && red(pixel(1085, 428)); }))
        << "the wide pill " << pixel(815, 428) << " " << pixel(1085, 428);
    EXPECT_TRUE(green(pixel(802, 402))) << pixel(802, 402);
    ASSERT_EQ(shell_out("xdotool mousemove 950 428 click 1"), "");
    EXPECT_TRUE(eventually([] { return green(pixel(815, 428)) && green(pixel(1085, 428)); }))
        << "the narrow pill again " << pixel(815, 428) << " " << pixel(1085, 428);
    EXPECT_TRUE(red(pixel(950, 428))) << pixel(950, 428);
    ASSERT_TRUE(shell.close_window("toolbar"));

    // An overlay whose page is a half-dark veil over the whole primary monitor: the green window shows
    // through it, darker, whether through the compositing manager or on the still taken as it opened.
    WindowOptions overlay = page_window("select", "veil", Point{0, 0}, 1000, 900);
    overlay.still_backdrop = true;
    ASSERT_TRUE(shell.create_window(overlay));
    EXPECT_TRUE(eventually([] { return dimmed_green(pixel(900, 300)); })) << pixel(900, 300);
    ASSERT_TRUE(shell.close_window("select"));
    ASSERT_TRUE(eventually([] { return green(pixel(900, 300)); }));
  }
}

// Runs the shell over the placement page, with `checks` on a thread of their own; the shell's loop ends
// when they are done.
void run_shell_with_checks(void (*checks)(Shell&)) {
  testing::TempHome home;

  ShellConfig config;
  config.identifier = "com.orvendel.klavora.placementtest";
  config.product_name = "Klavora";
  config.web_data_dir = home.home() / "webdata";
  config.serve_page = [](std::string_view) { return ServedAsset{kPage, "text/html"}; };
  config.asset_allowed = [](const std::filesystem::path&) { return false; };
  config.builtin_allowed = [](std::string_view, std::string_view, bool) { return false; };

  Shell* shell = nullptr;
  std::thread checking;
  Hooks hooks;
  hooks.setup = [&]() -> Result<void> {
    checking = std::thread([&] {
      checks(*shell);
      shell->exit(0);
    });
    return ok();
  };
  auto result = run_gtk_shell(config, hooks, [&](Shell& s) { shell = &s; });
  if (checking.joinable()) checking.join();
  ASSERT_TRUE(result) << result.error();
}

TEST(WindowPlacement, PrimaryMonitorRightOfAnotherWithAndWithoutACompositor) {
  testing::XvfbServer xvfb("1600x900x24");
  ASSERT_TRUE(xvfb.ok());
  xvfb.export_display();
  unsetenv("GDK_SCALE");
  setenv("GDK_BACKEND", "x11", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  if (shell_out("xrandr --setmonitor left 600/159x900/238+0+0 none && "
                "xrandr --setmonitor '*right' 1000/265x900/238+600+0 screen && echo placed")
          .find("placed") == std::string::npos)
    GTEST_SKIP() << "this X server cannot lay out RandR monitors";
  run_shell_with_checks(check_windows);
}

// One wide screen split into two monitors, the right one without an output of its own and primary (as
// `xrandr --setmonitor` does for ultra-wide screens): GDK does not list that monitor, RandR does. Its
// work area, the monitors, and windows placed on it or centred on it all go by RandR's list.
void check_windows_on_outputless_primary(Shell& shell) {
  const Rect area = shell.work_area(std::nullopt);
  EXPECT_EQ(area, (Rect{0, 0, 1000, 900})) << "the primary monitor's work area";
  std::vector<Rect> monitors = shell.monitors();
  std::sort(monitors.begin(), monitors.end(), [](const Rect& a, const Rect& b) { return a.x < b.x; });
  EXPECT_EQ(monitors, (std::vector<Rect>{Rect{-600, 0, 600, 900}, Rect{0, 0, 1000, 900}}));
  EXPECT_EQ(shell.work_area(Point{-300, 100}), (Rect{-600, 0, 600, 900})) << "the other monitor's";

  // Placed at a point of the primary monitor: 600 pixels into the root, and read back unchanged.
  ASSERT_TRUE(shell.create_window(page_window("card", "solid", Point{100, 200}, 120, 60)));
  std::optional<RootGeometry> at;
  EXPECT_TRUE(eventually([&] {
    return (at = root_geometry("card")) && *at == RootGeometry{700, 200, 120, 60};
  })) << (at ? ::testing::PrintToString(*at) : "no window");
  auto read = shell.window_frame("card");
  ASSERT_TRUE(read);
  EXPECT_EQ((Point{read->x, read->y}), (Point{100, 200}));
  ASSERT_TRUE(shell.close_window("card"));

  // Made without a position: centred on the primary monitor.
  WindowOptions centred = page_window("prefs", "solid", Point{}, 300, 200);
  centred.position.reset();
  ASSERT_TRUE(shell.create_window(centred));
  EXPECT_TRUE(eventually([&] {
    return (at = root_geometry("prefs")) && *at == RootGeometry{950, 350, 300, 200};
  })) << (at ? ::testing::PrintToString(*at) : "no window");
  ASSERT_TRUE(shell.close_window("prefs"));
}

TEST(WindowPlacement, PrimaryMonitorWithoutAnOutputOfItsOwn) {
  testing::XvfbServer xvfb("1600x900x24");
  ASSERT_TRUE(xvfb.ok());
  xvfb.export_display();
  unsetenv("GDK_SCALE");
  setenv("GDK_BACKEND", "x11", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  if (shell_out("xrandr --setmonitor left 600/159x900/238+0+0 screen && "
                "xrandr --setmonitor '*right' 1000/265x900/238+600+0 none && echo placed")
          .find("placed") == std::string::npos)
    GTEST_SKIP() << "this X server cannot lay out RandR monitors";
  const std::string listed = shell_out("xrandr --listmonitors");
  ASSERT_NE(listed.find("Monitors: 2"), std::string::npos) << listed;
  ASSERT_NE(listed.find("*right"), std::string::npos) << listed;
  run_shell_with_checks(check_windows_on_outputless_primary);
}

}  // namespace
}  // namespace klavora::shell
