#pragma once
// Whether the pages would be composited by a software renderer (Mesa's llvmpipe and the like). There GL
// compositing costs far more CPU and memory than it saves (opening the full-screen selection view: 1-2.7
// CPU-s and +160 MB against 0.4 CPU-s and +58 MB without), and the windows are drawn without it. The
// program then sets up no GL at all in its own process: neither GDK nor WebKit opens an EGL or GLX
// display, which would map Mesa's driver and LLVM (about 55 MB) into it for nothing.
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

// True when the windows should be drawn without GL compositing: forced by KLAVORA_GL_COMPOSITING
// ("never" draws them without, "always" with, anything else decides), or when GL would be software:
// Mesa told so (LIBGL_ALWAYS_SOFTWARE, a software GALLIUM_DRIVER) or no render node with a GPU driver
// can be opened (vgem has no GPU behind it).
bool pages_without_compositing(const GlEnvironment& env);

// One variable the program sets in its own environment.
struct EnvSetting {
  std::string name;
  std::string value;
};

// What keeps GL out of the process when no page composites: GDK opens no GLX display at start
// (GDK_GL), WebKit keeps its DMA-BUF renderer and compositing off and is told the render device
// instead of asking an EGL display for it (WEBKIT_WEB_RENDER_DEVICE_FILE; "none" names no device,
// which is what a software renderer has). Empty when pages are composited. A variable the user set
// already is left as it is (the caller skips it).
std::vector<EnvSetting> environment_without_gl(bool pages_plain);

// Applies environment_without_gl: called before GTK starts, while the process has one thread.
void keep_gl_out_of_process(bool pages_plain);

// The variables keep_gl_out_of_process set (not those the user had set): the programs the shell starts
// for the user (a browser, a file manager) get the environment without them.
const std::vector<std::string>& variables_set_for_pages();

}  // namespace klavora::shell
