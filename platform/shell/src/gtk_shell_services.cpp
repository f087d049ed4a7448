// GtkShell's desktop services: each call is carried to the main thread and handed to Components.
#include "components.h"
#include "folder_dialog.h"
#include "gtk_shell.h"
#include "main_thread.h"
#include "png_pixbuf.h"

namespace klavora::shell {

namespace {

// The tray host reports clicks in root pixels.
Point desktop_point_of_click(Point root_pixels) {
  // GDK's root coordinates are logical, so the pixels are divided by the scale factor before
  // from_root: at scale 2 a click at (200, 100) becomes (100, 50). Without a root window the scale
  // counts as 1.
  GdkWindow* root = gdk_get_default_root_window();
  const double scale = root ? gdk_window_get_scale_factor(root) : 1;
  return GtkShell::desktop_geometry().from_root(Point{root_pixels.x / scale, root_pixels.y / scale});
}

}  // namespace

Result<void> GtkShell::create_tray(TrayOptions options) {
  // Wrapped only when a callback was given: wrapping an empty one would make it look set, and the
  // click would then throw std::bad_function_call.
  if (options.on_activate)
    options.on_activate = [activate = std::move(options.on_activate)](Point at) {
      activate(desktop_point_of_click(at));
    };
  return queue_.run_and_wait(
      [this, o = std::move(options)]() mutable { return components_->create_tray(std::move(o)); });
}

void GtkShell::set_tray_title(const std::string& title) {
  // Posted without waiting, so the title is captured by value: the caller's string may be gone
  // when the work runs.
  queue_.post([this, title] { components_->set_tray_title(title); });
}

std::optional<Point> GtkShell::tray_anchor() {
  return queue_.run_and_wait([this]() -> std::optional<Point> {
    auto anchor = components_->tray_anchor();
    if (!anchor) return std::nullopt;
    return desktop_point_of_click(*anchor);
  });
}

Result<void> GtkShell::copy_text(const std::string& text) {
  return queue_.run_and_wait([this, text] { return components_->copy_text(text); });
}

// Decoded on the calling thread: the main thread only hands the picture to the clipboard.
Result<void> GtkShell::copy_png(const std::string& png_bytes) {
  auto decoded = decode_png_pixbuf(png_bytes);
  if (!decoded) return fail(decoded.error());
  // The lambda below is not mutable, so its captures are const; through the shared pointer the
  // picture can still be moved out. That leaves the holder emptied, so the work is good for one
  // run.
  auto picture = std::make_shared<PixbufPtr>(std::move(*decoded));
  return queue_.run_and_wait(
      [this, png_bytes, picture] { return components_->copy_png(png_bytes, std::move(*picture)); });
}

Result<void> GtkShell::register_shortcut(const KeyCombo& combo) {
  return queue_.run_and_wait([this, combo] { return components_->register_shortcut(combo); });
}

Result<void> GtkShell::unregister_shortcut(const KeyCombo& combo) {
  return queue_.run_and_wait([this, combo] { return components_->unregister_shortcut(combo); });
}

void GtkShell::unregister_all_shortcuts() {
  // Waits although there is no result to hand back, unlike set_tray_title, so a caller that
  // registers new shortcuts next does so after this work.
  queue_.run_and_wait([this] { components_->unregister_all_shortcuts(); });
}

std::optional<std::filesystem::path> GtkShell::pick_folder(const FolderRequest& request) {
  return queue_.run_and_wait([this, request] {
    FolderDialogPlace place;
    // With no parent named, or one that is unknown or already destroyed, the place keeps its
    // defaults and the dialog is still shown.
    if (request.parent)
      if (auto w = find(*request.parent); w && !w->destroyed) {
        place.parent = GTK_WINDOW(w->window);
        // Kept inside the work area of the window's monitor (its middle decides which).
        int x = 0, y = 0, width = 0, height = 0;
        gtk_window_get_position(place.parent, &x, &y);
        gtk_window_get_size(place.parent, &width, &height);
        const DesktopGeometry desktop = desktop_geometry();
        // Halved as doubles so an odd size keeps its half: x 100 and width 801 give 500.5. The
        // work area is looked up in desktop coordinates, then turned back into root ones for the
        // dialog.
        const Point middle = desktop.from_root(Point{x + width / 2.0, y + height / 2.0});
        place.area = desktop.to_root(desktop.work_area(middle));
      }
    return choose_folder(request, place);
  });
}

Result<void> GtkShell::open_url(const std::string& url) {
  return queue_.run_and_wait([this, url] { return components_->open_url(url); });
}

Result<void> GtkShell::open_path(const std::filesystem::path& path) {
  return queue_.run_and_wait([this, path] { return components_->open_path(path); });
}

Result<void> GtkShell::reveal_path(const std::filesystem::path& path) {
  return queue_.run_and_wait([this, path] { return components_->reveal_path(path); });
}

Result<void> GtkShell::set_autostart(bool enabled) {
  // This runs on the calling thread, not through queue_, so the ended loop has to be checked for
  // here.
  if (queue_.closed()) return fail(kLoopEnded);
  return components_->set_autostart(config_.identifier, config_.executable, enabled);
}

bool GtkShell::autostart_enabled() { return components_->autostart_enabled(config_.identifier); }

}  // namespace klavora::shell
