#pragma once
// Where the program keeps its files on Linux (XDG folders).
#include <filesystem>
#include <optional>

namespace klavora::app::places {

// ${XDG_DATA_HOME:-~/.local/share}/com.orvendel.klavora
std::optional<std::filesystem::path> data_dir();
// ${XDG_STATE_HOME:-~/.local/state}/com.orvendel.klavora
std::optional<std::filesystem::path> log_dir();
// The user's videos and pictures folders (XDG user dirs, else $HOME/Videos, $HOME/Pictures).
std::optional<std::filesystem::path> user_videos_dir();
std::optional<std::filesystem::path> user_pictures_dir();
// The running executable (read from /proc/self/exe).
std::filesystem::path executable();

}  // namespace klavora::app::places
