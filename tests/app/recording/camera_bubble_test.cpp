// The camera bubble without a display: its size and place from the settings, the fit into a recording
// area, its commands through the dispatcher (with the recording FakeShell), the moves the window-event
// hook remembers or holds inside the area, and the popover hiding when it loses the focus.
#include <atomic>
#include <thread>

#include "core/capture_actions.h"
#include "wiring/dispatch.h"
#include "recording/camera_bubble.h"
#include "recording/camera_commands.h"
#include "recording/camera_geometry.h"
#include "recording_fixture.h"

namespace klavora::rectest {
namespace {

using app::BubbleFrame;
using app::BubblePoint;
using app::BubbleSize;
using capture::Region;

TEST(CameraGeometry, SizeFromTheSettings) {
  struct Case {
    std::uint32_t size;
    const char* shape;
    BubbleSize expected;
  };
  const Case cases[] = {
      {50, "circle", {96, 96}},      {1000, "circle", {480, 480}},  {180, "portrait", {180, 240}},
      {96, "portrait", {96, 128}},   {480, "portrait", {480, 640}}, {0, "portrait", {96, 128}},
      {181, "portrait", {181, 241}}, {180, "Portrait", {180, 180}}, {200, "rounded", {200, 200}},
      {97, "portrait", {97, 129}},   {4294967295u, "", {480, 480}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " " + c.shape);
    EXPECT_EQ(app::bubble_size(c.size, c.shape), c.expected);
  }
}

TEST(CameraGeometry, ShapesOutsideTheThreeAreCircles) {
  for (const auto& [given, kept] : std::vector<std::pair<std::string, std::string>>{{"portrait", "portrait"},
                                                                                    {"rounded", "rounded"},
                                                                                    {"circle", "circle"},
                                                                                    {"Portrait", "circle"},
                                                                                    {"square", "circle"},
                                                                                    {"", "circle"},
                                                                                    {"rounded ", "circle"}}) {
    EXPECT_EQ(app::normalise_camera_shape(given), kept) << given;
  }
}

TEST(CameraGeometry, FitIntoARecordingArea) {
  struct Case {
    Region area;
    std::uint32_t size;
    const char* shape;
    BubbleFrame expected;
  };
  const Case cases[] = {
      {{100, 50, 1280, 720}, 180, "circle", {{180, 180}, {116, 574}}},
      {{0, 0, 200, 150}, 180, "circle", {{118, 118}, {16, 16}}},
      {{10, 20, 100, 100}, 180, "circle", {{68, 68}, {26, 36}}},
      {{0, 0, 1000, 300}, 300, "portrait", {{201, 268}, {16, 16}}},
      // The 64-point floor: a sliver of an area still gets a 64-point bubble, hanging out above it.
      {{0, 100, 40, 40}, 180, "circle", {{64, 64}, {16, 60}}},
      // The size setting is clamped before the fit: 50 is 96.
      {{0, 0, 1000, 1000}, 50, "rounded", {{96, 96}, {16, 888}}},
      {{0, 0, 1000, 1000}, 180, "portrait", {{180, 240}, {16, 744}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.area.width) + "x" + std::to_string(c.area.height) + " " + c.shape);
    EXPECT_EQ(app::fit_bubble_into(c.area, c.size, c.shape), c.expected);
  }
}

TEST(CameraGeometry, OpeningPlaceInTheWorkArea) {
  const Region work{0, 25, 1440, 875};
  struct Case {
    std::optional<BubblePoint> saved;
    BubbleSize size;
    BubblePoint expected;
  };
  const Case cases[] = {
      {std::nullopt, {180, 180}, {28, 25 + 875 - 180 - 28}}, {std::nullopt, {180, 240}, {28, 25 + 875 - 240 - 28}},
      {BubblePoint{300, 400}, {180, 180}, {300, 400}},       {BubblePoint{-50, 0}, {180, 180}, {0, 25}},
      {BubblePoint{1400, 890}, {180, 180}, {1260, 720}},
  };
  for (const auto& c : cases) EXPECT_EQ(app::bubble_open_position(c.saved, work, c.size), c.expected);
  // A work area smaller than the bubble keeps the bubble at its top-left corner.
  EXPECT_EQ(app::bubble_open_position(BubblePoint{500, 500}, Region{10, 20, 100, 100}, {180, 180}),
            (BubblePoint{10, 20}));
}

TEST(CameraGeometry, DragsHeldInsideTheArea) {
  const Region area{100, 50, 1280, 720};
  struct Case {
    BubblePoint p;
    std::optional<BubblePoint> moved_to;
  };
  const Case cases[] = {
      {{116, 574}, std::nullopt},           {{99.5, 590.5}, std::nullopt},  // within half a point of the range: stands
      {{99.4, 300}, BubblePoint{100, 300}}, {{1300, 700}, BubblePoint{1200, 590}}, {{0, 0}, BubblePoint{100, 50}},
  };
  for (const auto& c : cases) EXPECT_EQ(app::hold_bubble_inside(c.p, area, 180, 180), c.moved_to);
  // An area smaller than the bubble holds it at its left and top edges.
  EXPECT_EQ(app::hold_bubble_inside({300, 300}, Region{100, 50, 100, 100}, 180, 180), (BubblePoint{100, 50}));
}

TEST(CameraGeometry, WithoutACompositorTheWindowIsCutToTheBubble) {
  using shell::ShapePiece;
  struct Case {
    BubbleSize size;
    const char* shape;
    ShapePiece piece;
  };
  const Case cases[] = {
      {{180, 180}, "circle", {0, 0, 180, 180, 0, true}},
      {{200, 200}, "rounded", {0, 0, 200, 200, 28, false}},
      {{180, 240}, "portrait", {0, 0, 180, 240, 18, false}},
      {{96, 96}, "anything", {0, 0, 96, 96, 0, true}},
  };
  for (const auto& c : cases) {
    const auto shape = app::bubble_window_shape(c.size, c.shape);
    ASSERT_EQ(shape.pieces.size(), 1u) << c.shape;
    EXPECT_EQ(shape.pieces[0], c.piece) << c.shape;
    EXPECT_TRUE(shape.only_without_compositor) << "with a compositor the page's transparency shapes it";
  }
}

TEST(CameraUrl, ParametersArePercentEncoded) {
  EXPECT_EQ(app::camera_page_url("circle", std::nullopt), "index.html#camera&shape=circle");
  EXPECT_EQ(app::camera_page_url("portrait", std::string("label:Integrated Camera: é")),
            "index.html#camera&shape=portrait&device=label%3AIntegrated%20Camera%3A%20%C3%A9");
  EXPECT_EQ(app::camera_page_url("rounded", std::string("a-b.c_d~e")),
            "index.html#camera&shape=rounded&device=a-b.c_d~e");
}

class CameraBubble : public RecordingApp {
 protected:
  CameraBubble() { shell().work_area_rect = {0, 25, 1440, 875}; }
  ~CameraBubble() override { stop_pump(); }

  std::optional<shell::FakeShell::FakeWindow> bubble() {
    auto lock = shell().lock();
    auto it = shell().windows.find("camera");
    if (it == shell().windows.end()) return std::nullopt;
    return it->second;
  }
  std::vector<shell::FakeShell::Emitted> sent_to_camera() {
    auto lock = shell().lock();
    std::vector<shell::FakeShell::Emitted> out;
    for (const auto& e : shell().emitted)
      if (e.target == "camera") out.push_back(e);
    return out;
  }
  app::Settings settings() { return state().settings.get(); }
  void event(const std::string& label, shell::WindowEvent what, shell::Rect frame = {}) {
    app::handle_window_event(app(), shell::WindowEventInfo{label, what, {frame.x, frame.y}, frame});
  }
  // Runs the posted main-thread work as a main loop would, until stop_pump.
  void start_pump() {
    pumping_ = true;
    pump_ = std::thread([this] {
      while (pumping_) {
        shell().run_posted();
        std::this_thread::sleep_for(2ms);
      }
    });
  }
  void stop_pump() {
    pumping_ = false;
    if (pump_.joinable()) pump_.join();
  }

 private:
  std::atomic<bool> pumping_{false};
  std::thread pump_;
};

TEST_F(CameraBubble, WithoutAPrimaryMonitorTurningItOnFailsAndItStaysOff) {
  shell().work_area_rect = {};  // what the shell answers when no monitor is the primary one
  auto answer = call("set_camera", Json{{"on", true}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "no primary monitor");
  EXPECT_FALSE(bubble());
  EXPECT_FALSE(state().camera_on.load());
}

TEST_F(CameraBubble, TurningItOnOpensTheWindowFromTheSettings) {
  ASSERT_EQ(call("set_camera", Json{{"on", true}}), Json(nullptr));
  auto w = bubble();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->options.url, "index.html#camera&shape=circle");
  EXPECT_EQ(w->options.title, "Camera");
  EXPECT_EQ(w->options.width, 180);
  EXPECT_EQ(w->options.height, 180);
  ASSERT_TRUE(w->options.position);
  // 28 points in from the work area's left and bottom edges.
  EXPECT_EQ(w->options.position->x, 28);
  EXPECT_EQ(w->options.position->y, 25 + 875 - 180 - 28);
  EXPECT_TRUE(w->options.transparent);
  EXPECT_TRUE(w->options.always_on_top);
  EXPECT_TRUE(w->options.user_media);
  EXPECT_FALSE(w->options.decorations);
  EXPECT_FALSE(w->options.focused);
  EXPECT_TRUE(state().camera_on.load());
  auto toggled = named(events(), "app_camera_toggled");
  ASSERT_EQ(toggled.size(), 1u);
  EXPECT_EQ(toggled[0].properties["on"], true);
  EXPECT_GE(state_broadcasts(), 1u);

  // On again: no second window; the open one hears its device and shape again.
  ASSERT_EQ(call("set_camera", Json{{"on", true}}), Json(nullptr));
  auto sent = sent_to_camera();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].event, "camera-device");
  EXPECT_EQ(sent[0].payload, "");
  EXPECT_EQ(sent[1].event, "camera-shape");
  EXPECT_EQ(sent[1].payload, "circle");

  ASSERT_EQ(call("set_camera", Json{{"on", false}}), Json(nullptr));
  EXPECT_FALSE(has_window("camera"));
  EXPECT_FALSE(state().camera_on.load());
}

TEST_F(CameraBubble, SavedSizeShapePlaceAndDeviceShapeTheWindow) {
  change_settings([](app::Settings& s) {
    s.camera_size = 1000;
    s.camera_shape = "portrait";
    s.camera_pos = app::CameraPos{1400, -40};
    s.camera_device_id = "label:USB Camera";
  });
  ASSERT_EQ(call("set_camera", Json{{"on", true}}), Json(nullptr));
  auto w = bubble();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->options.url, "index.html#camera&shape=portrait&device=label%3AUSB%20Camera");
  EXPECT_EQ(w->options.width, 480);
  EXPECT_EQ(w->options.height, 640);
  // Pulled inside the work area.
  EXPECT_EQ(w->options.position->x, 1440 - 480);
  EXPECT_EQ(w->options.position->y, 25);
}

TEST_F(CameraBubble, AFailedOpeningLeavesItOff) {
  shell().refuse_windows.insert("camera");
  auto answer = call("set_camera", Json{{"on", true}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "window refused");
  EXPECT_FALSE(state().camera_on.load());
  EXPECT_TRUE(named(events(), "app_camera_toggled").empty());
}

TEST_F(CameraBubble, ShapeAndSizeAreStoredAndTheOpenBubbleFollows) {
  start_pump();
  ASSERT_EQ(call("set_camera", Json{{"on", true}}), Json(nullptr));

  ASSERT_TRUE(bubble()->options.shape);
  EXPECT_TRUE(bubble()->options.shape->pieces.at(0).ellipse) << "opened round";
  ASSERT_EQ(call("set_camera_shape", Json{{"shape", "portrait"}}), Json(nullptr));
  EXPECT_EQ(settings().camera_shape, "portrait");
  EXPECT_TRUE(eventually([&] { return bubble() && bubble()->frame.height == 240; }));
  EXPECT_TRUE(eventually([&] {
    auto w = bubble();
    return w && w->options.shape && w->options.shape->pieces.at(0) == shell::ShapePiece{0, 0, 180, 240, 18, false};
  })) << "re-cut to the portrait";
  auto sent = sent_to_camera();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().event, "camera-shape");
  EXPECT_EQ(sent.back().payload, "portrait");

  // Any other spelling is a circle, stored and sent as such.
  ASSERT_EQ(call("set_camera_shape", Json{{"shape", "Portrait"}}), Json(nullptr));
  EXPECT_EQ(settings().camera_shape, "circle");
  EXPECT_EQ(sent_to_camera().back().payload, "circle");
  auto shaped = named(events(), "app_camera_shape_set");
  ASSERT_EQ(shaped.size(), 2u);
  EXPECT_EQ(shaped[1].properties["shape"], "circle");

  ASSERT_EQ(call("resize_camera", Json{{"size", 1000}}), Json(nullptr));
  EXPECT_EQ(settings().camera_size, 480u);
  EXPECT_TRUE(eventually([&] { return bubble() && bubble()->frame.width == 480 && bubble()->frame.height == 480; }));
  ASSERT_EQ(call("resize_camera", Json{{"size", 20}}), Json(nullptr));
  EXPECT_EQ(settings().camera_size, 96u);

  // With the bubble closed the settings still change.
  ASSERT_EQ(call("set_camera", Json{{"on", false}}), Json(nullptr));
  ASSERT_EQ(call("resize_camera", Json{{"size", 200}}), Json(nullptr));
  EXPECT_EQ(settings().camera_size, 200u);
}

TEST_F(CameraBubble, MovesAreRememberedWithoutAnAreaAndHeldInsideOne) {
  ASSERT_EQ(call("set_camera", Json{{"on", true}}), Json(nullptr));
  event("camera", shell::WindowEvent::moved, {300, 200, 180, 180});
  ASSERT_TRUE(settings().camera_pos);
  EXPECT_EQ(*settings().camera_pos, (app::CameraPos{300, 200}));

  state().record_region.set(Region{100, 50, 1280, 720});
  // Inside (within half a point): remembered as it is.
  event("camera", shell::WindowEvent::moved, {99.5, 300, 180, 180});
  EXPECT_EQ(*settings().camera_pos, (app::CameraPos{99.5, 300}));
  // Outside: moved back to the nearest allowed place, nothing remembered.
  event("camera", shell::WindowEvent::moved, {1300, 700, 180, 180});
  EXPECT_EQ(*settings().camera_pos, (app::CameraPos{99.5, 300}));
  shell().run_posted();
  EXPECT_EQ(bubble()->frame.x, 1200);
  EXPECT_EQ(bubble()->frame.y, 590);

  // Without its size the bubble counts as 180 x 180.
  event("camera", shell::WindowEvent::moved, {1300, 700, 0, 0});
  shell().refuse_geometry = true;
  event("camera", shell::WindowEvent::moved, {1300, 700, 0, 0});
  EXPECT_EQ(bubble()->frame.x, 1200);

  // Other windows' moves are not the bubble's.
  event("toolbar", shell::WindowEvent::moved, {5, 5, 600, 56});
  EXPECT_EQ(*settings().camera_pos, (app::CameraPos{99.5, 300}));
}

TEST_F(CameraBubble, ThePopoverHidesWhenItLosesTheFocus) {
  ASSERT_TRUE(shell().create_window({.label = "tray"}));
  ASSERT_TRUE(shell().show_window("tray"));
  event("tray", shell::WindowEvent::focused);
  EXPECT_EQ(shell().window_visible("tray"), true);
  event("camera", shell::WindowEvent::unfocused);
  EXPECT_EQ(shell().window_visible("tray"), true);
  event("tray", shell::WindowEvent::unfocused);
  EXPECT_EQ(shell().window_visible("tray"), false);
}

TEST_F(CameraBubble, PinningFitsTheOpenBubbleIntoTheAreaAndRebuildsItWhenItDidNotLand) {
  start_pump();
  // Off: the area is kept, nothing is placed.
  auto first = call("pin_camera", Json{{"region", Json{{"x", 100}, {"y", 50}, {"width", 1280}, {"height", 720}}}});
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(*first, Json(nullptr));
  EXPECT_EQ(state().record_region.get(), (Region{100, 50, 1280, 720}));
  EXPECT_FALSE(has_window("camera"));
  ASSERT_EQ(call("pin_camera", Json{{"region", nullptr}}), Json(nullptr));
  EXPECT_FALSE(state().record_region.get());

  ASSERT_EQ(call("set_camera", Json{{"on", true}}), Json(nullptr));
  auto pinned_in = call("pin_camera", Json{{"region", Json{{"x", 100}, {"y", 50}, {"width", 1280}, {"height", 720}}}});
  ASSERT_TRUE(pinned_in) << pinned_in.error();
  ASSERT_EQ(*pinned_in, Json(nullptr));
  auto w = bubble();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->frame.x, 116);
  EXPECT_EQ(w->frame.y, 574);
  EXPECT_EQ(w->frame.width, 180);
  auto pinned = logs.find("camera bubble pinned into the recording area");
  ASSERT_EQ(pinned.size(), 1u);
  EXPECT_EQ(pinned[0].field("landed"), "true");
  EXPECT_FALSE(settings().camera_pos) << "a bubble that landed is not rebuilt";

  // A window that cannot be read back did not land: the bubble is built anew at the fitted place.
  shell().refuse_geometry = true;
  ASSERT_EQ(call("pin_camera", Json{{"region", Json{{"x", 10}, {"y", 20}, {"width", 100}, {"height", 100}}}}),
            Json(nullptr));
  EXPECT_EQ(settings().camera_size, 68u);
  EXPECT_EQ(settings().camera_pos, (app::CameraPos{26, 36}));
  w = bubble();
  ASSERT_TRUE(w) << "rebuilt";
  EXPECT_EQ(w->options.width, 96) << "reopened with the saved size raised to 96";
  {
    auto lock = shell().lock();
    EXPECT_GE(std::count(shell().closed.begin(), shell().closed.end(), "camera"), 1);
  }

  // A cancel forgets the area and turns the bubble off.
  const auto before = state_broadcasts();
  app::drop_camera_on_cancel(app());
  EXPECT_FALSE(state().record_region.get());
  EXPECT_FALSE(state().camera_on.load());
  EXPECT_FALSE(has_window("camera"));
  EXPECT_TRUE(eventually([&] { return state_broadcasts() > before; }));
  // Again, with the bubble off: only the area, no broadcast.
  state().record_region.set(Region{1, 2, 3, 4});
  const auto after = state_broadcasts();
  app::drop_camera_on_cancel(app());
  EXPECT_FALSE(state().record_region.get());
  EXPECT_EQ(state_broadcasts(), after);
}

// On a busy desktop the window system reports the bubble's opening place only after the area was set
// and the bubble sent into it: that report is from before the placement and must not pull the bubble
// to the area's nearest edge. Its arrival at the fitted place, and a drag after it, are the hook's as
// ever.
TEST_F(CameraBubble, AMoveReportedFromBeforeThePlacementLeavesThePinnedBubbleWhereItWasSent) {
  start_pump();
  ASSERT_EQ(call("set_camera", Json{{"on", true}}), Json(nullptr));
  ASSERT_EQ(bubble()->frame.x, 28);
  ASSERT_EQ(bubble()->frame.y, 692);
  ASSERT_EQ(call("pin_camera", Json{{"region", Json{{"x", 100}, {"y", 50}, {"width", 1280}, {"height", 720}}}}),
            Json(nullptr));
  stop_pump();
  ASSERT_EQ(bubble()->frame.x, 116);

  event("camera", shell::WindowEvent::moved, {28, 692, 180, 180});
  shell().run_posted();
  EXPECT_EQ(bubble()->frame.x, 116);
  EXPECT_EQ(bubble()->frame.y, 574);
  EXPECT_FALSE(settings().camera_pos);

  event("camera", shell::WindowEvent::moved, {116, 574, 180, 180});
  EXPECT_EQ(settings().camera_pos, (app::CameraPos{116, 574}));
  event("camera", shell::WindowEvent::moved, {1300, 700, 180, 180});
  shell().run_posted();
  EXPECT_EQ(bubble()->frame.x, 1200);
  EXPECT_EQ(bubble()->frame.y, 590);
  EXPECT_EQ(settings().camera_pos, (app::CameraPos{116, 574}));
}

// The view pins the bubble as its switch turns on; on a busy machine that pin is carried out first,
// while the bubble is still off, and only the area is kept. The bubble, once open, is fitted into it.
TEST_F(CameraBubble, AnAreaPinnedWhileTheBubbleWasOnItsWayIsWhereItIsFitted) {
  start_pump();
  ASSERT_EQ(call("pin_camera", Json{{"region", Json{{"x", 100}, {"y", 50}, {"width", 1280}, {"height", 720}}}}),
            Json(nullptr));
  EXPECT_FALSE(has_window("camera"));
  ASSERT_EQ(call("set_camera", Json{{"on", true}}), Json(nullptr));
  EXPECT_TRUE(eventually([&] { return logs.find("camera bubble pinned into the recording area").size() == 1; }));
  auto w = bubble();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->frame.x, 116);
  EXPECT_EQ(w->frame.y, 574);
}

// Placements overlap when the user moves the area while the last one still waits for the bubble to
// settle: the older one gives way. It neither moves the bubble after the newer one nor, finding the
// bubble at the newer place, rebuilds it at its own.
TEST_F(CameraBubble, APlacementOvertakenByANewerOneLeavesTheBubbleToIt) {
  ASSERT_EQ(call("set_camera", Json{{"on", true}}), Json(nullptr));
  shell().run_posted();
  auto& camera = *app().extensions().camera_bubble;
  std::thread older([&] { camera.pin_into(Region{100, 50, 1280, 720}); });
  ASSERT_TRUE(eventually([&] { return shell().waiting_posts() == 1; })) << "the older placement's frame";
  std::thread newer([&] { camera.pin_into(Region{300, 200, 600, 350}); });
  ASSERT_TRUE(eventually([&] { return shell().waiting_posts() == 2; })) << "the newer placement's frame";
  start_pump();
  older.join();
  newer.join();
  stop_pump();
  shell().run_posted();
  auto w = bubble();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->frame.x, 316);
  EXPECT_EQ(w->frame.y, 354);
  EXPECT_FALSE(settings().camera_pos) << "rebuilt";
  auto lock = shell().lock();
  EXPECT_EQ(std::count(shell().closed.begin(), shell().closed.end(), "camera"), 0);
}

TEST_F(CameraBubble, ChoosingAnotherCameraReachesTheOpenBubble) {
  ASSERT_EQ(call("set_camera", Json{{"on", true}}), Json(nullptr));
  ASSERT_EQ(call("set_input_device", Json{{"kind", "camera"}, {"id", "label:Other Cam"}}), Json(nullptr));
  auto sent = sent_to_camera();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].event, "camera-device");
  EXPECT_EQ(sent[0].payload, "label:Other Cam");
}

}  // namespace
}  // namespace klavora::rectest
