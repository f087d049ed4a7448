#pragma once
// The shell's desktop services besides windows: tray item, global shortcuts, clipboard, opener and start
// at login (the folder chooser is a window's dialog: folder_dialog.h). Main thread only (GtkShell
// carries calls there).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "klavora/shell/shell.h"
#include "png_pixbuf.h"

namespace klavora::shell {

class X11Shortcuts;
class SniTray;

class Components {
 public:
  Components();
  ~Components();

  // Starts the shortcut facility; the handler runs on the main thread.
  Result<void> start(std::function<void(const KeyCombo&, KeyState)> shortcut_handler);
  // Releases the key grabs and removes the tray item; the handlers given to them are not called again.
  void stop();

  Result<void> create_tray(TrayOptions options);
  void set_tray_title(const std::string& title);
  std::optional<Point> tray_anchor();

  Result<void> copy_text(const std::string& text);
  Result<void> copy_png(std::string png_bytes, PixbufPtr decoded);

  Result<void> register_shortcut(const KeyCombo& combo);
  Result<void> unregister_shortcut(const KeyCombo& combo);
  void unregister_all_shortcuts();

  Result<void> open_url(const std::string& url);
  Result<void> open_path(const std::filesystem::path& path);
  Result<void> reveal_path(const std::filesystem::path& path);

  Result<void> set_autostart(const std::string& identifier, const std::filesystem::path& executable, bool enabled);
  bool autostart_enabled(const std::string& identifier);

 private:
  std::unique_ptr<X11Shortcuts> shortcuts_;
  std::unique_ptr<SniTray> tray_;
};

}  // namespace klavora::shell
