#pragma once
// Texts inside debug forms ("Capture(\"...\")", "Failed(\"...\")"): double-quoted, with quotes,
// backslashes and control characters escaped.
#include <string>

namespace klavora::capture {

std::string debug_quoted(const std::string& text);

}  // namespace klavora::capture
