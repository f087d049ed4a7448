/*
 * Decodes PNG data into a pixbuf, with cheap checks on the raw bytes before the decoder sees them.
 * announced_size tests the signature, the limits and the header, check_chunks then walks the
 * chunks, and only after both does decode_png_pixbuf feed the loader and compare the result with
 * the announced size. decode_png runs the same path and keeps only the size.
 */
#include <array>
#include <cstring>
#include <string>

#include "png_pixbuf.h"

namespace klavora::shell {
namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// The caller makes sure that four bytes follow `at`. The cast through unsigned char keeps bytes
// from 0x80 up from being sign-extended into the higher ones. Example: 00 00 01 00 gives 256.
std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

// The table is built once, on the first call; each entry is the result of eight shift steps for
// one byte value, so the loop below takes a byte at a time.
std::uint32_t crc32(std::string_view data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xffffffffu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

// Every chunk whole with its checksum, up to the end chunk. The decoder forgives a file that stops
// once the pixels are out, which a file cut short on its way here can be.
Result<void> check_chunks(std::string_view bytes) {
  // Starts right after the signature, which announced_size has already matched.
  std::size_t at = sizeof kSignature;
  // Twelve bytes is the smallest chunk: length, type and checksum of four each, with no data. The
  // header chunk at 8 has length 13, so the next one starts at 8 + 12 + 13 = 33.
  while (at + 12 <= bytes.size()) {
    const std::uint32_t length = big_endian(bytes, at);
    // Subtracting from the size, which the loop condition keeps at 12 or more past `at`, means a
    // huge length cannot wrap the comparison.
    if (length > bytes.size() - at - 12) break;
    const std::string_view type_and_data = bytes.substr(at + 4, 4 + std::size_t{length});
    // The checksum covers type and data but not the length, and lies right behind the data.
    if (crc32(type_and_data) != big_endian(bytes, at + 8 + length))
      return fail("image not decoded: damaged " + std::string(type_and_data.substr(0, 4)) + " chunk");
    // Anything after the end chunk is not looked at.
    if (type_and_data.substr(0, 4) == "IEND") return ok();
    at += 12 + std::size_t{length};
  }
  return fail(std::string("image not decoded: the data ends before the picture does"));
}

// The size the header chunk announces, read before the decoder allocates anything.
Result<PictureSize> announced_size(std::string_view bytes, const PngLimits& limits) {
  if (bytes.size() < sizeof kSignature || std::memcmp(bytes.data(), kSignature, sizeof kSignature) != 0)
    return fail(std::string("not a PNG image"));
  if (bytes.size() > limits.max_bytes)
    return fail("image too large: " + std::to_string(bytes.size()) + " bytes, more than " +
                std::to_string(limits.max_bytes));
  // The header chunk comes first: length 13, type "IHDR", width, height.
  if (bytes.size() < 33 || big_endian(bytes, 8) != 13 || bytes.substr(12, 4) != "IHDR")
    return fail(std::string("not a PNG image"));
  // Width sits at 16: 8 bytes of signature, 4 of length, 4 of type. The 33 bytes required above
  // also cover the rest of the header chunk and its checksum.
  PictureSize size{big_endian(bytes, 16), big_endian(bytes, 20)};
  // Multiplied in 64 bits: 65536 x 65536 would be 0 in 32 bits and pass the limit.
  const std::uint64_t pixels = std::uint64_t{size.width} * size.height;
  if (pixels > limits.max_pixels)
    return fail("image too large: " + std::to_string(size.width) + " x " + std::to_string(size.height) +
                " pixels, more than " + std::to_string(limits.max_pixels));
  return size;
}

// Takes over `error` and frees it; the fallback text serves when there is none.
std::string not_decoded(GError* error, const char* fallback) {
  std::string text = std::string("image not decoded: ") + (error && error->message ? error->message : fallback);
  if (error) g_error_free(error);
  return text;
}

}  // namespace

Result<PixbufPtr> decode_png_pixbuf(std::string_view bytes, const PngLimits& limits) {
  auto announced = announced_size(bytes, limits);
  if (!announced) return fail(announced.error());
  if (auto whole = check_chunks(bytes); !whole) return fail(whole.error());
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
  if (!loader) return fail(not_decoded(error, "no PNG decoder"));
  bool decoded = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
  // Closing tells the decoder the data has ended: a picture cut short fails here.
  if (decoded) {
    decoded = gdk_pixbuf_loader_close(loader, &error);
  } else {
    // A loader must be closed before it is released, even after a failed write. The close error is
    // ignored so that `error` keeps the first cause.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  GdkPixbuf* pixbuf = decoded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!pixbuf) {
    g_object_unref(loader);
    return fail(not_decoded(error, "no picture in the data"));
  }
  if (error) g_error_free(error);
  if (static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf)) != announced->width ||
      static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf)) != announced->height) {
    g_object_unref(loader);
    return fail(std::string("image not decoded: the picture differs from its header"));
  }
  // The loader owns the pixbuf it returned, so a reference is taken before the loader goes.
  PixbufPtr out(GDK_PIXBUF(g_object_ref(pixbuf)));
  g_object_unref(loader);
  return out;
}

// Decodes the whole picture, so a size is answered only for data that really decodes.
Result<PictureSize> decode_png(std::string_view bytes, const PngLimits& limits) {
  auto pixbuf = decode_png_pixbuf(bytes, limits);
  if (!pixbuf) return fail(pixbuf.error());
  return PictureSize{static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf->get())),
                     static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf->get()))};
}

}  // namespace klavora::shell
