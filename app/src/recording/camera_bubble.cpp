#include "recording/camera_bubble.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cmath>
#include <future>
#include <optional>
#include <thread>

#include "core/app.h"
#include "core/capture_actions.h"
#include "core/extensions.h"
#include "core/settings_store.h"
#include "core/state.h"
#include "core/state_notifier.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"
#include "recording/recording_windows.h"
#include "windows/card_window.h"
#include "windows/prefs_onboarding.h"
#include "windows/work_area.h"

namespace klavora::app {
namespace {

constexpr const char* kTarget = "klavora_desktop_lib::camera";

// After placing the bubble in an area: how long it settles, how long the read-back may take, how
// close it must land, and how long a rebuild waits for the old window to go.
constexpr auto kSettle = std::chrono::milliseconds(150);
constexpr auto kReadBackWait = std::chrono::milliseconds(400);
constexpr double kLandedWithin = 2;
constexpr int kGoneChecks = 25;
constexpr auto kGoneCheckEvery = std::chrono::milliseconds(20);
// The size assumed when the bubble's own size cannot be read while it is held inside an area.
constexpr double kAssumedSide = 180;

struct BubbleSettings {
  std::optional<std::string> device;
  std::uint32_t size = 180;
  std::optional<BubblePoint> pos;
  std::string shape;
};

std::string point_text(BubblePoint p) {
  auto number = [](double v) {
    std::string t = std::to_string(v);
    t.erase(t.find_last_not_of('0') + 1);
    if (t.back() == '.') t.pop_back();
    return t;
  };
  return "(" + number(p.x) + ", " + number(p.y) + ")";
}

BubbleSettings bubble_settings(AppState& state) {
  return state.settings.with([](const Settings& s) {
    BubbleSettings out{s.camera_device_id, s.camera_size, std::nullopt, s.camera_shape};
    if (s.camera_pos) out.pos = BubblePoint{s.camera_pos->x, s.camera_pos->y};
    return out;
  });
}

void remember_camera_position(App& app, BubblePoint p) {
  change_settings(app, [p](Settings& s) {
    if (s.camera_pos && s.camera_pos->x == p.x && s.camera_pos->y == p.y) return false;
    s.camera_pos = CameraPos{p.x, p.y};
    return true;
  });
}

class PageCameraBubble final : public CameraBubble {
 public:
  explicit PageCameraBubble(App& app) : app_(app) {}

  Result<void> open() override {
    auto& shell = app_.shell();
    const BubbleSettings set = bubble_settings(app_.state());
    const BubbleSize size = bubble_size(set.size, set.shape);
    if (shell.has_window(kCameraWindow)) {
      apply_frame(size, std::nullopt);
      shell.emit_to(kCameraWindow, "camera-device", set.device.value_or(""));
      shell.emit_to(kCameraWindow, "camera-shape", set.shape);
      return ok();
    }
    auto area = primary_work_area(app_);
    if (!area) return fail(area.error());
    const BubblePoint at =
        bubble_open_position(set.pos, capture::Region{area->x, area->y, area->width, area->height}, size);

    // A new window is on its way to nowhere but where it opens (ahead of its creation on the main thread).
    shell.post([this] { heading_to_.reset(); });
    auto o = floating_card_window(kCameraWindow, camera_page_url(set.shape, set.device), "Camera");
    o.width = static_cast<int>(size.width);
    o.height = static_cast<int>(size.height);
    o.position = shell::Point{at.x, at.y};
    o.user_media = true;
    o.shape = bubble_window_shape(size, set.shape);
    // On the screen at once, so that it can be placed and read back while its page loads, but showing
    // nothing until the page has drawn the bubble (without a compositing manager the window would be a
    // black disc until then).
    o.empty_until_painted = true;
    // Turned on from the selection overlay's bar: the bubble stays over the overlay, which the window
    // manager raises with every click on it.
    if (shell.has_window("select")) o.above_window = "select";
    return shell.create_window(o);
  }

  void close() override {
    if (app_.shell().has_window(kCameraWindow)) (void)app_.shell().close_window(kCameraWindow);
  }

  void apply_frame(BubbleSize size, std::optional<BubblePoint> at) override { set_frame(size, at, 0); }

  // apply_frame for the placement numbered `placement` (0: none), which gives way when a newer one has
  // started since: placements may overlap, and the area of the newest is the one that holds the bubble.
  void set_frame(BubbleSize size, std::optional<BubblePoint> at, std::uint64_t placement) {
    App& app = app_;
    app.shell().post([this, &app, size, at, placement] {
      auto& shell = app.shell();
      if (!shell.has_window(kCameraWindow)) return;
      if (placement != 0 && placement != placements_.load()) return;
      (void)shell.resize_window(kCameraWindow, static_cast<int>(size.width), static_cast<int>(size.height));
      // Cut to the shape stored now (a shape change re-sizes the bubble through here as well).
      const std::string shape = app.state().settings.with([](const Settings& s) { return s.camera_shape; });
      (void)shell.set_window_shape(kCameraWindow, bubble_window_shape(size, shape));
      if (!at) return;
      if (auto now = shell.window_frame(kCameraWindow); !now || !near(BubblePoint{now->x, now->y}, *at))
        heading_to_ = at;
      (void)shell.move_window(kCameraWindow, shell::Point{at->x, at->y});
    });
  }

  void pin_into(const capture::Region& area) override {
    auto& shell = app_.shell();
    if (!shell.has_window(kCameraWindow)) return;
    const BubbleSettings set = bubble_settings(app_.state());
    const BubbleFrame target = fit_bubble_into(area, set.size, set.shape);
    const std::uint64_t placement = ++placements_;
    set_frame(target.size, target.at, placement);
    std::this_thread::sleep_for(kSettle);

    const std::optional<BubblePoint> got = read_back();
    const bool landed =
        got && std::abs(got->x - target.at.x) < kLandedWithin && std::abs(got->y - target.at.y) < kLandedWithin;
    log::info(kTarget, "camera bubble pinned into the recording area",
              {{"x", target.at.x},
               {"y", target.at.y},
               {"size", target.size.width},
               {"got", got ? json::Json(point_text(*got)) : json::Json("none")},
               {"landed", landed}});
    // A newer placement has started: where the bubble is, and whether it is rebuilt, is its business.
    if (landed || placement != placements_.load()) return;

    // The window manager kept it elsewhere: build it anew at the target from the settings.
    change_settings(app_, [&](Settings& s) {
      s.camera_pos = CameraPos{target.at.x, target.at.y};
      s.camera_size = target.size.width;
      return true;
    });
    close();
    for (int i = 0; i < kGoneChecks && shell.has_window(kCameraWindow); ++i)
      std::this_thread::sleep_for(kGoneCheckEvery);
    if (auto opened = open(); !opened)
      log::warn(kTarget, "camera bubble could not be rebuilt in the area", {{"error", opened.error()}});
  }

  void release_on_cancel() override {
    AppState& state = app_.state();
    state.record_region.set(std::nullopt);
    if (state.camera_on.exchange(false)) {
      close();
      state_changed(app_);
    }
  }

  void on_window_event(const shell::WindowEventInfo& event) override {
    if (event.label != kCameraWindow || event.event != shell::WindowEvent::moved) return;
    const BubblePoint p{event.position.x, event.position.y};
    const bool older = heading_to_ && !near(p, *heading_to_);
    if (heading_to_ && !older) heading_to_.reset();
    const auto area = app_.state().record_region.get();
    // A place the window had before it was sent where it is going now (its opening place, reported
    // late on a busy desktop): holding the bubble inside the area from there would undo the placement.
    if (area && older) return;
    if (!area) {
      remember_camera_position(app_, p);
      return;
    }
    double width = event.frame.width;
    double height = event.frame.height;
    if (!(width > 0 && height > 0)) {
      auto geometry = app_.shell().window_geometry(kCameraWindow);
      width = geometry ? geometry->outer.width : kAssumedSide;
      height = geometry ? geometry->outer.height : kAssumedSide;
    }
    if (auto held = hold_bubble_inside(p, *area, width, height))
      (void)app_.shell().move_window(kCameraWindow, shell::Point{held->x, held->y});
    else remember_camera_position(app_, p);
  }

 private:
  // Where the bubble's outer frame is now, asked on the main thread; none when it is gone, the answer
  // takes longer than kReadBackWait or the loop has ended (the shell drops the question unasked).
  std::optional<BubblePoint> read_back() {
    auto answer = std::make_shared<std::promise<std::optional<BubblePoint>>>();
    auto future = answer->get_future();
    App& app = app_;
    app.shell().post([&app, answer] {
      std::optional<BubblePoint> at;
      if (auto g = app.shell().window_geometry(kCameraWindow)) at = BubblePoint{g->outer.x, g->outer.y};
      answer->set_value(at);
    });
    if (future.wait_for(kReadBackWait) != std::future_status::ready) return std::nullopt;
    try {
      return future.get();
    } catch (const std::future_error&) {
      return std::nullopt;  // dropped unasked: the loop has ended
    }
  }

  // Within half a point, as the window system may round a place.
  static bool near(BubblePoint a, BubblePoint b) { return std::abs(a.x - b.x) <= 0.5 && std::abs(a.y - b.y) <= 0.5; }

  App& app_;
  // The number of the newest placement into an area (pin_into), from 1.
  std::atomic<std::uint64_t> placements_{0};
  // Where the bubble was last sent and the window system has not reported it yet: until then a move
  // it reports is one from before (main thread only).
  std::optional<BubblePoint> heading_to_;
};

}  // namespace

std::unique_ptr<CameraBubble> make_page_camera_bubble(App& app) { return std::make_unique<PageCameraBubble>(app); }

std::string camera_page_url(std::string_view shape, const std::optional<std::string>& device) {
  std::string url = "index.html#camera&shape=" + urlencode(shape);
  if (device) url += "&device=" + urlencode(*device);
  return url;
}

void drop_camera_on_cancel(App& app) { app.extensions().camera_bubble->release_on_cancel(); }

}  // namespace klavora::app
