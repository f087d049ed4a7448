/*
 * Encodes a picture to PNG in memory and then puts the finished bytes on disk. libpng reports
 * through callbacks that share one Output: written data is appended to its string, and an error
 * leaves its text there before jumping back into encode_rows. The setup and cleanup stay in
 * encode_png, outside the function that the jump returns to. Because encoding comes before any
 * file work, a picture that fails to encode creates no folder or file.
 */
#include "png_writer.h"

#include <csetjmp>
#include <vector>

#include <png.h>

#include "klavora/base/files.h"

namespace klavora::capture {
namespace {

// Fast settings: screen content compresses well with the "up" filter and light zlib effort.
constexpr int kZlibLevel = 2;

// The message is a fixed array in encode_png's frame, so it is still readable after the jump.
struct Output {
  std::string* bytes;
  char message[200];
};

void on_write(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Output*>(png_get_io_ptr(png));
  out->bytes->append(reinterpret_cast<const char*>(data), length);
}

void on_flush(png_structp) {}

// libpng requires that an error handler does not return, hence the jump. The text is copied first,
// cut to 199 characters if longer.
void on_error(png_structp png, png_const_charp message) {
  auto* out = static_cast<Output*>(png_get_error_ptr(png));
  std::snprintf(out->message, sizeof out->message, "%s", message ? message : "unknown error");
  png_longjmp(png, 1);
}

// Set so that libpng does not print warnings to stderr, its default.
void on_warning(png_structp, png_const_charp) {}

// Runs the encoder. Holds no object with a destructor, since libpng leaves through longjmp on errors.
bool encode_rows(png_structp png, png_infop info, const Image& image, png_bytep* rows, Output* out) {
  // Returns 0 when first called and nonzero after on_error jumps here, so a failure in any later
  // call ends in false.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, on_write, on_flush);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, kZlibLevel);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_write_info(png, info);
  // Rows hold blue, green, red, unused: written as RGB.
  png_set_bgr(png);
  // The filler setting makes libpng drop the fourth byte of each pixel when writing RGB.
  png_set_filler(png, 0, PNG_FILLER_AFTER);
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

}  // namespace

CaptureResult<std::string> encode_png(const Image& image) {
  // The size check keeps the row pointers below within the pixel buffer.
  if (image.width == 0 || image.height == 0 || image.pixels.size() < image.stride() * image.height) {
    return fail(CaptureError::capture("empty picture"));
  }
  std::string bytes;
  bytes.reserve(image.pixels.size() / 4);
  Output out{&bytes, {0}};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &out, on_error, on_warning);
  if (png == nullptr) return fail(CaptureError::capture("cannot start the PNG encoder"));
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return fail(CaptureError::capture("cannot start the PNG encoder"));
  }
  std::vector<png_bytep> rows(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) rows[y] = const_cast<png_bytep>(image.row(y));
  bool done = encode_rows(png, info, image, rows.data(), &out);
  // Reached on success and failure alike, since encode_rows returns normally in both cases.
  png_destroy_write_struct(&png, &info);
  if (!done) return fail(CaptureError::capture(std::string("PNG encoding: ") + out.message));
  return bytes;
}

CaptureResult<void> write_png(const std::filesystem::path& path, const Image& image) {
  auto bytes = encode_png(image);
  if (!bytes) return fail(bytes.error());
  // A bare file name has no parent, and an empty path cannot be created as a folder.
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail(CaptureError::io(ec));
  }
  if (auto written = files::write_atomic(path, *bytes); !written) {
    // Only a text is available from this failure, so the code stays zero.
    return fail(CaptureError::io(std::error_code(), written.error()));
  }
  return {};
}

}  // namespace klavora::capture
