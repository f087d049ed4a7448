#pragma once
// Where a recording's segments go: hidden files beside the final output, named ".{stem}.part{n}.mp4" with n
// counted from 1. The recovery of interrupted recordings finds them by this pattern.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace klavora::capture::recording {

// The folder of the output ("." when the path has none).
std::filesystem::path output_dir(const std::filesystem::path& output);

// The output's file name without its extension, bytes that are not valid UTF-8 replaced by U+FFFD;
// "recording" when the path has no file name.
std::string segment_stem(const std::filesystem::path& output);

// ".{stem}.part{n}.mp4"
std::string segment_file_name(std::string_view stem, std::uint32_t number);

}  // namespace klavora::capture::recording
