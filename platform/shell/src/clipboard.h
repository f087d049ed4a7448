#pragma once
// The system clipboard (CLIPBOARD selection). Main thread; GTK must be initialised.
#include <string>

#include "klavora/base/result.h"
#include "png_pixbuf.h"

namespace klavora::shell {

// Plain UTF-8 text; handed to a clipboard manager when one runs, so it outlives the program.
Result<void> clipboard_set_text(const std::string& text);

// A picture: "image/png" answers with exactly these bytes (what chat clients and image editors ask
// for), every other image format GTK can write is converted from the decoded pixels when asked. A
// clipboard manager, when one runs, keeps the PNG. `pixbuf` is the decoded `png_bytes`.
Result<void> clipboard_set_png(std::string png_bytes, PixbufPtr pixbuf);
// The same for bytes not decoded yet (decodes them here, on the main thread).
Result<void> clipboard_set_png(const std::string& png_bytes);

}  // namespace klavora::shell
