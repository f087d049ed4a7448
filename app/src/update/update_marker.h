#pragma once
// The marker `updated-to` in the data folder links two lives of the program: the self-update writes it
// just before installing (the version, one line feed, the release notes as the feed gave them), and
// the next launch reads it, deletes it and announces the version with the first line of the notes.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace klavora::app::auto_update {

inline constexpr const char* kMarkerName = "updated-to";

struct Announcement {
  std::string version;
  std::string note;  // empty when no line of the notes says anything
};

// The marker's text for a version and its notes.
std::string marker_text(std::string_view version, const std::optional<std::string>& notes);

// Reads the marker's text: the version is the first line, trimmed; the note is the first later line
// that is not empty once trimmed and stripped of every leading "- ". Nothing when the version is blank.
std::optional<Announcement> parse_marker(std::string_view text);

// Writes the marker whole; errors are ignored (the install goes ahead without it).
void write_marker(const std::filesystem::path& data_dir, std::string_view version,
                  const std::optional<std::string>& notes);

// Reads and deletes the marker. A marker that can't be read (absent, unreadable, not UTF-8) is left
// alone and gives nothing; a readable one is deleted (errors ignored) even when it announces nothing.
std::optional<Announcement> take_marker(const std::filesystem::path& data_dir);

}  // namespace klavora::app::auto_update
