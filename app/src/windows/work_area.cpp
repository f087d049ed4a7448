#include "windows/work_area.h"

#include <cmath>

#include "core/app.h"
#include "klavora/capture/gdk_scale.h"

namespace klavora::app {

Result<WorkArea> work_area_of(const shell::Rect& area, double scale) {
  // The shell answers an empty rectangle when the display has no monitor at all.
  if (!(area.width > 0) || !(area.height > 0)) return fail(kNoPrimaryMonitor);
  if (!(scale > 0)) scale = 1;
  // The shell already works in logical pixels (physical pixels divided by the scale).
  return WorkArea{area.x, area.y, area.width, area.height, scale};
}

Result<WorkArea> primary_work_area(App& app) {
  return work_area_of(app.shell().work_area(std::nullopt), static_cast<double>(capture::gdk_scale()));
}

}  // namespace klavora::app
