#pragma once
// The GTK/WebKitGTK implementation of Shell. Everything GTK happens on the main thread; the window
// registry (label -> window) is behind a mutex so any thread can ask whether a window exists.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "klavora/shell/desktop_geometry.h"
#include "klavora/shell/gtk_app.h"
#include "main_thread.h"
#include "updater_commands.h"

namespace klavora::shell {

class Components;  // tray, shortcuts, clipboard, opener, autostart

class GtkShell final : public Shell {
 public:
  // pages_plain: no page is composited with GL (gl_renderer.h), decided before GTK started.
  GtkShell(ShellConfig config, Hooks hooks, bool pages_plain = false);
  ~GtkShell() override;  // close()s it

  // Main thread, after gtk_init.
  Result<void> start();
  int exit_status() const { return exit_status_; }
  // The loop has ended (main thread): the work still queued for the main thread is dropped, and from now
  // on every call does nothing on the main thread and returns at once (one that waits for the main
  // thread answers an error, or nothing). Calls that only read the window registry still answer.
  void loop_ended();
  // Ends the shell's part on the desktop (main thread): loop_ended(), then the windows are destroyed
  // (without our handlers: no hook hears of them), the key grabs released and the tray item removed. The
  // object stays usable: every call does nothing and returns at once.
  void close();

  void post(std::function<void()> work) override;
  bool on_main_thread() const override;
  void exit(int status) override;
  [[noreturn]] void restart() override;

  Result<void> create_window(const WindowOptions& options) override;
  bool has_window(const std::string& label) override;
  Result<void> show_window(const std::string& label) override;
  Result<void> hide_window(const std::string& label) override;
  Result<void> focus_window(const std::string& label) override;
  Result<void> close_window(const std::string& label) override;
  Result<void> close_window_off_screen(const std::string& label, std::chrono::milliseconds limit) override;
  Result<void> move_window(const std::string& label, Point top_left) override;
  Result<void> resize_window(const std::string& label, int width, int height) override;
  std::optional<bool> window_visible(const std::string& label) override;
  bool when_shown(const std::string& label, std::function<void()> shown) override;
  std::optional<Rect> window_frame(const std::string& label) override;
  std::optional<WindowGeometry> window_geometry(const std::string& label) override;
  Result<void> unminimize_window(const std::string& label) override;
  Result<void> set_window_shape(const std::string& label, const std::optional<WindowShape>& shape) override;
  Result<void> load_page(const std::string& label, const std::string& url) override;
  std::vector<Rect> monitors() override;
  Rect work_area(std::optional<Point> near) override;

  Result<void> emit(const std::string& event, const Json& payload) override;
  bool emit_to(const std::string& label, const std::string& event, const Json& payload) override;
  Result<void> emit_to_shown(const std::string& event, const std::string& base_event, const Json& payload) override;

  Result<void> create_tray(TrayOptions options) override;
  void set_tray_title(const std::string& title) override;
  std::optional<Point> tray_anchor() override;

  Result<void> copy_text(const std::string& text) override;
  Result<void> copy_png(const std::string& png_bytes) override;

  Result<void> register_shortcut(const KeyCombo& combo) override;
  Result<void> unregister_shortcut(const KeyCombo& combo) override;
  void unregister_all_shortcuts() override;

  std::optional<std::filesystem::path> pick_folder(const FolderRequest& request) override;

  Result<void> open_url(const std::string& url) override;
  Result<void> open_path(const std::filesystem::path& path) override;
  Result<void> reveal_path(const std::filesystem::path& path) override;

  Result<void> set_autostart(bool enabled) override;
  bool autostart_enabled() override;
  std::shared_ptr<updater::Updater> updater() override;

  // Called by the page bridge (main thread).
  void handle_page_message(WebKitWebView* view, const std::string& text, std::function<void(std::string)> reply);
  const ShellConfig& config() const { return config_; }

  // One window. The GTK pointers are touched on the main thread only; `visible`, `destroyed` and the
  // frame are also read from other threads.
  struct WindowRecord {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WindowOptions options;
    std::atomic<bool> visible{false};
    std::atomic<bool> destroyed{false};
    bool composited = false;            // a compositing manager ran when the window was made
    std::atomic<std::uint32_t> xid{0};  // its X window, once made (0: none, or not on X11)
    // The still under a non-composited overlay, or the picture of its page that a window cut to nothing
    // until its page painted waited for (main thread).
    cairo_surface_t* backdrop = nullptr;
    bool show_pending = false;          // shown once its still is taken, or its page painted (main thread)
    bool follow_page = false;           // shaped to what its page paints (main thread)
    bool following = false;             // the page is being watched for that (main thread)
    bool picture_pending = false;       // a picture of the page is on its way (main thread)
    cairo_region_t* painted = nullptr;  // the shape last taken from the page (main thread)
    // A see-through page drawn without GL compositing is shown from fresh pictures of it (see
    // fresh_pictures.h): whether it is, the last one, whether one is on its way, whether another
    // is wanted when it comes, and whether the redraw queued for a new one is still to come (main thread).
    bool fresh_shown = false;
    cairo_surface_t* fresh = nullptr;
    bool fresh_pending = false;
    bool fresh_again = false;
    bool fresh_redraw = false;
    // The cut a new picture adds to a window shaped to its page, applied once that picture is drawn
    // (main thread).
    cairo_region_t* shape_due = nullptr;
    // A window shown once its page has painted (show_when_painted.h): whether its page is watched for
    // that, whether a picture is on its way, when the page finished loading and when the showing was
    // asked for (monotonic microseconds, 0: not yet) (main thread).
    bool paint_watched = false;
    // A window cut to nothing until its page has painted (WindowOptions::empty_until_painted): whether
    // it still is, and the cut it takes then (none: the whole window) (main thread).
    bool shape_held = false;
    std::optional<WindowShape> held_shape;
    bool paint_picture_pending = false;
    gint64 loaded_at = 0;
    gint64 show_asked_at = 0;
    // What runs once the window is on the screen, drawn (when_shown; main thread).
    std::vector<std::function<void()>> on_shown;
    void* handlers_data = nullptr;  // what our signal handlers on the window get (main thread)
    // Shown-only events sent while hidden: event -> its base event and the last payload (main thread).
    std::map<std::string, std::pair<std::string, std::string>> held;
    // The page's listeners by event, since its last load; and what was sent to this window alone before
    // its page listened for it: event -> the last payload (main thread).
    std::map<std::string, int> listening;
    std::map<std::string, std::string> unheard;
    ~WindowRecord() {
      if (backdrop) cairo_surface_destroy(backdrop);
      if (painted) cairo_region_destroy(painted);
      if (shape_due) cairo_region_destroy(shape_due);
      if (fresh) cairo_surface_destroy(fresh);
    }
    Rect frame() const {
      std::lock_guard lock(frame_mutex);
      return frame_;
    }
    void set_frame(const Rect& r) {
      std::lock_guard lock(frame_mutex);
      frame_ = r;
    }

   private:
    mutable std::mutex frame_mutex;
    Rect frame_;
  };
  // The window was mapped: its page gets what it was held back while hidden (main thread).
  void deliver_held(WindowRecord& w);
  // The window's page took on (or gave up) a listener for `event`; a page that listens now gets what
  // was sent to its window before (main thread, after the answer to the page's call).
  void page_listens(const std::string& label, const std::string& event, bool listens);
  // The monitors as the window system has them now (main thread).
  static DesktopGeometry desktop_geometry();

  // Window signal handlers (main thread).
  void window_destroyed(const std::string& label, WindowRecord* w);
  void window_event(const std::string& label, WindowEvent ev, const Rect& frame);

 private:
  struct MessageContext {
    GtkShell* self;
    WebKitWebView* view;
  };

  Result<void> create_window_on_main(const WindowOptions& options);
  std::shared_ptr<WindowRecord> find(const std::string& label);
  std::string label_of(WebKitWebView* view);
  void deliver(WebKitWebView* view, const std::string& event, const std::string& payload_text);
  Result<Json> builtin_command(const std::string& label, const std::string& name, const Json& args,
                               WebKitWebView* view);

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest*, gpointer);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer);

  ShellConfig config_;
  Hooks hooks_;
  WebKitWebContext* web_context_ = nullptr;
  std::string display_name_;  // the X display the windows are on (set in start())
  // No page is drawn with GL compositing (decided once at start, gl_renderer.h).
  bool pages_plain_ = false;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<WindowRecord>> windows_;
  std::unique_ptr<Components> components_;
  // Every piece of work the shell carries to the main thread; closed when the loop ends or the shell goes,
  // so none runs after the shell is gone and no caller waits for a loop that has ended.
  MainQueue queue_;
  int exit_status_ = 0;
  std::atomic<long> next_listener_{1};
  UpdaterCommands updater_commands_;
};

}  // namespace klavora::shell
