// The camera bubble's window on a real X server with a window manager (Xvfb + openbox), through the
// real shell: the sizes from the settings, the fit into a recording area and a drag held inside it,
// each read back from the window system as root geometry (xwininfo).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "core/app.h"
#include "wiring/dispatch.h"
#include "core/extensions.h"
#include "core/settings_store.h"
#include "recording/camera_geometry.h"
#include "wiring/setup.h"
#include "core/state.h"
#include "klavora/testing/temp_dir.h"
#include "klavora/testing/xvfb.h"
#include "../../e2e/program_runner.h"
#include "../windows/page_shell.h"

using namespace klavora;
using namespace klavora::testing;
using namespace std::chrono_literals;

namespace {

using Geometry = WindowGeometry;

std::string text(const Geometry& g) { return geometry_text(g); }

// The bubble's window as the X server has it: its place on the root and its size.
Geometry bubble_on_screen() { return viewable_with_role("camera"); }

// Waits until the bubble is on screen as expected; what it last was otherwise.
Geometry await_bubble(const Geometry& expected) {
  Geometry seen;
  wait_until([&] { return (seen = bubble_on_screen()) == expected; }, 10s);
  return seen;
}

}  // namespace

TEST(CameraBubbleX11, SizesFitsAndDragsReadBackFromTheWindowSystem) {
  XvfbServer xvfb("1280x800x24");
  ASSERT_TRUE(xvfb.ok());
  xvfb.export_display();
  TempHome home;
  setenv("NO_AT_BRIDGE", "1", 1);
  ProgramRunner openbox("openbox");
  ASSERT_TRUE(start_window_manager(openbox, home.home() / "openbox.out"));

  auto context = config::build_app_context();
  ASSERT_TRUE(context);
  std::unique_ptr<app::App> application;
  bool timed_out = false;
  std::mutex m;
  std::vector<std::string> failures;
  std::thread driver;
  auto check = [&](const std::string& what, const Geometry& expected, const Geometry& seen) {
    if (seen == expected) return;
    std::lock_guard l(m);
    failures.push_back(what + ": expected " + text(expected) + ", the window system has " + text(seen));
  };

  auto sc = page_shell_config("com.orvendel.klavora.cameratest", home.home() / "webdata", "/none.html", "");
  shell::Hooks hooks;
  hooks.window_event = [&](const shell::WindowEventInfo& e) { app::handle_window_event(*application, e); };
  hooks.command = [&](shell::CommandCall call, shell::Reply reply) {
    app::dispatch_command(*application, std::move(call), std::move(reply));
  };
  hooks.setup = [&]() -> Result<void> {
    if (auto r = app::setup(*application); !r) return r;
    // A longer guard than the page tests': every case waits for the window manager.
    g_timeout_add_seconds(
        240,
        [](gpointer p) -> gboolean {
          *static_cast<bool*>(p) = true;
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        &timed_out);
    driver = std::thread([&] {
      app::App& a = *application;
      auto& bubble = *a.extensions().camera_bubble;
      auto reopen = [&](std::uint32_t size, const char* shape) {
        app::change_settings(a, [&](app::Settings& s) {
          s.camera_size = size;
          s.camera_shape = shape;
          s.camera_pos = app::CameraPos{200, 100};
          return true;
        });
        bubble.close();
        wait_until([&] { return !a.shell().has_window("camera") && bubble_on_screen() == Geometry{}; }, 10s);
        if (auto opened = bubble.open(); !opened) {
          std::lock_guard l(m);
          failures.push_back("open: " + opened.error());
        }
      };

      // Sizes from the settings: clamped to 96..480, portrait 4/3 as tall.
      const struct {
        std::uint32_t size;
        const char* shape;
        Geometry expected;
      } sizes[] = {
          {50, "circle", {200, 100, 96, 96}},
          {1000, "rounded", {200, 100, 480, 480}},
          {180, "portrait", {200, 100, 180, 240}},
      };
      for (const auto& c : sizes) {
        reopen(c.size, c.shape);
        check("size " + std::to_string(c.size) + " " + c.shape, c.expected, await_bubble(c.expected));
      }

      // Fitted into recording areas.
      const struct {
        capture::Region area;
        std::uint32_t size;
        const char* shape;
        Geometry expected;
      } fits[] = {
          {{100, 50, 1280, 720}, 180, "circle", {116, 574, 180, 180}},
          {{300, 200, 200, 150}, 180, "circle", {316, 216, 118, 118}},
          {{600, 300, 100, 100}, 180, "circle", {616, 316, 68, 68}},
          {{50, 400, 1000, 300}, 300, "portrait", {66, 416, 201, 268}},
      };
      for (const auto& c : fits) {
        reopen(c.size, c.shape);
        await_bubble({200, 100, static_cast<int>(app::bubble_size(c.size, c.shape).width),
                      static_cast<int>(app::bubble_size(c.size, c.shape).height)});
        bubble.pin_into(c.area);
        check("fit into " + std::to_string(int(c.area.width)) + "x" + std::to_string(int(c.area.height)), c.expected,
              await_bubble(c.expected));
      }

      // Pinned: a drag out of the area is undone to the nearest place inside it; free, it stays and
      // is remembered.
      reopen(180, "circle");
      await_bubble({200, 100, 180, 180});
      a.state().record_region.set(capture::Region{100, 50, 600, 400});
      run_command("xdotool windowmove " + window_with_role("camera") + " 900 700");
      check("dragged out of the area", {520, 270, 180, 180}, await_bubble({520, 270, 180, 180}));
      a.state().record_region.set(std::nullopt);
      run_command("xdotool windowmove " + window_with_role("camera") + " 900 500");
      check("dragged without an area", {900, 500, 180, 180}, await_bubble({900, 500, 180, 180}));
      if (!wait_until([&] { return a.state().settings.get().camera_pos == app::CameraPos{900, 500}; }, 30s)) {
        std::lock_guard l(m);
        failures.push_back("the free position was not remembered");
      }
      a.shell().exit(0);
    });
    return ok();
  };

  auto result =
      shell::run_gtk_shell(sc, hooks, [&](shell::Shell& s) { application = std::make_unique<app::App>(s, *context); });
  if (driver.joinable()) driver.join();
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(timed_out);
  {
    std::lock_guard l(m);
    for (const auto& f : failures) ADD_FAILURE() << f;
  }
  // Leave as the program does, without static destructors under its background threads; the
  // window manager goes first, Xvfb right after.
  std::fflush(nullptr);
  if (!HasFailure()) {
    openbox.stop();
    xvfb.leave_process(0);
  }
}
