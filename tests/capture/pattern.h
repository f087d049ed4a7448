#pragma once
// The known picture the capture tests put on screen: every pixel's colour follows from its place.
#include <cstdint>

namespace klavora::capture::test {

struct Rgb {
  std::uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

inline Rgb pattern_at(std::uint32_t x, std::uint32_t y) {
  return {static_cast<std::uint8_t>(x * 3 + y), static_cast<std::uint8_t>(y * 5 + 17),
          static_cast<std::uint8_t>((x ^ y) + 40)};
}

}  // namespace klavora::capture::test
