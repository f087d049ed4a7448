#pragma once
// One call of a command from a page, as the shell hands it to the application.
#include <string>

#include "klavora/base/json.h"

namespace klavora::shell {

struct CommandCall {
  std::string window_label;  // label of the calling window
  std::string origin;        // origin of the calling page, e.g. "app://localhost"
  std::string name;
  json::Json args;  // always an object
};

}  // namespace klavora::shell
