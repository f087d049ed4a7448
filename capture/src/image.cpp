/*
 * Copies pictures into packed memory and brings them to an exact size, cutting where a resample
 * would only blur.
 */
#include "image.h"

#include <cstring>

#include <libyuv/scale_argb.h>

namespace klavora::capture {

Image copy_of(const ImageView& view) {
  Image out;
  out.width = view.width;
  out.height = view.height;
  // Widened before multiplying, so a large picture does not overflow 32 bits.
  out.pixels.resize(static_cast<std::size_t>(view.width) * view.height * 4);
  // Copied by row because the view's rows may lie further apart than the packed ones.
  for (std::uint32_t y = 0; y < view.height; ++y) std::memcpy(out.row(y), view.row(y), out.stride());
  return out;
}

Image fit_to(Image source, std::uint32_t width, std::uint32_t height) {
  if (source.width == width && source.height == height) return source;
  Image out = Image::blank(width, height);
  // The >= tests come first because the unsigned differences would wrap. For example, 101x51 to
  // 100x50 drops the last column and row.
  bool only_rounding =
      source.width >= width && source.height >= height && source.width - width <= 1 && source.height - height <= 1;
  if (only_rounding) {
    for (std::uint32_t y = 0; y < height; ++y) std::memcpy(out.row(y), source.row(y), out.stride());
    return out;
  }
  // Nothing to sample from: the result stays all zero.
  if (source.width == 0 || source.height == 0) return out;
  libyuv::ARGBScale(source.pixels.data(), static_cast<int>(source.stride()), static_cast<int>(source.width),
                    static_cast<int>(source.height), out.pixels.data(), static_cast<int>(out.stride()),
                    static_cast<int>(width), static_cast<int>(height), libyuv::kFilterBox);
  return out;
}

}  // namespace klavora::capture
