#include "gtk_shell.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include <cairo-xlib.h>
#include <gdk/gdkx.h>

#include "components.h"
#include "fresh_pictures.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"
#include "klavora/base/task_pool.h"
#include "main_thread.h"
#include "page_shape.h"
#include "page_script.h"
#include "randr_monitors.h"
#include "schemes.h"
#include "screen_leave.h"
#include "show_when_painted.h"
#include "upload_pool.h"
#include "window_region.h"

namespace klavora::shell {
namespace {

constexpr const char* kTarget = "klavora_shell";
// How long a window showing a still of the screen waits before taking it.
constexpr unsigned kStillDelayMs = 150;
// How often the pages' processes measure their own memory (see start()).
constexpr double kPageMemoryCheckSeconds = 300;

bool is_local_page(const char* uri) {
  if (!uri) return false;
  std::string u(uri);
  std::string origin = kPageOrigin;
  return u == origin || u.rfind(origin + "/", 0) == 0;
}

struct ReplyBox {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

// What our handlers on a window get. It holds the record: a handler may run after the registry let go of
// it (a window closed through the window manager).
struct WindowContext {
  GtkShell* self;
  std::string label;
  std::shared_ptr<GtkShell::WindowRecord> w;
};

void on_window_destroy(GtkWidget* widget, gpointer data) {
  auto* c = static_cast<WindowContext*>(data);
  c->w->destroyed = true;
  // The still goes with its window (its pixmap is the X server's: freed here, on the main thread).
  if (c->w->backdrop) {
    cairo_surface_destroy(c->w->backdrop);
    c->w->backdrop = nullptr;
  }
  // What the window's page sent to the screen through cairo's shared memory is given back too.
  release_idle_upload_pools(gtk_widget_get_display(widget));
  c->self->window_destroyed(c->label, c->w.get());
}

gboolean on_window_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* c = static_cast<WindowContext*>(data);
  c->self->window_event(c->label, WindowEvent::close_requested, c->w->frame());
  // The popover is only ever hidden; every other window closes.
  if (c->label == "tray") {
    gtk_widget_hide(widget);
    return TRUE;
  }
  return FALSE;
}

gboolean on_window_configure(GtkWidget*, GdkEventConfigure* ev, gpointer data) {
  auto* c = static_cast<WindowContext*>(data);
  Rect old = c->w->frame();
  Rect now =
      GtkShell::desktop_geometry().from_root(Rect{double(ev->x), double(ev->y), double(ev->width), double(ev->height)});
  c->w->set_frame(now);
  if (old.x != now.x || old.y != now.y) c->self->window_event(c->label, WindowEvent::moved, now);
  if (old.width != now.width || old.height != now.height) c->self->window_event(c->label, WindowEvent::resized, now);
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* c = static_cast<WindowContext*>(data);
  // A new page has no listeners yet: what is sent to the window alone waits for them.
  if (event == WEBKIT_LOAD_STARTED) c->w->listening.clear();
  if (event != WEBKIT_LOAD_FINISHED) return;
  c->w->loaded_at = g_get_monotonic_time();
  log::debug("klavora_shell::pages", "page loaded", {{"label", c->label}});
}

// Paints the still of the screen under a page whose background is transparent. The page is drawn on a
// layer of its own laid over the still: drawn without GL compositing it copies its see-through pixels
// rather than blending them, which on a window without an alpha channel would be black.
gboolean on_backdrop_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* c = static_cast<WindowContext*>(data);
  if (!c->w->backdrop) return FALSE;
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, c->w->backdrop, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  GtkWidget* page = gtk_bin_get_child(GTK_BIN(widget));
  if (!page) return TRUE;
  cairo_push_group(cr);
  gtk_container_propagate_draw(GTK_CONTAINER(widget), page, cr);
  cairo_pop_group_to_source(cr);
  cairo_paint(cr);
  return TRUE;
}

// The screen's pixels under `area` (root coordinates), at the desktop scale, copied by the X server
// into a pixmap of its own: the still takes none of our memory and reaches the window the same way. (A
// full-screen picture is 8 MB at 1080p and 33 MB at 4K; read through GDK it came into the process
// twice over, through cairo's shared-memory pool, whose pages stay resident.) Null when the pixels
// cannot be copied.
cairo_surface_t* still_of_screen(GtkWidget* window, const Rect& area) {
  GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(window));
  if (!GDK_IS_X11_WINDOW(root)) return nullptr;
  Display* display = GDK_WINDOW_XDISPLAY(root);
  const Window xroot = GDK_WINDOW_XID(root);
  const int scale = gdk_window_get_scale_factor(root);
  const int width = int(area.width) * scale, height = int(area.height) * scale;
  if (width <= 0 || height <= 0) return nullptr;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, xroot, &attributes)) return nullptr;

  GdkDisplay* gdk_display = gdk_window_get_display(root);
  gdk_x11_display_error_trap_push(gdk_display);
  const Pixmap pixmap = XCreatePixmap(display, xroot, unsigned(width), unsigned(height), unsigned(attributes.depth));
  XGCValues values{};
  values.subwindow_mode = IncludeInferiors;  // the windows on the screen, not the bare root
  GC gc = XCreateGC(display, pixmap, GCSubwindowMode, &values);
  XCopyArea(display, xroot, pixmap, gc, int(area.x) * scale, int(area.y) * scale, unsigned(width), unsigned(height), 0,
            0);
  XFreeGC(display, gc);
  if (gdk_x11_display_error_trap_pop(gdk_display) != 0) {
    gdk_x11_display_error_trap_push(gdk_display);
    XFreePixmap(display, pixmap);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    return nullptr;
  }
  cairo_surface_t* still = cairo_xlib_surface_create(display, pixmap, attributes.visual, width, height);
  cairo_surface_set_device_scale(still, scale, scale);
  struct Owned {
    Display* display;
    Pixmap pixmap;
  };
  static cairo_user_data_key_t owned_key;
  cairo_surface_set_user_data(still, &owned_key, new Owned{display, pixmap}, [](void* data) {
    auto* owned = static_cast<Owned*>(data);
    XFreePixmap(owned->display, owned->pixmap);
    delete owned;
  });
  return still;
}

void on_window_map(GtkWidget*, gpointer data) {
  auto* c = static_cast<WindowContext*>(data);
  c->w->visible = true;
  c->self->deliver_held(*c->w);
}

// The window's first drawing after it was mapped: what waits for it to be on the screen (when_shown)
// runs once that drawing has gone to the X server (idle sources run after the paint).
gboolean on_window_drawn(GtkWidget* widget, cairo_t*, gpointer data) {
  auto* c = static_cast<WindowContext*>(data);
  if (c->w->on_shown.empty() || !gtk_widget_get_mapped(widget)) return FALSE;
  using Waiting = std::vector<std::function<void()>>;
  auto* shown = new Waiting(std::move(c->w->on_shown));
  c->w->on_shown.clear();
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer d) -> gboolean {
        for (auto& f : *static_cast<Waiting*>(d)) f();
        return G_SOURCE_REMOVE;
      },
      shown, [](gpointer d) { delete static_cast<Waiting*>(d); });
  return FALSE;
}
void on_window_unmap(GtkWidget*, gpointer data) {
  GtkShell::WindowRecord& w = *static_cast<WindowContext*>(data)->w;
  w.visible = false;
  drop_fresh_picture(w);
}

gboolean on_window_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* c = static_cast<WindowContext*>(data);
  c->self->window_event(c->label, WindowEvent::focused, c->w->frame());
  return FALSE;
}

gboolean on_window_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* c = static_cast<WindowContext*>(data);
  c->self->window_event(c->label, WindowEvent::unfocused, c->w->frame());
  return FALSE;
}

}  // namespace

GtkShell::GtkShell(ShellConfig config, Hooks hooks, bool pages_plain)
    : config_(std::move(config)),
      hooks_(std::move(hooks)),
      pages_plain_(pages_plain),
      components_(std::make_unique<Components>()),
      updater_commands_(config_.updater, [](std::function<void()> work) { blocking_pool().submit(std::move(work)); }) {}

std::shared_ptr<updater::Updater> GtkShell::updater() { return config_.updater; }

GtkShell::~GtkShell() { close(); }

void GtkShell::loop_ended() { queue_.close(); }

void GtkShell::close() {
  loop_ended();
  // Windows still open are destroyed, our handlers taken off them first: they hold pointers to this
  // shell and to the window records, and a later draw or destroy would use them.
  decltype(windows_) windows;
  {
    std::lock_guard lock(mutex_);
    windows.swap(windows_);
  }
  for (auto& [label, w] : windows) {
    if (w->destroyed || !w->window) continue;
    w->destroyed = true;
    if (w->view) g_signal_handlers_disconnect_by_data(w->view, this);
    if (w->handlers_data) {
      if (w->view) g_signal_handlers_disconnect_by_data(w->view, w->handlers_data);
      g_signal_handlers_disconnect_by_data(w->window, w->handlers_data);  // frees the handlers' data
      w->handlers_data = nullptr;
    }
    gtk_widget_destroy(w->window);
  }
  components_->stop();
}

Result<void> GtkShell::start() {
  std::error_code ec;
  std::filesystem::create_directories(config_.web_data_dir, ec);
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", (config_.web_data_dir / "data").c_str(),
                                      "base-cache-directory", (config_.web_data_dir / "cache").c_str(), nullptr);
  // Each page's process reads the whole of its /proc/self/smaps at this interval to decide whether to drop
  // caches. At WebKit's 30 s that reading was more than half of the idle tray's CPU, and grew with the
  // pages' memory. Our pages stay far under the limit, and a memory shortage of the whole machine still
  // reaches them at once (the UI process watches the system's memory), so they check every five minutes.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(pressure, kPageMemoryCheckSeconds);
  web_context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                 "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_schemes(web_context_, &config_);
  if (const char* name = gdk_display_get_name(gdk_display_get_default())) display_name_ = name;
  log::info(kTarget, "pages drawn", {{"compositing", pages_plain_ ? "off" : "on"}});

  auto sc = components_->start([this](const KeyCombo& combo, KeyState state) {
    if (hooks_.shortcut) hooks_.shortcut(combo, state);
  });
  if (!sc) log::warn(kTarget, "shell services partly unavailable", {{"error", sc.error()}});

  for (const auto& w : config_.declared_windows) {
    if (auto r = create_window_on_main(w); !r) return fail("cannot create window " + w.label + ": " + r.error());
  }
  return ok();
}

void GtkShell::post(std::function<void()> work) { queue_.post(std::move(work)); }
bool GtkShell::on_main_thread() const { return is_main_thread(); }

void GtkShell::exit(int status) {
  queue_.post([this, status] {
    exit_status_ = status;
    gtk_main_quit();
  });
}

void GtkShell::restart() {
  log::info(kTarget, "restarting");
  log::flush();
  std::string exe = config_.executable.string();
  char* argv[] = {exe.data(), nullptr};
  ::execv(exe.c_str(), argv);
  log::error(kTarget, "restart failed", {{"error", std::strerror(errno)}});
  log::flush();
  _exit(1);
}

std::shared_ptr<GtkShell::WindowRecord> GtkShell::find(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::string GtkShell::label_of(WebKitWebView* view) {
  std::lock_guard lock(mutex_);
  for (auto& [label, w] : windows_)
    if (w->view == view) return label;
  return {};
}

Result<void> GtkShell::create_window(const WindowOptions& options) {
  return queue_.run_and_wait([this, options]() { return create_window_on_main(options); });
}

bool GtkShell::has_window(const std::string& label) { return find(label) != nullptr; }

void GtkShell::window_event(const std::string& label, WindowEvent ev, const Rect& frame) {
  if (!hooks_.window_event) return;
  WindowEventInfo info{label, ev, Point{frame.x, frame.y}, frame};
  hooks_.window_event(info);
}

void GtkShell::window_destroyed(const std::string& label, WindowRecord* w) {
  std::shared_ptr<WindowRecord> gone;  // the registry's reference, kept until the event is out
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it != windows_.end() && it->second.get() == w) {
      gone = std::move(it->second);
      windows_.erase(it);
    }
  }
  window_event(label, WindowEvent::destroyed, w->frame());
}

Result<void> GtkShell::create_window_on_main(const WindowOptions& o) {
  if (o.label.empty()) return fail("a window needs a label");
  if (find(o.label)) return fail("a window labelled `" + o.label + "` already exists");

  auto w = std::make_shared<WindowRecord>();
  w->options = o;
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->window = win;
  gtk_window_set_title(GTK_WINDOW(win), o.title.c_str());
  gtk_window_set_role(GTK_WINDOW(win), o.label.c_str());
  gtk_window_set_decorated(GTK_WINDOW(win), o.decorations);
  gtk_window_set_resizable(GTK_WINDOW(win), o.resizable);
  // A window the user can minimise stays in the taskbar and the window switcher, or it could only come
  // back through the tray; the others (cards, overlays, the popover, the fixed dialogs) stay out.
  const bool offers_minimize = o.decorations && o.minimizable;
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), !offers_minimize);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(win), !offers_minimize);
  gtk_window_set_keep_above(GTK_WINDOW(win), o.always_on_top);
  gtk_window_set_accept_focus(GTK_WINDOW(win), o.accept_focus);
  gtk_window_set_focus_on_map(GTK_WINDOW(win), o.focused && o.accept_focus);
  if (o.all_workspaces) gtk_window_stick(GTK_WINDOW(win));
  if (o.above_window) {
    if (auto parent = find(*o.above_window); parent && !parent->destroyed)
      gtk_window_set_transient_for(GTK_WINDOW(win), GTK_WINDOW(parent->window));
  }
  gtk_window_set_default_size(GTK_WINDOW(win), o.width, o.height);
  if (!o.resizable) gtk_widget_set_size_request(win, o.width, o.height);
  if (o.min_width || o.min_height) {
    GdkGeometry g{};
    g.min_width = o.min_width.value_or(1);
    g.min_height = o.min_height.value_or(1);
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  const DesktopGeometry desktop = desktop_geometry();
  std::optional<Point> root_position;
  if (o.position) root_position = desktop.to_root(*o.position);
  if (root_position) {
    gtk_window_move(GTK_WINDOW(win), static_cast<int>(root_position->x), static_cast<int>(root_position->y));
  } else if (const Rect area = desktop.work_area(); area.width > 0 && area.height > 0) {
    // Centred on the primary monitor (GTK centres on a monitor of its own choosing).
    const Point centred =
        desktop.to_root(Point{area.x + (area.width - o.width) / 2, area.y + (area.height - o.height) / 2});
    gtk_window_move(GTK_WINDOW(win), static_cast<int>(centred.x), static_cast<int>(centred.y));
  } else {
    gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  }
  // Without a compositing manager see-through pixels are black: such windows keep the ordinary
  // visual and show a still of the screen or only the shape they paint.
  GdkScreen* screen = gtk_widget_get_screen(win);
  w->composited = gdk_screen_is_composited(screen);
  if (o.transparent) {
    if (w->composited)
      if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, rgba);
    gtk_widget_set_app_paintable(win, TRUE);
  }
  const bool with_still = o.still_backdrop && !w->composited && root_position;

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "klavora", nullptr);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", ucm, nullptr));
  g_signal_connect_data(
      ucm, "script-message-with-reply-received::klavora", G_CALLBACK(on_script_message), new MessageContext{this, view},
      [](gpointer d, GClosure*) { delete static_cast<MessageContext*>(d); }, GConnectFlags(0));
  g_object_unref(ucm);
  w->view = view;
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, g_getenv("KLAVORA_DEVTOOLS") != nullptr);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, g_getenv("KLAVORA_PAGE_CONSOLE") != nullptr);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (pages_plain_)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (o.user_media) {
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_mock_capture_devices(settings, config_.mock_capture_devices);
  }
  if (o.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
    // The camera's page is a live picture, opaque inside its shape and repainted whole at every frame:
    // WebKit's blending cannot smear it, and a fresh picture per video frame would cost a page render
    // each.
    if (pages_plain_ && !o.user_media) show_fresh_pictures(w);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), this);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));

  {
    std::lock_guard lock(mutex_);
    windows_[o.label] = w;
  }

  auto* ctx = new WindowContext{this, o.label, w};
  w->handlers_data = ctx;
  g_signal_connect_data(
      win, "destroy", G_CALLBACK(on_window_destroy), ctx,
      [](gpointer data, GClosure*) { delete static_cast<WindowContext*>(data); }, GConnectFlags(0));
  g_signal_connect(win, "delete-event", G_CALLBACK(on_window_delete), ctx);
  g_signal_connect(win, "configure-event", G_CALLBACK(on_window_configure), ctx);
  g_signal_connect(win, "map", G_CALLBACK(on_window_map), ctx);
  // A window cut to nothing until its page painted is shown over the picture it waited for: WebKit
  // draws nothing of a page it has not shown yet until it has rendered it anew, which left the first
  // frames after the cut black.
  if (with_still || o.empty_until_painted) g_signal_connect(win, "draw", G_CALLBACK(on_backdrop_draw), ctx);
  g_signal_connect_after(win, "draw", G_CALLBACK(on_window_drawn), ctx);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), ctx);
  g_signal_connect(win, "unmap", G_CALLBACK(on_window_unmap), ctx);
  g_signal_connect(win, "focus-in-event", G_CALLBACK(on_window_focus_in), ctx);
  g_signal_connect(win, "focus-out-event", G_CALLBACK(on_window_focus_out), ctx);

  gtk_widget_realize(win);
  if (GdkWindow* gdk = gtk_widget_get_window(win); gdk && GDK_IS_X11_WINDOW(gdk))
    w->xid = static_cast<std::uint32_t>(GDK_WINDOW_XID(gdk));
  if (!o.minimizable || !o.maximizable) {
    // Without GDK_FUNC_ALL the listed functions are the ones offered.
    int functions = GDK_FUNC_MOVE | GDK_FUNC_CLOSE | (o.resizable ? GDK_FUNC_RESIZE : 0);
    if (o.minimizable) functions |= GDK_FUNC_MINIMIZE;
    if (o.maximizable) functions |= GDK_FUNC_MAXIMIZE;
    gdk_window_set_functions(gtk_widget_get_window(win), GdkWMFunction(functions));
  }
  if (o.content_protected) {
    const gulong protect[] = {1};
    gdk_property_change(gtk_widget_get_window(win), gdk_atom_intern_static_string(kContentProtectedProperty),
                        gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                        reinterpret_cast<const guchar*>(protect), 1);
  }
  if (o.click_through) {
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(win, empty);
    cairo_region_destroy(empty);
  }
  if (o.shape && (!o.shape->only_without_compositor || !w->composited)) {
    if (o.empty_until_painted && !o.shape->follow_page) {
      const WindowShape nothing;
      apply_shape(win, &nothing);
      w->held_shape = o.shape;
      shape_when_painted(w);
    } else {
      apply_shape(win, &*o.shape);
      if (o.shape->follow_page) follow_page(w);
    }
  } else if (o.transparent && !o.shape && !o.still_backdrop && !w->composited) {
    // Without a shape of its own a see-through window would be black wherever its page is see-through
    // (rounded corners): it is cut to what its page paints, nothing until it has painted.
    const WindowShape page{{}, false, true};
    apply_shape(win, &page);
    follow_page(w);
  }
  std::string url = std::string(kPageOrigin) + "/" + o.url;
  webkit_web_view_load_uri(view, url.c_str());
  gtk_widget_show(GTK_WIDGET(view));
  if (o.visible && with_still) {
    // The still is taken a moment later: a window that just went (the popover) leaves its pixels on
    // the screen until the windows under it have painted again.
    w->show_pending = true;
    struct Pending {
      std::shared_ptr<WindowRecord> w;
      Rect area;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, kStillDelayMs,
        [](gpointer data) -> gboolean {
          auto* p = static_cast<Pending*>(data);
          WindowRecord& w = *p->w;
          if (w.destroyed || !w.show_pending) return G_SOURCE_REMOVE;
          w.show_pending = false;
          w.backdrop = still_of_screen(w.window, p->area);
          gtk_widget_show(w.window);
          if (w.options.focused) gtk_window_present(GTK_WINDOW(w.window));
          return G_SOURCE_REMOVE;
        },
        new Pending{w, Rect{root_position->x, root_position->y, double(o.width), double(o.height)}},
        [](gpointer data) { delete static_cast<Pending*>(data); });
  } else if (o.visible && o.show_when_painted) {
    show_when_painted(w);
  } else if (o.visible) {
    gtk_widget_show(win);
  }
  return ok();
}

Result<void> GtkShell::show_window(const std::string& label) {
  auto w = find(label);
  if (!w) return fail("no window labelled `" + label + "`");
  queue_.post([w] {
    if (w->destroyed || w->show_pending) return;
    if (w->options.show_when_painted && !gtk_widget_get_mapped(w->window)) {
      show_when_painted(w);
      return;
    }
    gtk_widget_show(w->window);
    w->visible = true;
    if (w->follow_page) follow_page(w);
  });
  w->visible = true;
  return ok();
}

Result<void> GtkShell::hide_window(const std::string& label) {
  auto w = find(label);
  if (!w) return fail("no window labelled `" + label + "`");
  w->visible = false;
  queue_.post([w] {
    if (w->destroyed) return;
    w->show_pending = false;
    gtk_widget_hide(w->window);
  });
  return ok();
}

Result<void> GtkShell::focus_window(const std::string& label) {
  auto w = find(label);
  if (!w) return fail("no window labelled `" + label + "`");
  queue_.post([w] {
    // A window still waiting for its still comes to the front when it shows.
    if (!w->destroyed && !w->show_pending) gtk_window_present(GTK_WINDOW(w->window));
  });
  return ok();
}

Result<void> GtkShell::close_window(const std::string& label) {
  std::shared_ptr<WindowRecord> w;
  {
    // The label is free from now on, so a window built right after this call is never mistaken for
    // the one on its way out (its destroy handler leaves a newer record of the label alone).
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail("no window labelled `" + label + "`");
    w = it->second;
    windows_.erase(it);
  }
  w->visible = false;
  queue_.post([w] {
    if (!w->destroyed) gtk_widget_destroy(w->window);
  });
  return ok();
}

Result<void> GtkShell::close_window_off_screen(const std::string& label, std::chrono::milliseconds limit) {
  auto w = find(label);
  // Followed from before the close: how it leaves is seen on a connection of our own.
  std::unique_ptr<ScreenLeave> leave;
  if (w && !is_main_thread() && w->xid) leave = ScreenLeave::follow(display_name_, w->xid);
  if (auto closed = close_window(label); !closed) return closed;
  if (is_main_thread()) return fail("the main thread cannot wait for a window to leave the screen");
  if (leave && !leave->wait(std::chrono::steady_clock::now() + limit))
    return fail("window `" + label + "` still on the screen after " + std::to_string(limit.count()) + " ms");
  return ok();
}

Result<void> GtkShell::move_window(const std::string& label, Point p) {
  auto w = find(label);
  if (!w) return fail("no window labelled `" + label + "`");
  queue_.post([w, p] {
    if (w->destroyed) return;
    const Point root = desktop_geometry().to_root(p);
    gtk_window_move(GTK_WINDOW(w->window), static_cast<int>(root.x), static_cast<int>(root.y));
  });
  return ok();
}

Result<void> GtkShell::resize_window(const std::string& label, int width, int height) {
  auto w = find(label);
  if (!w) return fail("no window labelled `" + label + "`");
  queue_.post([w, width, height] {
    if (w->destroyed) return;
    if (!w->options.resizable) gtk_widget_set_size_request(w->window, width, height);
    gtk_window_resize(GTK_WINDOW(w->window), width, height);
  });
  return ok();
}

std::optional<bool> GtkShell::window_visible(const std::string& label) {
  auto w = find(label);
  if (!w) return std::nullopt;
  return w->visible;
}

bool GtkShell::when_shown(const std::string& label, std::function<void()> shown) {
  auto w = find(label);
  if (!w) return false;
  return queue_.post([w, shown = std::move(shown)]() mutable {
    if (w->destroyed) return;
    if (gtk_widget_get_mapped(w->window)) shown();
    else w->on_shown.push_back(std::move(shown));
  });
}

std::optional<Rect> GtkShell::window_frame(const std::string& label) {
  auto w = find(label);
  if (!w) return std::nullopt;
  if (is_main_thread() && !w->destroyed) {
    int x, y, width, height;
    gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
    gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
    return desktop_geometry().from_root(Rect{double(x), double(y), double(width), double(height)});
  }
  return w->frame();
}

std::optional<WindowGeometry> GtkShell::window_geometry(const std::string& label) {
  auto w = find(label);
  if (!w) return std::nullopt;
  return queue_.run_and_wait([w]() -> std::optional<WindowGeometry> {
    if (w->destroyed) return std::nullopt;
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    if (!gdk) return std::nullopt;
    GdkRectangle outer;
    gdk_window_get_frame_extents(gdk, &outer);  // with the decorations, application pixels
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
    const Rect root{double(outer.x), double(outer.y), double(outer.width), double(outer.height)};
    return WindowGeometry{desktop_geometry().from_root(root), double(width), double(height)};
  });
}

Result<void> GtkShell::unminimize_window(const std::string& label) {
  auto w = find(label);
  if (!w) return fail("no window labelled `" + label + "`");
  queue_.post([w] {
    if (!w->destroyed) gtk_window_deiconify(GTK_WINDOW(w->window));
  });
  return ok();
}

Result<void> GtkShell::load_page(const std::string& label, const std::string& url) {
  auto w = find(label);
  if (!w) return fail("no window labelled `" + label + "`");
  queue_.post([w, address = std::string(kPageOrigin) + "/" + url] {
    if (!w->destroyed) webkit_web_view_load_uri(w->view, address.c_str());
  });
  return ok();
}

Result<void> GtkShell::set_window_shape(const std::string& label, const std::optional<WindowShape>& shape) {
  auto w = find(label);
  if (!w) return fail("no window labelled `" + label + "`");
  queue_.post([w, shape] {
    if (w->destroyed) return;
    const bool cut = shape && (!shape->only_without_compositor || !w->composited);
    if (w->shape_held && !(cut && shape->follow_page)) {
      // Still cut to nothing: the page has not painted yet.
      w->held_shape = cut ? shape : std::nullopt;
      return;
    }
    w->shape_held = false;
    apply_shape(w->window, cut ? &*shape : nullptr);
    if (w->painted) cairo_region_destroy(w->painted);
    w->painted = nullptr;
    if (w->shape_due) cairo_region_destroy(w->shape_due);
    w->shape_due = nullptr;
    w->follow_page = false;
    if (cut && shape->follow_page) follow_page(w);
  });
  return ok();
}

DesktopGeometry GtkShell::desktop_geometry() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return DesktopGeometry{};
  return DesktopGeometry(read_monitors(display));
}

std::vector<Rect> GtkShell::monitors() {
  return queue_.run_and_wait([]() { return desktop_geometry().monitors(); });
}

Rect GtkShell::work_area(std::optional<Point> near) {
  return queue_.run_and_wait([near]() { return desktop_geometry().work_area(near); });
}

void GtkShell::deliver(WebKitWebView* view, const std::string& event, const std::string& payload_text) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload_text.c_str()));
  webkit_web_view_call_async_javascript_function(
      view, "if (window.__KLAVORA__) window.__KLAVORA__.__deliver(event, payload);", -1, g_variant_builder_end(&args),
      nullptr, nullptr, nullptr, nullptr, nullptr);
}

Result<void> GtkShell::emit(const std::string& event, const Json& payload) {
  auto text = json::dump_compact(payload);
  if (!text) return fail(text.error());
  queue_.post([this, event, t = std::move(*text)] {
    std::vector<std::shared_ptr<WindowRecord>> all;
    {
      std::lock_guard lock(mutex_);
      for (auto& [label, w] : windows_) all.push_back(w);
    }
    for (auto& w : all) {
      if (w->destroyed) continue;
      std::erase_if(w->held, [&](const auto& held) { return held.second.first == event; });
      deliver(w->view, event, t);
    }
  });
  return ok();
}

Result<void> GtkShell::emit_to_shown(const std::string& event, const std::string& base_event, const Json& payload) {
  auto text = json::dump_compact(payload);
  if (!text) return fail(text.error());
  queue_.post([this, event, base_event, t = std::move(*text)] {
    std::vector<std::shared_ptr<WindowRecord>> all;
    {
      std::lock_guard lock(mutex_);
      for (auto& [label, w] : windows_) all.push_back(w);
    }
    for (auto& w : all) {
      if (w->destroyed) continue;
      if (w->visible) {
        w->held.erase(event);
        deliver(w->view, event, t);
      } else {
        w->held[event] = {base_event, t};
      }
    }
  });
  return ok();
}

void GtkShell::deliver_held(WindowRecord& w) {
  if (w.destroyed || w.held.empty()) return;
  auto held = std::move(w.held);
  w.held.clear();
  for (const auto& [event, base_and_text] : held) deliver(w.view, event, base_and_text.second);
}

bool GtkShell::emit_to(const std::string& label, const std::string& event, const Json& payload) {
  auto w = find(label);
  if (!w) return false;
  auto text = json::dump_compact(payload);
  if (!text) return false;
  return queue_.post([this, w, event, t = std::move(*text)] {
    if (w->destroyed) return;
    // A page still loading (or not yet listening) gets it when it listens.
    if (auto it = w->listening.find(event); it == w->listening.end() || it->second <= 0) w->unheard[event] = t;
    else deliver(w->view, event, t);
  });
}

void GtkShell::page_listens(const std::string& label, const std::string& event, bool listens) {
  auto w = find(label);
  if (!w || w->destroyed) return;
  int& listeners = w->listening[event];
  listeners = listens ? listeners + 1 : std::max(0, listeners - 1);
  if (listeners == 0) return;
  auto it = w->unheard.find(event);
  if (it == w->unheard.end()) return;
  std::string text = std::move(it->second);
  w->unheard.erase(it);
  // Posted behind the answer to the page's listen, which registers the listener in the page.
  queue_.post([this, w, event, text = std::move(text)] {
    if (!w->destroyed) deliver(w->view, event, text);
  });
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_local_page(uri)) return FALSE;
  log::warn(kTarget, "navigation refused", {{"uri", uri ? uri : ""}});
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean GtkShell::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  // Only a window made for it, showing our own page, may open a camera: video alone, never the
  // microphone or the screen, and the list of devices that goes with it. Everything else is refused.
  auto* self = static_cast<GtkShell*>(data);
  auto w = self->find(self->label_of(view));
  bool allow = w && w->options.user_media && is_local_page(webkit_web_view_get_uri(view));
  if (allow && WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    allow = webkit_user_media_permission_is_for_video_device(media) &&
            !webkit_user_media_permission_is_for_audio_device(media) &&
            !webkit_user_media_permission_is_for_display_device(media);
  } else if (allow) {
    allow = WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request);
  }
  if (allow) {
    webkit_permission_request_allow(request);
  } else {
    log::debug(kTarget, "page permission refused", {{"request", G_OBJECT_TYPE_NAME(request)}});
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

gboolean GtkShell::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                     gpointer data) {
  auto* ctx = static_cast<MessageContext*>(data);
  gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  std::string message = text ? text : "";
  g_free(text);
  auto* box =
      new ReplyBox{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  auto respond = [box](std::string answer) {
    post_to_main([box, answer = std::move(answer)] {
      JSCValue* v = jsc_value_new_string(box->context, answer.c_str());
      webkit_script_message_reply_return_value(box->reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(box->reply);
      g_object_unref(box->context);
      delete box;
    });
  };
  ctx->self->handle_page_message(ctx->view, message, std::move(respond));
  return TRUE;
}

}  // namespace klavora::shell
