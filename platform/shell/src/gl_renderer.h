#pragma once
// Whether the web views' GL would be drawn by a software renderer (Mesa's llvmpipe and the like). There
// the GL compositing of a page costs far more CPU and memory than it saves, and the program's small
// windows are drawn without it.
#include <optional>
#include <string>
#include <vector>

namespace klavora::shell {

// What the decision is made from, so that it can be tested without a machine of each kind.
struct GlEnvironment {
  std::optional<std::string> libgl_always_software;  // LIBGL_ALWAYS_SOFTWARE
  std::optional<std::string> gallium_driver;         // GALLIUM_DRIVER
  std::optional<std::string> override_mode;          // KLAVORA_GL_COMPOSITING: "auto", "always" or "never"
  // The kernel drivers of the render nodes (/dev/dri/renderD*) this user may open; empty when none.
  std::vector<std::string> render_node_drivers;
};

GlEnvironment read_gl_environment();

// True when the small windows should be drawn without GL compositing: forced by KLAVORA_GL_COMPOSITING
// ("never" draws them without, "always" with, anything else decides), or when GL would be software:
// Mesa told so (LIBGL_ALWAYS_SOFTWARE, a software GALLIUM_DRIVER) or no render node with a GPU driver
// can be opened (vgem has no GPU behind it).
bool small_windows_without_compositing(const GlEnvironment& env);

}  // namespace klavora::shell
