#pragma once
// Screenshots are written as 8-bit RGB PNG files, whole or not at all.
#include <filesystem>
#include <string>

#include "image.h"
#include "klavora/capture/error.h"

namespace klavora::capture {

CaptureResult<std::string> encode_png(const Image& image);

// Encodes the picture and writes it to `path` through a temporary file in the same folder, creating the
// folder and its missing ancestors first.
CaptureResult<void> write_png(const std::filesystem::path& path, const Image& image);

}  // namespace klavora::capture
