#pragma once
// The notice window "hud": a small borderless card at the bottom right of the work area that tells
// the user what just happened (a link was copied, an upload failed, the account was signed out) and
// hides itself after a while. The window is built by the first notice and kept, hidden between notices,
// so that its page is there and listening when the next one comes. The most recent notice stays in the
// state so the card's page can read it when it loads.
#include <cstdint>
#include <optional>
#include <string>

#include "core/command_args.h"
#include "core/state/hud_message.h"
#include "klavora/shell/shell.h"

namespace klavora::app {

class App;

// The time an ordinary notice stays up.
inline constexpr std::uint64_t kHudNoticeMs = 3200;

inline constexpr int kHudWidth = 380;
inline constexpr int kHudHeight = 74;
inline constexpr int kHudMargin = 18;

// Whether the card shows the upload progress of its capture instead of the body.
enum class HudProgress { off, on };

// Stores the notice (one generation above the previous one, 1 for the first), sends the event "hud"
// with the stored notice, shows the card (creating the window "hud" the first time), and, once the
// card is on the screen, starts a thread that hides it after `duration_ms` unless a newer notice
// replaced it. Reports nothing: a failure to build the window is logged ("hud window failed").
void show_hud_msg(App& app, std::string title, std::string body, std::optional<std::string> item_id,
                  HudProgress progress, std::uint64_t duration_ms);

// The card's top-left corner: the bottom-right corner of the work area, 18 points in from both
// edges (kept inside the work area when it is narrower than the card).
shell::Point hud_position(const shell::Rect& work_area);

// The notice shown last, or none when no notice was shown since start.
std::optional<HudMessage> current_hud(App& app);

// Hides the card if the window exists; errors are ignored and the stored notice stays.
void hide_hud(App& app);

// Command bodies: `get_hud` answers the current notice or null; `hide_hud` answers null.
Result<Json> get_hud_command(App& app, const Args& args);
Result<Json> hide_hud_command(App& app, const Args& args);

// Wakes every waiting notice hider of this program and lets it end without touching the program,
// then waits until they have all ended. For tests that let their App go, and for an orderly shut-down.
void stop_hud_hiders(App& app);

}  // namespace klavora::app
