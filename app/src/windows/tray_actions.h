#pragma once
#include <string>

namespace klavora::app {

class App;

// Carries out a tray menu item other than "quit" (main thread; long work goes to tasks).
void tray_menu_action(App& app, const std::string& id);

}  // namespace klavora::app
