/*
 * Walks the top-level boxes of an MP4 file by reading each header and jumping ahead by its size,
 * without loading the contents. One walk lists the boxes, and is_fragmented searches that list;
 * box_layout does its own walk to tell a damaged header from a file that merely ends too soon.
 */
#include "mp4_boxes.h"

#include <fstream>

namespace klavora::media {

std::vector<Mp4Box> top_level_boxes(const std::filesystem::path& path) {
  std::vector<Mp4Box> boxes;
  std::ifstream in(path, std::ios::binary);
  if (!in) return boxes;
  in.seekg(0, std::ios::end);
  const auto end = static_cast<std::uint64_t>(in.tellg());
  std::uint64_t pos = 0;
  while (pos + 8 <= end) {
    unsigned char h[16];
    in.seekg(static_cast<std::streamoff>(pos));
    if (!in.read(reinterpret_cast<char*>(h), 8)) break;
    // Sizes are big-endian and include the header: bytes 00 00 00 18 give 24, so the next box
    // starts 24 bytes on. Size 1 means a 64-bit size follows the type.
    std::uint64_t size = (std::uint64_t(h[0]) << 24) | (std::uint64_t(h[1]) << 16) | (std::uint64_t(h[2]) << 8) | h[3];
    std::string type(reinterpret_cast<char*>(h + 4), 4);
    if (size == 1) {
      if (!in.read(reinterpret_cast<char*>(h + 8), 8)) break;
      size = 0;
      for (int i = 8; i < 16; ++i) size = (size << 8) | h[i];
      if (size < 16) break;
    } else if (size == 0) {
      size = end - pos;
    } else if (size < 8) {
      break;
    }
    // A box at 100 claiming 500 bytes in a 300-byte file is listed with 200.
    if (pos + size > end) {
      boxes.push_back({type, pos, end - pos});  // cut short (an interrupted write)
      break;
    }
    boxes.push_back({type, pos, size});
    pos += size;
  }
  return boxes;
}

// At most one flag gets set, because the walk stops at the first problem.
BoxLayout box_layout(const std::filesystem::path& path) {
  BoxLayout layout;
  std::ifstream in(path, std::ios::binary);
  if (!in) return layout;
  in.seekg(0, std::ios::end);
  const auto end = static_cast<std::uint64_t>(in.tellg());
  std::uint64_t pos = 0;
  while (pos < end) {
    unsigned char h[16];
    in.seekg(static_cast<std::streamoff>(pos));
    if (end - pos < 8 || !in.read(reinterpret_cast<char*>(h), 8)) {
      layout.cut_short = true;  // a header cut off by the end of the file
      break;
    }
    // The type is checked before the size: a run of zero bytes would otherwise read as size 0 and
    // pass for a last box.
    for (int i = 4; i < 8; ++i)
      if (h[i] < 0x20 || h[i] > 0x7e) layout.damaged = true;
    if (layout.damaged) break;
    std::uint64_t size = (std::uint64_t(h[0]) << 24) | (std::uint64_t(h[1]) << 16) | (std::uint64_t(h[2]) << 8) | h[3];
    if (size == 1) {
      if (end - pos < 16 || !in.read(reinterpret_cast<char*>(h + 8), 8)) {
        layout.cut_short = true;
        break;
      }
      size = 0;
      for (int i = 8; i < 16; ++i) size = (size << 8) | h[i];
      if (size < 16) {
        layout.damaged = true;
        break;
      }
    } else if (size == 0) {
      break;  // the last box runs to the end of the file
    } else if (size < 8) {
      layout.damaged = true;
      break;
    }
    // Since pos is below end here, the subtraction cannot wrap, however large the claimed size.
    if (size > end - pos) {
      layout.cut_short = true;
      break;
    }
    pos += size;
  }
  return layout;
}

bool is_fragmented(const std::filesystem::path& path) {
  // A moof box that is cut short still counts, as the list includes it.
  for (const auto& b : top_level_boxes(path))
    if (b.type == "moof") return true;
  return false;
}

}  // namespace klavora::media
