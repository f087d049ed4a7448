#pragma once
// The top-level boxes of an MPEG-4 file, read from their 8- or 16-byte headers only.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace klavora::media {

struct Mp4Box {
  std::string type;  // four characters, e.g. "moov"
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// Stops at the first header that does not fit the file; an unreadable file gives an empty list.
std::vector<Mp4Box> top_level_boxes(const std::filesystem::path& path);

// How the top-level boxes fill the file. `damaged`: a header in the file is not one (its type is not
// four printable characters, or its size cannot be), so what lies after it may be whole but cannot be
// reached. `cut_short`: the last box runs past the end of the file (a write that was interrupted).
struct BoxLayout {
  bool damaged = false;
  bool cut_short = false;
};
BoxLayout box_layout(const std::filesystem::path& path);

// A fragmented file (a recording segment) has "moof" boxes.
bool is_fragmented(const std::filesystem::path& path);

}  // namespace klavora::media
