#include "windows/hud.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/app.h"
#include "core/state.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"
#include "selection/work_area.h"
#include "windows/card_window.h"

namespace klavora::app {
namespace {

constexpr const char* kTarget = "klavora_desktop_lib::hud";
constexpr const char* kHudLabel = "hud";

shell::WindowOptions hud_window(shell::Point at) {
  auto o = floating_card_window(kHudLabel, "index.html#hud", "Klavora");
  o.width = kHudWidth;
  o.height = kHudHeight;
  o.position = at;
  o.visible = true;
  o.accept_focus = false;
  // Without a compositing manager only the card itself shows (its width follows the text).
  o.shape = shell::WindowShape{};
  o.shape->follow_page = true;
  o.shape->only_without_compositor = true;
  return o;
}

// Sleeps `duration_ms`, then hides the card when the notice it belongs to is still the newest one.
// Hiding closes the window: its page (a web process of its own) is released until the next notice.
void start_hider(App& app, std::uint64_t duration_ms, std::uint64_t generation) {
  app.state().notice_timers.start(duration_ms, [&app, generation] {
    AppState* state = app.try_state();
    auto current = state ? state->hud_message.with([](const auto& m) { return m ? m->generation : 0; }) : 0;
    if (current != 0 && current == generation) hide_hud(app);
  });
}

}  // namespace

json::Json to_json(const HudMessage& m) {
  json::Json j = json::Json::object();
  j["title"] = m.title;
  j["body"] = m.body;
  j["item_id"] = m.item_id ? json::Json(*m.item_id) : json::Json(nullptr);
  j["generation"] = m.generation;
  j["progress"] = m.progress;
  return j;
}

shell::Point hud_position(const shell::Rect& area) {
  double x = area.x + area.width - kHudWidth - kHudMargin;
  double y = area.y + area.height - kHudHeight - kHudMargin;
  return {std::max(x, area.x), std::max(y, area.y)};
}

void show_hud_msg(App& app, std::string title, std::string body, std::optional<std::string> item_id,
                  HudProgress progress, std::uint64_t duration_ms) {
  AppState& state = app.state();

  // 1. Store the new notice.
  std::uint64_t generation = state.hud_message.with([&](std::optional<HudMessage>& stored) {
    std::uint64_t next = stored ? stored->generation + 1 : 1;
    stored = HudMessage{std::move(title), std::move(body), std::move(item_id), next, progress == HudProgress::on};
    return next;
  });

  // 2. The primary monitor's work area; without one the notice stays stored and nothing shows.
  auto area = primary_work_area(app);
  if (!area) {
    log::warn(kTarget, "hud needs a monitor", {{"error", area.error()}});
    return;
  }

  // 3.–5. Place the card at the bottom right of the work area, building the window the first time.
  shell::Point at = hud_position(shell::Rect{area->x, area->y, area->width, area->height});
  if (app.shell().has_window(kHudLabel)) {
    (void)app.shell().move_window(kHudLabel, at);
  } else if (auto built = app.shell().create_window(hud_window(at)); !built) {
    log::warn(kTarget, "hud window failed", {{"error", built.error()}});
    return;
  }
  (void)app.shell().show_window(kHudLabel);

  // 6. Send the notice stored now (maybe a newer one from a concurrent call) while holding the lock.
  state.hud_message.with([&](const std::optional<HudMessage>& stored) {
    if (stored) (void)app.shell().emit("hud", to_json(*stored));  // a failed emit is dropped
  });

  // 7. The hider of this generation.
  start_hider(app, duration_ms, generation);
}

std::optional<HudMessage> current_hud(App& app) { return app.state().hud_message.get(); }

void hide_hud(App& app) {
  if (app.shell().has_window(kHudLabel)) (void)app.shell().close_window(kHudLabel);
}

Result<Json> get_hud_command(App& app, const Args&) {
  auto message = current_hud(app);
  return message ? to_json(*message) : Json(nullptr);
}

Result<Json> hide_hud_command(App& app, const Args&) {
  hide_hud(app);
  return Json(nullptr);
}

void NoticeTimers::start(std::uint64_t duration_ms, std::function<void()> expired) {
  std::shared_ptr<Shared> shared = shared_;
  std::uint64_t epoch;
  {
    std::lock_guard lock(shared->mutex);
    epoch = shared->epoch;
    ++shared->live;
  }
  std::thread([shared, duration_ms, epoch, expired = std::move(expired)] {
    bool stopped;
    {
      std::unique_lock lock(shared->mutex);
      stopped = shared->changed.wait_for(lock, std::chrono::milliseconds(duration_ms),
                                         [&] { return shared->epoch != epoch; });
    }
    if (!stopped) expired();
    std::lock_guard lock(shared->mutex);
    --shared->live;
    shared->changed.notify_all();
  }).detach();
}

void NoticeTimers::stop() {
  std::unique_lock lock(shared_->mutex);
  ++shared_->epoch;
  shared_->changed.notify_all();
  shared_->changed.wait(lock, [&] { return shared_->live == 0; });
}

void stop_hud_hiders(App& app) {
  if (AppState* state = app.try_state()) state->notice_timers.stop();
}

}  // namespace klavora::app
