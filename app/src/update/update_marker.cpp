/*
 * Carries a version and its release notes across a restart in one small text file. write_marker
 * stores what marker_text builds, and take_marker reads the file, unlinks it and hands the content
 * to parse_marker. Once the unlink has worked, a later call finds no file, so the same update is
 * not announced again.
 */
#include "update/update_marker.h"

#include <unistd.h>

#include <vector>

#include "klavora/base/files.h"
#include "klavora/base/json.h"
#include "klavora/base/text.h"

namespace klavora::app::auto_update {

std::string marker_text(std::string_view version, const std::optional<std::string>& notes) {
  std::string out(version);
  out += '\n';
  if (notes) out += *notes;
  return out;
}

std::optional<Announcement> parse_marker(std::string_view content) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (;;) {
    size_t end = content.find('\n', start);
    // Without a further line feed the rest of the content is the last line, so even empty content
    // gives one empty line and lines.front() below is valid.
    std::string_view line = content.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  Announcement a;
  a.version = std::string(text::trim(lines.front()));
  if (a.version.empty()) return std::nullopt;
  for (size_t i = 1; i < lines.size(); ++i) {
    // For "  - - Faster start" the trim and two rounds of the loop leave "Faster start".
    std::string_view line = text::trim(lines[i]);
    while (line.substr(0, 2) == "- ") line.remove_prefix(2);
    if (!line.empty()) {
      a.note = std::string(line);
      break;
    }
  }
  return a;
}

void write_marker(const std::filesystem::path& data_dir, std::string_view version,
                  const std::optional<std::string>& notes) {
  (void)files::write_atomic(data_dir / kMarkerName, marker_text(version, notes));
}

std::optional<Announcement> take_marker(const std::filesystem::path& data_dir) {
  const auto path = data_dir / kMarkerName;
  auto content = files::read_all(path);
  if (!content || !json::is_valid_utf8(*content)) return std::nullopt;
  ::unlink(path.c_str());
  return parse_marker(*content);
}

}  // namespace klavora::app::auto_update
