/*
 * Derives the folder and hidden file names of a recording's segments from its output path:
 * "a/clip.mp4" gives folder "a", stem "clip" and first segment ".clip.part1.mp4".
 */
#include "recording/segment_naming.h"

#include "klavora/base/text.h"

namespace klavora::capture::recording {

std::filesystem::path output_dir(const std::filesystem::path& output) {
  std::filesystem::path dir = output.parent_path();
  return dir.empty() ? std::filesystem::path(".") : dir;
}

std::string segment_stem(const std::filesystem::path& output) {
  std::filesystem::path name = output.filename();
  // A path ending in a slash has an empty file name, and "." or ".." names a folder, so all take
  // the fallback.
  if (name.empty() || name == "." || name == "..") return "recording";
  std::string stem = text::to_valid_utf8(name.stem().string());
  return stem.empty() ? "recording" : stem;
}

std::string segment_file_name(std::string_view stem, std::uint32_t number) {
  std::string out = ".";
  out += stem;
  out += ".part";
  out += std::to_string(number);
  out += ".mp4";
  return out;
}

}  // namespace klavora::capture::recording
