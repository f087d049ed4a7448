/*
 * Hands URLs and paths to the desktop's default handlers through GIO. Paths are made absolute and
 * turned into file URIs, so open_url and open_path both end in launch_uri. reveal_path asks the
 * file manager over D-Bus instead and falls back to open_path on the folder: at once when there is
 * no session bus, or later from the callback when the call fails.
 */
#include "opener.h"

#include <gdk/gdk.h>
#include <gio/gio.h>

#include <system_error>

#include "gl_renderer.h"
#include "klavora/base/log.h"

namespace klavora::shell {
namespace {

constexpr const char* kTarget = "klavora_shell::opener";

// Without a display a plain launch context stands in, so the variables are taken out of the
// child's environment either way.
Result<void> launch_uri(const char* uri) {
  GdkDisplay* display = gdk_display_get_default();
  GAppLaunchContext* context =
      display ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)) : g_app_launch_context_new();
  // The program it starts gets the environment as the user had it.
  for (const auto& name : variables_set_for_pages()) g_app_launch_context_unsetenv(context, name.c_str());
  GError* error = nullptr;
  gboolean launched = g_app_info_launch_default_for_uri(uri, context, &error);
  g_object_unref(context);
  if (!launched) {
    std::string text = std::string("could not open: ") + (error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return fail(text);
  }
  return ok();
}

std::string file_uri(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  std::string out = uri;
  g_free(uri);
  g_object_unref(file);
  return out;
}

// Owns `data`, the folder path allocated by reveal_path, and deletes it on both outcomes. A null
// reply means `error` is set, so its message can be read unchecked.
void shown_in_file_manager(GObject* source, GAsyncResult* result, gpointer data) {
  auto* folder = static_cast<std::filesystem::path*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    g_variant_unref(reply);
  } else {
    log::debug(kTarget, "file manager did not show the item", {{"error", error->message}});
    g_error_free(error);
    if (auto opened = open_path(*folder); !opened)
      log::warn(kTarget, "reveal failed", {{"path", folder->string()}, {"error", opened.error()}});
  }
  delete folder;
}

}  // namespace

Result<void> open_url(const std::string& url) {
  if (url.empty()) return fail("could not open: empty address");
  return launch_uri(url.c_str());
}

Result<void> open_path(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return fail("could not open: " + path.string() + ": " + ec.message());
  return launch_uri(file_uri(absolute).c_str());
}

Result<void> reveal_path(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec || !std::filesystem::exists(absolute, ec)) return fail("not found: " + path.string());
  std::filesystem::path folder = absolute.parent_path();

  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return open_path(folder);
  std::string uri = file_uri(absolute);
  const char* uris[] = {uri.c_str(), nullptr};
  // g_variant_new copies the strings and the call takes over the floating variant, so `uri` and
  // `uris` may go when this function returns.
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &shown_in_file_manager,
                         new std::filesystem::path(folder));
  g_object_unref(bus);
  // Success here means only that the request was sent; a later failure is logged by the callback.
  return ok();
}

}  // namespace klavora::shell
