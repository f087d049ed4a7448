// An area screenshot holds what lay under the selection overlay, never the overlay, however late the
// overlay leaves the screen: with the program's main loop busy when it should take the overlay down (as
// on a loaded machine), and with the window manager slow to take away the frame around it. The real
// shell and X11 capture on Xvfb with openbox and no compositing manager, where the overlay shows a still
// of the screen taken as it opened: the screen under it then changes colour, so any of the overlay in a
// shot shows the old colour.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <xcb/xcb.h>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "../../e2e/program_runner.h"
#include "../windows/page_shell.h"
#include "core/app.h"
#include "core/capture_actions.h"
#include "core/state.h"
#include "klavora/testing/temp_dir.h"
#include "klavora/testing/window_map_watch.h"
#include "klavora/testing/xvfb.h"
#include "library/library_ops.h"
#include "wiring/dispatch.h"
#include "wiring/setup.h"

namespace fs = std::filesystem;
using namespace klavora;
using namespace klavora::testing;
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kBefore = 0xc00000;  // the screen as the overlay opens on it
constexpr Rgb kAfter{0x00, 0xc0, 0x00};      // the screen under it by the time of the shot

// How a busy machine delays the overlay's leaving, and what ends the delay.
enum class Delay { main_loop_busy, window_manager_stopped };

// Pixels of a PNG file that are not `colour`, and the first of them.
struct Odd {
  long count = -1;
  Rgb first{};
};
Odd pixels_not(const fs::path& png, const Rgb& colour) {
  Odd odd;
  GdkPixbuf* picture = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  if (!picture) return odd;
  odd.count = 0;
  const int w = gdk_pixbuf_get_width(picture), h = gdk_pixbuf_get_height(picture);
  const int stride = gdk_pixbuf_get_rowstride(picture), channels = gdk_pixbuf_get_n_channels(picture);
  const guchar* pixels = gdk_pixbuf_get_pixels(picture);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      const Rgb seen{p[0], p[1], p[2]};
      if (seen == colour) continue;
      if (odd.count++ == 0) odd.first = seen;
    }
  }
  g_object_unref(picture);
  return odd;
}

bool any_file_with_content(const fs::path& folder) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.is_regular_file(ec) && e.file_size(ec) > 0) return true;
  return false;
}

// Another client's window over the whole screen in one colour, until removed: unmapped with a round
// trip, so the X server has taken it away when `remove` returns.
class Cover {
 public:
  explicit Cover(std::uint32_t rgb) : conn_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(conn_)) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    window_ = xcb_generate_id(conn_);
    const std::uint32_t values[] = {rgb, 1};  // its colour; no window manager's frame around it
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(conn_, window_);
    sync();
  }
  ~Cover() { xcb_disconnect(conn_); }
  void remove() {
    xcb_destroy_window(conn_, window_);
    sync();
  }

 private:
  void sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }
  xcb_connection_t* conn_;
  xcb_window_t window_ = 0;
};

Rgb screen_centre() {
  const auto px = screen_pixels({640, 400, 1, 1});
  return px.empty() ? Rgb{} : px[0];
}

}  // namespace

TEST(OverlayLeavesScreen, AnAreaScreenshotHoldsWhatWasUnderTheOverlayHoweverLateItLeaves) {
  XvfbServer xvfb("1280x800x24");
  ASSERT_TRUE(xvfb.ok());
  xvfb.export_display();
  TempHome home;
  setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_FALSE(write_program_settings(home, R"({"onboarded":true,"sounds":false})").empty());
  // The screen under everything, in the colour of the shot to come.
  Backdrop under(0x00c000);
  ASSERT_TRUE(under.ok());
  ProgramRunner openbox("openbox");
  ASSERT_TRUE(start_window_manager(openbox, home.home() / "openbox.out"));
  WindowMapWatch maps;
  ASSERT_TRUE(maps.ok());

  auto context = config::build_app_context();
  ASSERT_TRUE(context);
  std::unique_ptr<app::App> application;
  bool timed_out = false;
  std::mutex m;
  std::vector<std::string> failures;
  auto failed = [&](const std::string& what) {
    std::lock_guard l(m);
    failures.push_back(what);
  };
  std::thread driver;

  auto sc = page_shell_config("com.orvendel.klavora.overlaytest", home.home() / "webdata", "/none.html", "");
  shell::Hooks hooks;
  hooks.window_event = [&](const shell::WindowEventInfo& e) { app::handle_window_event(*application, e); };
  hooks.command = [&](shell::CommandCall call, shell::Reply reply) {
    app::dispatch_command(*application, std::move(call), std::move(reply));
  };
  hooks.setup = [&]() -> Result<void> {
    if (auto r = app::setup(*application); !r) return r;
    guard_loop(&timed_out);
    driver = std::thread([&] {
      app::App& a = *application;
      const fs::path pictures = app::library::pictures_dir(a.state());
      for (const Delay delay : {Delay::main_loop_busy, Delay::window_manager_stopped}) {
        const std::string name = delay == Delay::main_loop_busy ? "main loop busy" : "window manager stopped";
        std::error_code ec;
        fs::remove_all(pictures, ec);

        // The overlay opens over a screen of the colour before, and shows its still of it.
        Cover before(kBefore);
        if (!wait_until([] { return screen_centre() == Rgb{0xc0, 0x00, 0x00}; }, 30s)) {
          failed(name + ": the screen never showed the colour before");
          break;
        }
        const auto asked = std::chrono::steady_clock::now();
        if (auto opened = app::open_select_overlay_mode(a, false, false, false); !opened) {
          failed(name + ": " + opened.error());
          break;
        }
        if (!maps.wait_for_map("select", 60s, [&](const WindowMapWatch::Seen& s) { return s.mapped_at >= asked; })) {
          failed(name + ": the overlay never showed");
          break;
        }
        // Under the overlay the screen turns green; the overlay shows red, once its window manager has it
        // on the screen.
        before.remove();
        if (!wait_until([] { return screen_centre() == Rgb{0xc0, 0x00, 0x00}; }, 30s)) {
          failed(name + ": the overlay does not cover the screen");
          break;
        }

        // The delay, ended once a shot has been written or after a second and a half, well within what
        // the program waits for the overlay to leave.
        std::mutex hold_mutex;
        std::condition_variable hold_changed;
        bool holding = false, released = false;
        auto release = [&] {
          std::lock_guard l(hold_mutex);
          released = true;
          hold_changed.notify_all();
        };
        if (delay == Delay::main_loop_busy) {
          a.shell().post([&] {
            std::unique_lock l(hold_mutex);
            holding = true;
            hold_changed.notify_all();
            hold_changed.wait(l, [&] { return released; });
          });
          std::unique_lock l(hold_mutex);
          hold_changed.wait(l, [&] { return holding; });
        } else {
          ::kill(openbox.pid(), SIGSTOP);
        }

        // The user picked an area: (100, 100), 400 x 300.
        std::promise<Result<json::Json>> answered;
        auto answer = answered.get_future();
        app::dispatch_command(a,
                              {"select", "app://localhost", "finish_selection",
                               json::Json{{"region", json::Json::array({100, 100, 400, 300})}, {"label", nullptr}}},
                              [&answered](Result<json::Json> r) { answered.set_value(std::move(r)); });
        wait_until([&] { return any_file_with_content(pictures); }, 1500ms);
        release();
        if (delay == Delay::window_manager_stopped) ::kill(openbox.pid(), SIGCONT);

        if (answer.wait_for(60s) != std::future_status::ready) {
          failed(name + ": the screenshot never came");
          break;
        }
        auto item = answer.get();
        if (!item) {
          failed(name + ": " + item.error());
          continue;
        }
        const fs::path shot = (*item)["path"].get<std::string>();
        const Odd odd = pixels_not(shot, kAfter);
        if (odd.count != 0) {
          std::ostringstream what;
          what << name << ": " << odd.count << " pixels of the shot are not what lay under the overlay, the first "
               << odd.first;
          failed(what.str());
        }
      }
      // All well: leave now, as the program leaves, with its loop still running. The App's threads
      // (the notice's timer, the thumbnails) call into the shell until the process has gone; once the
      // loop had ended they would find no shell.
      bool all_well;
      {
        std::lock_guard l(m);
        all_well = failures.empty();
      }
      if (all_well) {
        ::kill(openbox.pid(), SIGCONT);
        openbox.stop();
        xvfb.leave_process(0);
      }
      a.shell().exit(0);
    });
    return ok();
  };

  auto result =
      shell::run_gtk_shell(sc, hooks, [&](shell::Shell& s) { application = std::make_unique<app::App>(s, *context); });
  if (driver.joinable()) driver.join();
  ::kill(openbox.pid(), SIGCONT);
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(timed_out);
  std::lock_guard l(m);
  for (const auto& f : failures) ADD_FAILURE() << f;
}
