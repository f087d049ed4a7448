/*
 * Gathers the desktop services behind one object. Shortcuts and the tray item are held as objects,
 * made by start and create_tray and released by stop; clipboard, opener and autostart calls keep
 * nothing here and go straight to free functions. While there is no shortcut object, registering
 * and unregistering return an error.
 */
#include "components.h"

#include "autostart.h"
#include "clipboard.h"
#include "opener.h"
#include "sni_tray.h"
#include "x11_shortcuts.h"

namespace klavora::shell {

// Constructor and destructor are defined here because unique_ptr needs the complete X11Shortcuts
// and SniTray types to delete them, and the header only declares those.
Components::Components() = default;
Components::~Components() = default;

Result<void> Components::start(std::function<void(const KeyCombo&, KeyState)> shortcut_handler) {
  auto s = X11Shortcuts::create(std::move(shortcut_handler));
  if (!s) return fail("global shortcuts unavailable: " + s.error());
  shortcuts_ = std::move(*s);
  return ok();
}

// Resetting an empty pointer does nothing, so this may run twice or without a start.
void Components::stop() {
  shortcuts_.reset();
  tray_.reset();
}

Result<void> Components::create_tray(TrayOptions options) {
  if (tray_) return fail("the tray item exists already");
  // Copied before the options are moved away, as the icon is set only once the tray item exists.
  std::string png = options.icon_png;
  auto t = SniTray::create(std::move(options));
  if (!t) return fail(t.error());
  tray_ = std::move(*t);
  if (!png.empty()) {
    if (auto r = tray_->set_icon_png(png); !r) return fail("tray icon unusable: " + r.error());
  }
  return ok();
}

void Components::set_tray_title(const std::string& title) {
  if (tray_) tray_->set_title(title);
}

std::optional<Point> Components::tray_anchor() { return tray_ ? tray_->anchor() : std::nullopt; }

Result<void> Components::copy_text(const std::string& text) { return clipboard_set_text(text); }
Result<void> Components::copy_png(std::string png_bytes, PixbufPtr decoded) {
  return clipboard_set_png(std::move(png_bytes), std::move(decoded));
}

Result<void> Components::register_shortcut(const KeyCombo& combo) {
  if (!shortcuts_) return fail("global shortcuts unavailable on this display");
  return shortcuts_->grab(combo);
}

Result<void> Components::unregister_shortcut(const KeyCombo& combo) {
  if (!shortcuts_) return fail("global shortcuts unavailable on this display");
  return shortcuts_->ungrab(combo);
}

// Without a shortcut object nothing is grabbed, so there is no error to report.
void Components::unregister_all_shortcuts() {
  if (shortcuts_) shortcuts_->ungrab_all();
}

// The shell:: prefix is needed: inside the class the plain name would find the member itself.
Result<void> Components::open_url(const std::string& url) { return shell::open_url(url); }
Result<void> Components::open_path(const std::filesystem::path& path) { return shell::open_path(path); }
Result<void> Components::reveal_path(const std::filesystem::path& path) { return shell::reveal_path(path); }

Result<void> Components::set_autostart(const std::string& identifier, const std::filesystem::path& executable,
                                       bool enabled) {
  // The executable path matters only when enabling; the identifier alone finds the entry to
  // remove.
  if (!enabled) return disable_autostart(identifier);
  return enable_autostart(AutostartEntry{identifier, "Klavora", executable});
}

bool Components::autostart_enabled(const std::string& identifier) { return shell::autostart_enabled(identifier); }

}  // namespace klavora::shell
