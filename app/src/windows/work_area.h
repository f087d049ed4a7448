#pragma once
// The primary display's work area, which places the notices, the selection overlay, the windows
// around a recording, the camera bubble and the teleprompter.
#include "klavora/base/result.h"
#include "klavora/shell/shell.h"

namespace klavora::app {

class App;

inline constexpr const char* kNoPrimaryMonitor = "no primary monitor";

// The part of the primary monitor that windows may use, in logical points (global coordinates,
// origin at the primary display's top-left corner), and that monitor's scale factor.
struct WorkArea {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double scale = 1;
  bool operator==(const WorkArea&) const = default;
};

// The work area the shell reports for the primary monitor; "no primary monitor" when it reports none
// (an empty area). Takes no lock; callable from any thread.
Result<WorkArea> primary_work_area(App& app);
// The same from a shell rectangle (logical pixels) and the desktop's scale factor.
Result<WorkArea> work_area_of(const shell::Rect& area, double scale);

}  // namespace klavora::app
