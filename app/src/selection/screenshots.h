#pragma once
// Still screenshots: a picked area or window of the selection overlay, or the whole main display,
// written as a PNG into the screenshots folder and added to the library, with sound and notice.
#include <optional>

#include "core/command_args.h"
#include "core/state/capture_item.h"
#include "klavora/capture/types.h"

namespace klavora::app {

class App;

inline constexpr const char* kScreenshotSavedTitle = "Screenshot saved";
inline constexpr const char* kPathCopiedSuffix = " \u00B7 path copied";
// Pause between hiding the overlay (or the popover) and the shot, so neither is in the picture.
inline constexpr std::uint32_t kBeforeStillMs = 140;

// Takes one still of the main display (or a region of it, in display points) and makes it a library
// item: permission, main display, a fresh file in the screenshots folder, the backend's PNG (native
// pixels, or points with the `screenshot_points` setting; never the pointer), the "Tink" sound, the
// item, its thumbnail thread, the announcement and, when asked for, the annotator. Blocking.
Result<CaptureItem> capture_still(App& app, const std::optional<capture::Region>& region);

// Hands a new screenshot to the chosen annotator hook (`AnnotatorHook`, core/extensions.h).
void maybe_open_annotator(App& app, const CaptureItem& item);

// Body of `finish_selection` (region, label): the still of the picked area or window.
Result<Json> finish_selection_command(App& app, const Args& args);
// Body of `take_screenshot_full`: the still of the whole main display.
Result<Json> take_screenshot_full_command(App& app, const Args& args);

// What the tray's "Screenshot full screen" item runs on the blocking pool: the whole-screen still, its
// failure shown in a notice.
void take_screenshot_full_from_tray(App& app);

}  // namespace klavora::app
