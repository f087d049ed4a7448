#pragma once
// Which share links the program hands to the browser or the clipboard (the check lives in the
// platform layer, shared with the service client's record reader).
#include "klavora/base/web_link.h"

namespace klavora::app::library {

using klavora::is_web_link;

}  // namespace klavora::app::library
