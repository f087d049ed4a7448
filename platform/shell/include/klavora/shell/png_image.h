#pragma once
// The shell's image loader for PNG pictures that come from a page (an edited screenshot): the bytes
// must be a PNG file that decodes completely, within a size and a pixel budget. The check runs on any
// thread; the pixels are dropped once the picture has decoded.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "klavora/base/result.h"

namespace klavora::shell {

struct PngLimits {
  std::size_t max_bytes = std::size_t{64} << 20;  // 64 MiB
  std::uint64_t max_pixels = 100'000'000;         // about 12000 x 8000; 400 MB once decoded
};

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The picture's size after a full decode. Errors: "not a PNG image" (no PNG signature or no header
// chunk first), "image too large: ..." (over either limit, found before any pixel is decoded), or
// "image not decoded: " followed by the decoder's own words (damaged or truncated data).
Result<PictureSize> decode_png(std::string_view bytes, const PngLimits& limits = {});

}  // namespace klavora::shell
