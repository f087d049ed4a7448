#pragma once
// The teleprompter: its document in prompter.json, its floating window (placed where the user left it
// when that is still on a screen), the five global shortcuts held while the window is open, and the
// window's rectangle handed to the pointer track as outside every recording. Our own windows are left
// out of every capture by the capture engine, so the window never shows in a recording or screenshot.
#include <optional>
#include <vector>

#include "klavora/base/result.h"
#include "klavora/shell/shell.h"
#include "prompter/prompter_doc.h"
#include "windows/work_area.h"

namespace klavora::app {
class App;
}

namespace klavora::app::prompter {

inline constexpr const char* kLabel = "prompter";
inline constexpr int kDefaultWidth = 640, kDefaultHeight = 260;
inline constexpr int kMinWidth = 320, kMinHeight = 140;

// The stored document (the default one when prompter.json is missing or unusable).
PrompterDoc load(App& app);
// Writes the document to prompter.json (failures are logged).
void store(App& app, const PrompterDoc& doc);

// Merges the given fields into the stored document, applies the bounds and stores it; the frame
// keeps its stored value.
void save_prompter(App& app, std::optional<std::string> script, std::optional<std::uint32_t> speed,
                   std::optional<std::uint32_t> size, std::optional<bool> autoplay);

struct Placement {
  shell::Point position;
  int width = kDefaultWidth;
  int height = kDefaultHeight;
  bool operator==(const Placement& o) const {
    return position.x == o.position.x && position.y == o.position.y && width == o.width && height == o.height;
  }
};

// The saved frame when the point 40 right and 20 below its top-left corner lies on one of the
// monitors (edges included); else 640 x 260, centred horizontally 12 points below the top of the work
// area. No monitors listed counts as none containing the point.
Placement placement(const std::optional<Frame>& frame, const std::vector<shell::Rect>& monitors, const WorkArea& area);

// Opens the window, or shows, un-minimises and focuses the open one. The error is the work area's or
// the shell's text.
Result<void> open(App& app);
// Closes the window when it exists.
void close_prompter(App& app);
// Reads the window's frame into the state and the pointer track's ignore list; nothing changes when
// the window cannot be asked. Main thread.
void remember_frame(App& app);
// Moves, resizes and the destruction of window "prompter" (main thread); other windows are ignored.
void on_window_event(App& app, const shell::WindowEventInfo& event);

}  // namespace klavora::app::prompter
