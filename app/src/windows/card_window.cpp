/*
 * Fills in the window options that floating cards share; a caller such as hud_window then sets
 * size, position and shape on the returned value.
 */
#include "windows/card_window.h"

#include <utility>

namespace klavora::app {

shell::WindowOptions floating_card_window(std::string label, std::string url, std::string title) {
  shell::WindowOptions o;
  o.label = std::move(label);
  o.url = std::move(url);
  o.title = std::move(title);
  o.shadow = false;
  o.decorations = false;
  o.resizable = false;
  o.transparent = true;
  o.always_on_top = true;
  o.focused = false;
  o.all_workspaces = true;
  return o;
}

}  // namespace klavora::app
