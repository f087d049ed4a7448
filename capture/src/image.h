#pragma once
// A captured picture in memory: 4 bytes per pixel in the order blue, green, red, unused (the X server's
// own 24- and 32-bit layout), rows packed without padding.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace klavora::capture {

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes

  static Image blank(std::uint32_t width, std::uint32_t height) {
    Image out;
    out.width = width;
    out.height = height;
    out.pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
    return out;
  }
  std::size_t stride() const { return static_cast<std::size_t>(width) * 4; }
  std::uint8_t* row(std::uint32_t y) { return pixels.data() + y * stride(); }
  const std::uint8_t* row(std::uint32_t y) const { return pixels.data() + y * stride(); }
};

// A picture in the same layout held by someone else (the frame grabber's shared memory, valid until its
// next grab); rows are `stride` bytes apart.
struct ImageView {
  const std::uint8_t* data = nullptr;
  std::size_t stride = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  const std::uint8_t* row(std::uint32_t y) const { return data + y * stride; }
};

inline ImageView view_of(const Image& image) {
  return {image.pixels.data(), image.stride(), image.width, image.height};
}

// A packed copy of the picture.
Image copy_of(const ImageView& view);

// The picture at exactly width x height: cut when it is at most one pixel larger in each direction (the
// even rounding of frame sizes), otherwise resampled with a box filter.
Image fit_to(Image source, std::uint32_t width, std::uint32_t height);

}  // namespace klavora::capture
