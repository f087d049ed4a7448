#include "windows/hud.h"

#include <algorithm>

#include "core/app.h"
#include "core/state.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"
#include "windows/card_window.h"
#include "windows/work_area.h"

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
  // Shown with its card drawn, so that the card's time on the screen is counted from then.
  o.show_when_painted = true;
  return o;
}

// Sleeps `duration_ms`, then hides the card when the notice it belongs to is still the newest one.
void start_hider(App& app, std::uint64_t duration_ms, std::uint64_t generation) {
  app.state().notice_timers.start(duration_ms, [&app, generation] {
    AppState* state = app.try_state();
    auto current = state ? state->hud_message.with([](const auto& m) { return m ? m->generation : 0; }) : 0;
    if (current != 0 && current == generation) hide_hud(app);
  });
}

}  // namespace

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

  // 3.–4. Place the card at the bottom right of the work area, building the window the first time (its
  // page reads the stored notice when it loads).
  shell::Point at = hud_position(shell::Rect{area->x, area->y, area->width, area->height});
  if (app.shell().has_window(kHudLabel)) {
    (void)app.shell().move_window(kHudLabel, at);
  } else if (auto built = app.shell().create_window(hud_window(at)); !built) {
    log::warn(kTarget, "hud window failed", {{"error", built.error()}});
    return;
  }

  // 5. Send the notice stored now (maybe a newer one from a concurrent call) while holding the lock. It
  // goes before the window is shown: a hidden card's page draws the new notice before the window shows
  // again, never the one before.
  state.hud_message.with([&](const std::optional<HudMessage>& stored) {
    if (stored) (void)app.shell().emit("hud", to_json(*stored));  // a failed emit is dropped
  });

  // 6. Show the card; it shows once its page has drawn the notice.
  (void)app.shell().show_window(kHudLabel);

  // 7. The hider of this generation, counting from when the card is on the screen.
  (void)app.shell().when_shown(kHudLabel, [&app, duration_ms, generation] {
    if (app.try_state()) start_hider(app, duration_ms, generation);
  });
}

std::optional<HudMessage> current_hud(App& app) { return app.state().hud_message.get(); }

void hide_hud(App& app) {
  if (app.shell().has_window(kHudLabel)) (void)app.shell().hide_window(kHudLabel);
}

Result<Json> get_hud_command(App& app, const Args&) {
  auto message = current_hud(app);
  return message ? to_json(*message) : Json(nullptr);
}

Result<Json> hide_hud_command(App& app, const Args&) {
  hide_hud(app);
  return Json(nullptr);
}

void stop_hud_hiders(App& app) {
  if (AppState* state = app.try_state()) state->notice_timers.stop();
}

}  // namespace klavora::app
