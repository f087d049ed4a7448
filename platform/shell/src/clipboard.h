#pragma once
// The system clipboard (CLIPBOARD selection). Main thread; GTK must be initialised.
#include <string>

#include "klavora/base/result.h"

namespace klavora::shell {

// Plain UTF-8 text; handed to a clipboard manager when one runs, so it outlives the program.
Result<void> clipboard_set_text(const std::string& text);
// A PNG image, offered in every image format GTK can convert it to.
Result<void> clipboard_set_png(const std::string& png_bytes);

}  // namespace klavora::shell
