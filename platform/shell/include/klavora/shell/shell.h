#pragma once
// The web-view application shell as the program sees it: an event loop on the main thread, windows by
// label showing the embedded page, commands from the page and events to it, the tray item, global
// shortcuts, clipboard, dialogs, the opener, start at login, the updater facility and restart.
//
// One real implementation (GTK 3 + WebKitGTK, X11) lives in this folder; tests of the core use the
// recording fake (fake_shell.h). The core never includes GTK.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "klavora/base/json_fwd.h"
#include "klavora/base/result.h"
#include "klavora/shell/key_combo.h"
#include "klavora/shell/window_shape.h"
#include "klavora/updater/updater.h"

namespace klavora::shell {

using json::Json;

// Window positions, monitors and work areas are in desktop points with the origin at the primary
// monitor's top-left corner (see desktop_geometry.h); sizes are logical pixels (points).
struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};

// How a window is made. A window that offers minimise (decorated and `minimizable`) is listed in the
// taskbar and the window switcher; every other window is left out of them.
struct WindowOptions {
  std::string label;  // unique; also the X window role, so tests can find it
  std::string url;    // relative page address, e.g. "index.html#hud"
  std::string title;
  int width = 800;  // logical pixels
  int height = 600;
  std::optional<int> min_width, min_height;
  std::optional<Point> position;  // top-left in desktop points; centred on the primary monitor when absent
  bool visible = true;
  bool focused = true;       // take focus when shown
  bool accept_focus = true;  // false: never takes keyboard focus
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;  // RGBA visual and a see-through page background
  bool always_on_top = false;
  bool all_workspaces = false;
  bool click_through = false;        // empty input shape
  std::optional<WindowShape> shape;  // the part of the window that is shown; none: all of it
  // Where no compositing manager runs (a transparent window is black there), the window shows a still
  // of the screen under it, taken as it opens, behind its page.
  bool still_backdrop = false;
  // Shown only once its page has painted something (a picture of the page holds a pixel at least half
  // opaque), at every showing: until then the window stays off the screen, so that neither black (no
  // compositing manager) nor an empty window stands for a page that is still loading. Its page is hidden
  // meanwhile (the document's visibility), and becomes visible as the window shows.
  bool show_when_painted = false;
  // Mapped at once but cut to nothing until its page has painted something (as show_when_painted
  // waits for), then to its `shape`: for a window that is placed, moved and read back while its page
  // loads, which show_when_painted would keep off the screen meanwhile. Only where its shape cuts it
  // (no compositing manager, for a shape only without one); a shape set meanwhile waits as well.
  bool empty_until_painted = false;
  bool shadow = true;
  bool user_media = false;  // the page may open a camera (video only) and list the devices
  // Kept above this other window while both exist (a transient of it): window managers raise the
  // focused window over every other "always on top" one.
  std::optional<std::string> above_window;
  bool minimizable = true;  // false: the window manager offers no minimise
  bool maximizable = true;  // false: the window manager offers no maximise
  // Left out of every screenshot and recording of the screen: the window carries kContentProtectedProperty,
  // which the capture engine reads.
  bool content_protected = false;
};

// The X property (CARDINAL 1) on a content-protected window's own X window.
inline constexpr const char* kContentProtectedProperty = "_KLAVORA_CONTENT_PROTECTED";

// Where a window is, in desktop points: the outer frame (with the window manager's
// decorations) and the size of its inside (the page).
struct WindowGeometry {
  Rect outer;
  double inner_width = 0;
  double inner_height = 0;
};

enum class WindowEvent { moved, resized, focused, unfocused, close_requested, destroyed };

struct WindowEventInfo {
  std::string label;
  WindowEvent event;
  Point position;  // for moved
  Rect frame;      // current outer frame in desktop points
};

// One call of a command from a page (klavora/shell/command_call.h).
struct CommandCall;

// Answers one command call; may be called from any thread, exactly once.
using Reply = std::function<void(Result<Json>)>;

struct MenuItem {
  std::string id;  // empty for a separator
  std::string label;
  bool enabled = true;
};

struct TrayOptions {
  std::string id;  // "main"
  std::string tooltip;
  std::string icon_name;  // freedesktop icon name (fallback)
  std::string icon_png;   // the icon itself, PNG bytes; empty: the named icon
  std::vector<MenuItem> menu;
  std::function<void(Point)> on_activate;           // left click at a desktop point
  std::function<void(const std::string&)> on_menu;  // menu item id chosen
};

enum class KeyState { pressed, released };

// What the folder chooser is asked for.
struct FolderRequest {
  // The folder it opens in (its nearest existing parent while it does not exist yet); none: the
  // toolkit's default place.
  std::optional<std::filesystem::path> start;
  std::string title;  // what is being chosen ("Folder for Recordings")
  // The window it belongs to (a label): the chooser is its dialog, kept above it and centred on it, and
  // the window takes no input until the user answers. None, or a window that does not exist: a
  // chooser of its own, kept above every window.
  std::optional<std::string> parent;
};

// Hooks the application hands to the shell before it runs.
struct Hooks {
  // Runs once on the main thread when the loop starts; an error ends the program.
  std::function<Result<void>()> setup;
  // A second launch of the program reached this instance (its arguments are ignored).
  std::function<void()> second_instance;
  // A command call from a page; reply on any thread.
  std::function<void(CommandCall, Reply)> command;
  // A registered global shortcut was pressed or released (auto-repeat already dropped).
  std::function<void(const KeyCombo&, KeyState)> shortcut;
  // An event of one of the program's windows.
  std::function<void(const WindowEventInfo&)> window_event;
  // Runs once on the main thread after the loop has ended, while the shell is still there: the
  // program's own threads finish what they write here before the process leaves.
  std::function<void()> ended;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Event loop. Once the loop has ended the shell is still there for the program's threads, but every
  // call does nothing on the main thread and returns at once: work handed to post() is dropped, and a
  // call that would wait for the main thread answers an error (or nothing).
  virtual void post(std::function<void()> work) = 0;  // run on the main thread; never blocks
  virtual bool on_main_thread() const = 0;
  virtual void exit(int status) = 0;        // ends the loop; returns at once
  [[noreturn]] virtual void restart() = 0;  // replaces the process in place

  // Windows. Calls from other threads are carried to the main thread; create_window waits for it.
  virtual Result<void> create_window(const WindowOptions& options) = 0;
  virtual bool has_window(const std::string& label) = 0;
  virtual Result<void> show_window(const std::string& label) = 0;
  virtual Result<void> hide_window(const std::string& label) = 0;
  virtual Result<void> focus_window(const std::string& label) = 0;
  // The label is free at once (a new window may take it); the old window goes on the main thread.
  virtual Result<void> close_window(const std::string& label) = 0;
  // Closes the window as close_window does, then waits until it has left the screen: the window
  // system has taken it off (a window manager's frame around it too) and what it covered has been
  // painted again. An error when it is still there after `limit`, or when asked on the main thread,
  // which cannot wait for itself (the window is closed all the same).
  virtual Result<void> close_window_off_screen(const std::string& label, std::chrono::milliseconds limit) = 0;
  virtual Result<void> move_window(const std::string& label, Point top_left) = 0;
  virtual Result<void> resize_window(const std::string& label, int width, int height) = 0;
  virtual std::optional<bool> window_visible(const std::string& label) = 0;
  // Runs `shown` on the main thread once the window is on the screen (at once when it is, else when it
  // has first been drawn at its next showing); never when the window goes first. False when there is no
  // such window.
  virtual bool when_shown(const std::string& label, std::function<void()> shown) = 0;
  virtual std::optional<Rect> window_frame(const std::string& label) = 0;
  // The window's outer frame and inner size as the window system has them now; none when the window
  // does not exist or cannot be asked.
  virtual std::optional<WindowGeometry> window_geometry(const std::string& label) = 0;
  virtual Result<void> unminimize_window(const std::string& label) = 0;
  // Cuts the window to `shape` (none: the whole window again); for windows whose size or look changes.
  virtual Result<void> set_window_shape(const std::string& label, const std::optional<WindowShape>& shape) = 0;
  // Loads another of our pages into the window; `url` is relative, as in WindowOptions.
  virtual Result<void> load_page(const std::string& label, const std::string& url) = 0;
  // Every connected monitor's rectangle, desktop points.
  virtual std::vector<Rect> monitors() = 0;
  // Work area of the monitor holding `near` (the primary one when absent), desktop points; an empty
  // rectangle when there is no such monitor (none at all, or several and none of them primary).
  virtual Rect work_area(std::optional<Point> near = std::nullopt) = 0;

  // Events: sent to every window's page; never blocks. The one failure is a payload that cannot be
  // encoded (text that is not UTF-8); delivery itself is not reported.
  virtual Result<void> emit(const std::string& event, const Json& payload) = 0;
  // To one window only; false when it does not exist. A page that does not listen for the event yet
  // (one still loading, however long that takes) gets the last payload sent when it starts to.
  virtual bool emit_to(const std::string& label, const std::string& event, const Json& payload) = 0;
  // To the shown windows' pages only, for an event that refines `base_event` (a part of it sent more
  // often): a hidden window is not woken; it keeps the last payload and gets it when it is next shown,
  // unless `base_event` reached it after that payload. Never blocks; fails as emit does.
  virtual Result<void> emit_to_shown(const std::string& event, const std::string& base_event, const Json& payload) = 0;

  // Tray.
  virtual Result<void> create_tray(TrayOptions options) = 0;
  virtual void set_tray_title(const std::string& title) = 0;  // label beside the icon; "" clears it
  virtual std::optional<Point> tray_anchor() = 0;             // where the tray was last clicked

  // Clipboard.
  virtual Result<void> copy_text(const std::string& text) = 0;
  virtual Result<void> copy_png(const std::string& png_bytes) = 0;

  // Global shortcuts: all-or-nothing per combination; a refusal is an error text.
  virtual Result<void> register_shortcut(const KeyCombo& combo) = 0;
  virtual Result<void> unregister_shortcut(const KeyCombo& combo) = 0;
  virtual void unregister_all_shortcuts() = 0;

  // Dialogs. Blocks the caller until the user answers; never call on the main thread.
  virtual std::optional<std::filesystem::path> pick_folder(const FolderRequest& request) = 0;

  // Opener. Nothing goes through a shell.
  virtual Result<void> open_url(const std::string& url) = 0;
  virtual Result<void> open_path(const std::filesystem::path& path) = 0;
  virtual Result<void> reveal_path(const std::filesystem::path& path) = 0;

  // The updater facility (check, download, install; restart is restart()); none when the build has
  // no updater.
  virtual std::shared_ptr<updater::Updater> updater() = 0;

  // Start at login.
  virtual Result<void> set_autostart(bool enabled) = 0;
  virtual bool autostart_enabled() = 0;
};

}  // namespace klavora::shell
