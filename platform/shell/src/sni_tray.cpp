/*
 * Puts a status icon with a menu on the session bus, where desktop panels find it through a
 * watcher service. SniTray::create() exports the item object, builds the menu, takes a bus name
 * and then watches for the watcher, and each appearance of the watcher sends a registration.
 * Panels read the item's state through get_property(), which answers from the options, title,
 * label and pixels held in memory. The setters change that state first and announce it afterwards.
 * Clicks come back through method_call() and menu_activated(), which run the callbacks given in
 * the options.
 */
#include "sni_tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "klavora/base/log.h"

namespace klavora::shell {
namespace {

constexpr const char* kTarget = "klavora_shell::tray";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// Key under which a menu item carries its string id as GObject data; menu_activated() reads it
// back.
constexpr const char* kMenuIdKey = "klavora-menu-id";

// The names here must agree with the branches in property() and method_call(): a property declared
// here without a branch there is answered with an error.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <property name="XAyatanaOrderingIndex" type="u" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
    <signal name="NewIconThemePath">
      <arg name="icon_theme_path" type="s"/>
    </signal>
    <signal name="XAyatanaNewLabel">
      <arg name="label" type="s"/>
      <arg name="guide" type="s"/>
    </signal>
  </interface>
</node>
)xml";

// Shared by all trays of the process and raised on each naming attempt, so no two attempts ask for
// the same name.
std::atomic<int> g_item_counter{0};

// The element type is given explicitly because an empty array has no child to infer it from.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

// The GLib and D-Bus side of a SniTray. Its address is handed to GDBus as callback data, so it
// must stay put until the destructor has withdrawn those callbacks.
struct SniTray::Impl {
  // Back pointer, not owned. The destructor still reads bus_name_ through it, so that string must
  // outlive this object.
  SniTray* owner = nullptr;
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint registration = 0;
  guint watch = 0;
  GCancellable* cancellable = nullptr;
  DbusmenuServer* menu_server = nullptr;
  DbusmenuMenuitem* menu_root = nullptr;
  // The text last given to set_title(), empty at first. Unlike title_, it does not fall back to
  // the tooltip.
  std::string label;
  // The icon as hosts take pixels: ARGB32 in network byte order, one entry per size.
  std::vector<std::tuple<int, int, std::string>> pixmaps;

  // create() can fail at several points and leave only part of this set up, so each step first
  // checks that its handle exists.
  ~Impl() {
    // Ends a registration call still under way; registered() then sees the cancelled error and
    // stays quiet.
    if (cancellable) {
      g_cancellable_cancel(cancellable);
      g_object_unref(cancellable);
    }
    // Stops watcher_appeared() from being called with a pointer to this object once it is gone.
    if (watch) g_bus_unwatch_name(watch);
    if (menu_root) {
      GList* children = dbusmenu_menuitem_get_children(menu_root);
      // Others may still hold references to the items, so the handlers are removed by hand. They
      // were connected with the owner as data, hence the match on it; a separator has none and is
      // unaffected.
      for (GList* l = children; l; l = l->next) g_signal_handlers_disconnect_by_data(l->data, owner);
      g_object_unref(menu_root);
    }
    if (menu_server) g_object_unref(menu_server);
    if (bus) {
      // The session connection is shared within the process, so dropping our reference alone would
      // leave the object exported and the name taken.
      if (registration) g_dbus_connection_unregister_object(bus, registration);
      if (!owner->bus_name_.empty()) {
        // Sent without a callback, so destruction does not wait for the bus to reply.
        g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "ReleaseName", g_variant_new("(s)", owner->bus_name_.c_str()), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
      }
      g_object_unref(bus);
    }
    if (node) g_dbus_node_info_unref(node);
  }

  GVariant* pixmap_variant() const {
    if (pixmaps.empty()) return empty_pixmaps();
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    for (const auto& [w, h, bytes] : pixmaps) {
      // The bytes are copied into the variant, so a later set_icon_png() cannot change a reply
      // already built. The "@ay" below takes over this floating reference.
      GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
      g_variant_builder_add(&b, "(ii@ay)", w, h, data);
    }
    return g_variant_builder_end(&b);
  }

  // Returns a new floating variant that the caller hands on to GLib, or null for an unknown name,
  // which get_property() turns into a D-Bus error.
  GVariant* property(const char* name) const {
    const TrayOptions& o = owner->options_;
    std::string_view p = name;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(o.id.c_str());
    if (p == "Title") return g_variant_new_string(owner->title_.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconName") return g_variant_new_string(o.icon_name.c_str());
    if (p == "IconPixmap") return pixmap_variant();
    if (p == "IconThemePath" || p == "OverlayIconName" || p == "AttentionIconName" || p == "AttentionMovieName")
      return g_variant_new_string("");
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return empty_pixmaps();
    // The tooltip text goes into the title field of the structure; the longer description after it
    // stays empty.
    if (p == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", o.icon_name.c_str(), empty_pixmaps(), o.tooltip.c_str(), "");
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    if (p == "XAyatanaLabel") return g_variant_new_string(label.c_str());
    if (p == "XAyatanaLabelGuide") return g_variant_new_string("");
    if (p == "XAyatanaOrderingIndex") return g_variant_new_uint32(0);
    return nullptr;
  }

  // A null destination broadcasts the signal. `args` may be null for a signal without arguments; a
  // floating variant is consumed. Failure is only logged, so the setters still succeed.
  void emit(const char* signal, GVariant* args) {
    GError* error = nullptr;
    if (!g_dbus_connection_emit_signal(bus, nullptr, kItemPath, kItemInterface, signal, args, &error)) {
      log::warn(kTarget, "tray signal failed", {{"signal", signal}, {"error", error->message}});
      g_error_free(error);
    }
  }

  void emit_properties_changed(std::initializer_list<const char*> names) {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    // Each name must be one that property() knows, since a null value cannot be packed into the
    // dictionary.
    for (const char* n : names) g_variant_builder_add(&changed, "{sv}", n, property(n));
    GError* error = nullptr;
    // The new values travel in the signal itself, so the list of invalidated names is empty.
    // g_variant_new() also consumes the builder.
    g_dbus_connection_emit_signal(
        bus, nullptr, kItemPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
        g_variant_new("(sa{sv}@as)", kItemInterface, &changed, g_variant_new_strv(nullptr, 0)), &error);
    if (error) g_error_free(error);
  }

  // Needs bus_name_ to be set. The call is asynchronous, so a slow watcher does not hold up the
  // main loop; it gives up after 5000 ms.
  void register_with_watcher() {
    g_dbus_connection_call(bus, kWatcherName, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", owner->bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                           cancellable, &Impl::registered, nullptr);
  }

  // Gets no user data on purpose of lifetime: it can run after the Impl is destroyed, so it must
  // not reach for one.
  static void registered(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
      g_variant_unref(reply);
      log::info(kTarget, "tray item registered with the watcher");
    } else {
      if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        log::warn(kTarget, "tray item not registered", {{"error", error->message}});
      g_error_free(error);
    }
  }

  // Runs if the watcher is already there when watching begins and again whenever it returns, so
  // the item is registered anew after a panel restart.
  static void watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    static_cast<Impl*>(data)->register_with_watcher();
  }

  // Each path must answer the invocation exactly once, because returning a value or an error gives
  // it up.
  static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::string_view m = method;
    if (m == "Activate" || m == "ContextMenu" || m == "SecondaryActivate") {
      gint32 x = 0, y = 0;
      g_variant_get(params, "(ii)", &x, &y);
      // Answered before the callback runs, so the caller does not wait for whatever on_activate
      // does.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      if (m == "SecondaryActivate") return;
      Point point{static_cast<double>(x), static_cast<double>(y)};
      // Stored before on_activate runs. ContextMenu does nothing beyond recording this point, and
      // SecondaryActivate has already returned without touching it.
      self->owner->anchor_ = point;
      if (m == "Activate" && self->owner->options_.on_activate) self->owner->options_.on_activate(point);
      return;
    }
    if (m == "Scroll") {
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    // GDBus itself rejects methods absent from the XML, so this is reached only by one listed
    // there without a branch above.
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "unknown method %s",
                                          method);
  }

  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                GError** error, gpointer data) {
    // GDBus requires the error to be set whenever null is returned.
    GVariant* v = static_cast<Impl*>(data)->property(name);
    if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "unknown property %s", name);
    return v;
  }

  // `data` is the SniTray here, not the Impl as in the bus callbacks; the destructor's disconnect
  // relies on that.
  static void menu_activated(DbusmenuMenuitem* item, guint, gpointer data) {
    auto* owner = static_cast<SniTray*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kMenuIdKey));
    if (id && owner->options_.on_menu) owner->options_.on_menu(std::string(id));
  }
};

// On an early return the half-built tray is destroyed, and ~Impl undoes the steps already taken.
Result<std::unique_ptr<SniTray>> SniTray::create(TrayOptions options) {
  auto tray = std::unique_ptr<SniTray>(new SniTray());
  tray->options_ = std::move(options);
  tray->title_ = tray->options_.tooltip;
  tray->impl_ = std::make_unique<Impl>();
  Impl& impl = *tray->impl_;
  impl.owner = tray.get();
  impl.cancellable = g_cancellable_new();

  GError* error = nullptr;
  impl.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!impl.bus) {
    std::string text = std::string("no session bus: ") + error->message;
    g_error_free(error);
    return fail(text);
  }

  impl.node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  if (!impl.node) {
    std::string text = std::string("tray interface invalid: ") + error->message;
    g_error_free(error);
    return fail(text);
  }
  // The setter slot is null because every property in the XML is read-only.
  static const GDBusInterfaceVTable vtable = {&Impl::method_call, &Impl::get_property, nullptr, {}};
  impl.registration =
      g_dbus_connection_register_object(impl.bus, kItemPath, impl.node->interfaces[0], &vtable, &impl, nullptr, &error);
  if (!impl.registration) {
    std::string text = std::string("tray item not exported: ") + error->message;
    g_error_free(error);
    return fail(text);
  }

  // The menu: items carry ids 1..n in table order; separators have no id of ours.
  impl.menu_root = dbusmenu_menuitem_new_with_id(0);
  // Separators use up a number too: for open, separator, quit the ids are 1, 2 and 3. The root has
  // 0.
  int next_id = 1;
  for (const MenuItem& item : tray->options_.menu) {
    DbusmenuMenuitem* mi = dbusmenu_menuitem_new_with_id(next_id++);
    if (item.id.empty()) {
      dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
    } else {
      dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_LABEL, item.label.c_str());
      dbusmenu_menuitem_property_set_bool(mi, DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled);
      // The item owns this copy and frees it with g_free; it is what on_menu receives, not the
      // number.
      g_object_set_data_full(G_OBJECT(mi), kMenuIdKey, g_strdup(item.id.c_str()), g_free);
      g_signal_connect(mi, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(&Impl::menu_activated), tray.get());
    }
    dbusmenu_menuitem_child_append(impl.menu_root, mi);
    // The root holds its own reference from the append, so ours can go.
    g_object_unref(mi);
  }
  impl.menu_server = dbusmenu_server_new(kMenuPath);
  dbusmenu_server_set_root(impl.menu_server, impl.menu_root);

  // The well-known name, taken synchronously so the item is reachable once create returns.
  for (int attempt = 0; attempt < 16 && tray->bus_name_.empty(); ++attempt) {
    // In process 4242 the first try ends in "-4242-1"; if that name is taken, the next ends in
    // "-4242-2".
    std::string name =
        "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++g_item_counter);
    GVariant* reply =
        g_dbus_connection_call_sync(impl.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", name.c_str(), 4u /* DO_NOT_QUEUE */),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    // A failed call ends create() at once; only a name owned by someone else leads to another
    // attempt.
    if (!reply) {
      std::string text = std::string("tray name not taken: ") + error->message;
      g_error_free(error);
      return fail(text);
    }
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    if (answer == 1 || answer == 4) tray->bus_name_ = name;  // primary owner, or owner already
  }
  if (tray->bus_name_.empty()) return fail("tray name not taken: every name is in use");

  // Comes last because watcher_appeared() sends bus_name_. The callback is delivered by the main
  // loop, so registration happens only once that runs.
  impl.watch = g_bus_watch_name_on_connection(impl.bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                              &Impl::watcher_appeared, nullptr, &impl, nullptr);
  log::info(kTarget, "tray item exported", {{"name", tray->bus_name_}});
  return tray;
}

// Defined here, where Impl is a complete type, so that impl_ can delete it.
SniTray::~SniTray() = default;

void SniTray::set_title(const std::string& text) {
  // Compares with the label, not the title: passing the tooltip's own text while the label is
  // empty still counts as a change.
  if (text == impl_->label) return;
  impl_->label = text;
  // An empty text brings the tooltip back as title, while the label becomes empty.
  title_ = text.empty() ? options_.tooltip : text;
  impl_->emit("NewTitle", nullptr);
  impl_->emit("XAyatanaNewLabel", g_variant_new("(ss)", text.c_str(), ""));
  impl_->emit_properties_changed({"Title", "XAyatanaLabel"});
}

// The stored icon is replaced only after decoding succeeds, so bad input returns an error and
// leaves the previous icon in place.
Result<void> SniTray::set_icon_png(const std::string& png_bytes) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
  if (!loader) {
    std::string text = std::string("icon not decoded: ") + error->message;
    g_error_free(error);
    return fail(text);
  }
  bool done =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png_bytes.data()), png_bytes.size(), &error) &&
      gdk_pixbuf_loader_close(loader, &error);
  if (!done) {
    if (!error) gdk_pixbuf_loader_close(loader, nullptr);
    std::string text = std::string("icon not decoded: ") + (error ? error->message : "unknown error");
    if (error) g_error_free(error);
    g_object_unref(loader);
    return fail(text);
  }
  // Borrowed from the loader, which must therefore live until the pixels are copied.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (!pixbuf) {
    g_object_unref(loader);
    return fail("icon not decoded: no image");
  }
  int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  // Rows may be padded, so the stride can exceed width times channels and has to be used to find
  // each row.
  int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
  bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  // The cast makes the product a size_t calculation; a 22 by 22 icon takes 1936 bytes.
  std::string argb(static_cast<size_t>(w) * h * 4, '\0');
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      // The output has no row padding: at width 22, pixel x=1, y=2 starts at (2*22+1)*4 = 180.
      char* out = &argb[(static_cast<size_t>(y) * w + x) * 4];
      // Alpha moves to the front: RGBA 10, 20, 30, 40 becomes 40, 10, 20, 30. Without an alpha
      // channel the pixel is written as opaque, 255.
      out[0] = static_cast<char>(alpha ? p[3] : 255);
      out[1] = static_cast<char>(p[0]);
      out[2] = static_cast<char>(p[1]);
      out[3] = static_cast<char>(p[2]);
    }
  }
  g_object_unref(loader);
  // Just one size is kept, so a new icon replaces the old one instead of adding to it.
  impl_->pixmaps.clear();
  impl_->pixmaps.emplace_back(w, h, std::move(argb));
  // Carries no pixels; a host reads IconPixmap back, so the new data has to be stored by now.
  impl_->emit("NewIcon", nullptr);
  impl_->emit_properties_changed({"IconPixmap"});
  return ok();
}

}  // namespace klavora::shell
