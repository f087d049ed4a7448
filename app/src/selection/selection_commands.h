#pragma once
// The commands around the selection overlay: the four begin commands that open it, the recording
// hand-off of a finished selection (through the countdown when it is on), the countdown's end and
// cancel, the selection's cancel, and the conversion of the overlay's rectangles to display points.
#include <optional>
#include <string_view>

#include "core/command_args.h"
#include "klavora/capture/types.h"

namespace klavora::app {

class App;

// Fixed pauses of the hand-off.
inline constexpr std::uint32_t kAfterOverlayCloseMs = 60;  // overlay closed (and frame shown)
inline constexpr std::uint32_t kBeforeDirectStartMs = 80;  // then, without countdown
inline constexpr std::uint32_t kAfterCountdownMs = 140;    // countdown closed -> start

// A rectangle of the overlay's view (its CSS pixels, from the overlay window's top-left corner) in
// points relative to the primary display's top-left corner. Without an overlay window, or when its
// position is unknown, the rectangle comes back unchanged.
capture::Region overlay_region_to_display(App& app, const capture::Region& region);

// True when the text holds only Unicode white space (or nothing).
bool blank_text(std::string_view text);
// "window" for a label with a non-blank text, else "area" (a region without a label is an area).
const char* region_kind(const std::optional<std::string>& label);

// A region argument (object or array of four numbers, already checked), or none for null/absent.
std::optional<capture::Region> region_arg(const Args& args, const char* key);

Result<Json> begin_screenshot_command(App& app, const Args& args);
Result<Json> begin_area_recording_command(App& app, const Args& args);
Result<Json> begin_window_screenshot_command(App& app, const Args& args);
Result<Json> begin_window_recording_command(App& app, const Args& args);
Result<Json> finish_selection_record_command(App& app, const Args& args);  // region, label
Result<Json> countdown_done_command(App& app, const Args& args);
Result<Json> cancel_countdown_command(App& app, const Args& args);
Result<Json> cancel_selection_command(App& app, const Args& args);

}  // namespace klavora::app
