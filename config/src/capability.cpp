/*
 * Decides whether a page may call a built-in command by looking up two fixed lists, one of window
 * labels and one of command names. The lists are independent: a listed window gets every listed
 * command, and nothing here can grant a command to one window alone. Both are compile-time
 * constants, so lookups need no set-up and change no state, and the accessors expose the same
 * arrays the check searches.
 */
#include "klavora/config/capability.h"

#include <algorithm>
#include <array>

namespace klavora::config {
namespace {

// The size is written out by hand. A label too many fails to compile, but one too few leaves an
// empty entry at the end, which an empty window label would then match, so change the 10 together
// with the list.
constexpr std::array<std::string_view, 10> kWindows = {"tray",  "camera", "countdown", "hud",      "onboarding",
                                                       "prefs", "select", "toolbar",   "annotate", "prompter"};

// The same size rule holds here: adding or removing a command means changing 105 and the count in
// its group's heading. The group counts add up to the total: 8 + 4 + 33 + 4 + 22 + 12 + 8 + 5 + 1
// + 3 + 1 + 4. Order has no effect on the check.
constexpr std::array<std::string_view, 105> kGranted = {
    // app (8)
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows",
    "plugin:app|shell_version",
    "plugin:app|version",
    // event (4)
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    // window (33): 27 read-only queries, then the few actions
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|theme",
    "plugin:window|title",
    "plugin:window|close",
    "plugin:window|hide",
    "plugin:window|show",
    "plugin:window|set_focus",
    "plugin:window|start_dragging",
    "plugin:window|internal_toggle_maximize",
    // web view (4)
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    // menu (22)
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    // tray (12)
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    // path (8)
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    // image (5)
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    // resources (1)
    "plugin:resources|close",
    // dialog (3)
    "plugin:dialog|message",
    "plugin:dialog|open",
    "plugin:dialog|save",
    // process (1)
    "plugin:process|restart",
    // updater (4)
    "plugin:updater|check",
    "plugin:updater|download",
    "plugin:updater|download_and_install",
    "plugin:updater|install",
};

}  // namespace

// The spans view the arrays directly, without a copy, and stay valid for the whole run, as do the
// texts in them.
std::span<const std::string_view> capability_windows() { return kWindows; }
std::span<const std::string_view> granted_builtin_commands() { return kGranted; }

// Comparison is exact and case-sensitive, with no wildcards or prefixes: "hud" with
// "plugin:window|show" from a local page gives true, while "plugin:window|set_size" is not listed
// and gives false, as does any command from "frame".
bool builtin_command_allowed(std::string_view window_label, std::string_view command, bool local_origin) {
  if (!local_origin) return false;
  if (std::find(kWindows.begin(), kWindows.end(), window_label) == kWindows.end()) return false;
  return std::find(kGranted.begin(), kGranted.end(), command) != kGranted.end();
}

}  // namespace klavora::config
