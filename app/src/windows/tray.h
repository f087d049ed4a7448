#pragma once
// The text beside the tray icon. The tray item itself, with its menu, is built by the composition
// root (wiring/tray_menu.h).
#include <string>

namespace klavora::app {

class App;

// Sets the text beside the tray icon (the recording clock); empty clears it.
void set_tray_title(App& app, const std::string& title);

}  // namespace klavora::app
