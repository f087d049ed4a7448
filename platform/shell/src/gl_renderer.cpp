/*
 * Gathers the GL variables and usable render nodes, judges from them alone whether pages go
 * without compositing, and turns that verdict into environment variables. run_gtk_shell runs these
 * steps before gtk_init_check, because GDK reads its settings as it starts. The names really set
 * collect in one process-wide list without a lock.
 */
#include "gl_renderer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace klavora::shell {
namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

bool truthy(const std::optional<std::string>& v) {
  return v && !v->empty() && *v != "0" && *v != "false" && *v != "no";
}

}  // namespace

GlEnvironment read_gl_environment() {
  GlEnvironment e;
  e.libgl_always_software = env("LIBGL_ALWAYS_SOFTWARE");
  e.gallium_driver = env("GALLIUM_DRIVER");
  e.override_mode = env("KLAVORA_GL_COMPOSITING");
  std::error_code ec;
  // Without /dev/dri the error code turns this into an empty range, so no driver is listed.
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("renderD", 0) != 0) continue;
    // Opening is the permission test: a node this user cannot open must not count as a GPU.
    int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    ::close(fd);
    std::error_code link_ec;
    auto driver = std::filesystem::read_symlink("/sys/class/drm/" + name + "/device/driver", link_ec);
    // An unreadable link still counts as a GPU, since "unknown" differs from "vgem".
    e.render_node_drivers.push_back(link_ec ? std::string("unknown") : driver.filename().string());
  }
  return e;
}

bool pages_without_compositing(const GlEnvironment& env) {
  if (env.override_mode == "never") return true;
  if (env.override_mode == "always") return false;
  if (truthy(env.libgl_always_software)) return true;
  if (env.gallium_driver &&
      (*env.gallium_driver == "llvmpipe" || *env.gallium_driver == "softpipe" || *env.gallium_driver == "swrast"))
    return true;
  // True for an empty list and for {"vgem"}; {"vgem", "i915"} gives false.
  return std::none_of(env.render_node_drivers.begin(), env.render_node_drivers.end(),
                      [](const std::string& d) { return d != "vgem"; });
}

std::vector<EnvSetting> environment_without_gl(bool pages_plain) {
  if (!pages_plain) return {};
  return {{"GDK_GL", "disable"},
          {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
          {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
          {"WEBKIT_WEB_RENDER_DEVICE_FILE", "none"}};
}

namespace {
std::vector<std::string>& set_names() {
  static std::vector<std::string> names;
  return names;
}
}  // namespace

void keep_gl_out_of_process(bool pages_plain) {
  for (const auto& [name, value] : environment_without_gl(pages_plain)) {
    // A variable set to an empty string is kept too, and its name stays off the list.
    if (std::getenv(name.c_str())) continue;
    ::setenv(name.c_str(), value.c_str(), 1);
    set_names().push_back(name);
  }
}

const std::vector<std::string>& variables_set_for_pages() { return set_names(); }

}  // namespace klavora::shell
