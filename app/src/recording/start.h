#pragma once
// Starting a recording: the one operation every road ends in (record now, the selection and
// countdown hand-off, restart), and the main display it records on.
#include <cstdint>
#include <optional>
#include <string>

#include "klavora/base/result.h"
#include "klavora/capture/types.h"

namespace klavora::app {

class App;
struct AppState;

inline constexpr const char* kAlreadyRecording = "already recording";
inline constexpr const char* kNoMainDisplay = "no main display";

// Pauses of the start path.
inline constexpr std::uint32_t kBeforeNameMs = 120;
inline constexpr std::uint32_t kAfterCameraPinMs = 60;

// Starts recording the main display (no region) or a region of it, with kind "screen", "window" or
// "area". Refused with "already recording" while another recording runs or is being started; a
// refused start touches nothing of the other one. Any other failure closes the frame window.
// Blocks (permission, the capture engine's start): call it on the blocking pool.
Result<void> do_start_recording(App& app, std::optional<capture::Region> region, std::optional<std::string> label,
                                const char* kind);

// The id of the display flagged as the main one, or the backend's error / "no main display".
Result<std::uint32_t> main_display_id(AppState& state);

}  // namespace klavora::app
