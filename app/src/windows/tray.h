#pragma once
#include <string>

#include "klavora/base/result.h"

namespace klavora::app {

class App;

// Builds the tray item "main" with its menu and handlers; an error ends the start-up.
Result<void> build_tray(App& app);

// Sets the text beside the tray icon (the recording clock); empty clears it.
void set_tray_title(App& app, const std::string& title);

}  // namespace klavora::app
