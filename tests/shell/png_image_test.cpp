// The image loader for pictures from the pages: only a PNG that decodes completely and fits the size
// and pixel limits passes; the limits are checked before anything is decoded.
#include <gtest/gtest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>

#include "klavora/shell/png_image.h"
#include "klavora/testing/solid_png.h"

namespace klavora::shell {
namespace {

// A PNG of noise (so that it does not compress to nothing and a cut lands inside the pixel data).
std::string noisy_png(int width, int height) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  unsigned seed = 7;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width * 3; ++x)
      pixels[y * stride + x] = static_cast<guchar>((seed = seed * 1103515245u + 12345u) >> 16);
  return klavora::testing::png_bytes(pixbuf);
}

// A PNG whose header announces `width` x `height`; nothing follows the header.
std::string header_only(std::uint32_t width, std::uint32_t height) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  auto be = [&](std::uint32_t v) {
    for (int shift : {24, 16, 8, 0}) png.push_back(static_cast<char>((v >> shift) & 0xff));
  };
  be(13);
  png += "IHDR";
  be(width);
  be(height);
  png += std::string("\x08\x02\x00\x00\x00", 5);
  be(0);  // the checksum is never looked at: the size is refused first
  return png;
}

TEST(PngImage, OnlyACompleteDecodablePngWithinTheLimitsPasses) {
  const std::string good = noisy_png(48, 20);
  std::string damaged = good;
  damaged[good.size() / 2] = static_cast<char>(damaged[good.size() / 2] ^ 0x5a);  // inside the pixel data
  std::string jpeg_like = "\xff\xd8\xff\xe0" + std::string(60, 'x');
  struct Case {
    const char* name;
    std::string bytes;
    PngLimits limits;
    const char* error_prefix;  // none: decodes
  } cases[] = {
      {"good", good, {}, nullptr},
      {"trailing bytes after the end are ignored", good + "tail", {}, nullptr},
      {"empty", "", {}, "not a PNG image"},
      {"text", "hello, this is not a picture", {}, "not a PNG image"},
      {"another format", jpeg_like, {}, "not a PNG image"},
      {"signature alone", good.substr(0, 8), {}, "not a PNG image"},
      {"cut in the pixel data", good.substr(0, good.size() / 2), {}, "image not decoded: "},
      {"cut before the end chunk", good.substr(0, good.size() - 12), {}, "image not decoded: "},
      {"a damaged byte", damaged, {}, "image not decoded: "},
      {"more bytes than allowed", good, {good.size() - 1, 100'000'000}, "image too large: "},
      {"exactly the bytes allowed", good, {good.size(), 100'000'000}, nullptr},
      {"more pixels than allowed", good, {std::size_t{1} << 20, 48 * 20 - 1}, "image too large: "},
      {"a header announcing 20000 x 20000", header_only(20000, 20000), {}, "image too large: "},
      {"a header announcing 2^32-1 x 2^32-1", header_only(0xffffffffu, 0xffffffffu), {}, "image too large: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto size = decode_png(c.bytes, c.limits);
    if (!c.error_prefix) {
      ASSERT_TRUE(size) << size.error();
      EXPECT_EQ(size->width, 48u);
      EXPECT_EQ(size->height, 20u);
    } else {
      ASSERT_FALSE(size);
      EXPECT_EQ(size.error().rfind(c.error_prefix, 0), 0u) << size.error();
    }
  }
}

}  // namespace
}  // namespace klavora::shell
