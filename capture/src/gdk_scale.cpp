/*
 * Reads a whole-number scale from the GDK_SCALE environment variable and falls back to 1 when it
 * is unset or unusable.
 */
#include "klavora/capture/gdk_scale.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace klavora::capture {

int gdk_scale() {
  const char* text = std::getenv("GDK_SCALE");
  if (text == nullptr) return 1;
  int value = 0;
  const char* end = text + std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, end, value);
  // The whole text must parse: "2" gives 2, while "1.5" stops at the dot and gives 1.
  if (ec != std::errc() || ptr != end || value < 1) return 1;
  return value;
}

}  // namespace klavora::capture
