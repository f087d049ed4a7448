/*
 * Plays the program's sounds by looking up the matching theme sound, finding its file in the data
 * folders and handing that to `paplay`. play_sound checks the setting first and then calls the
 * player, which is one shared object. Each sound gets its own detached thread, so the caller does
 * not wait for playback, and a failure at any step just means silence.
 */
#include "queue/sounds.h"

#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "core/app.h"
#include "core/state.h"

extern char** environ;

namespace klavora::app {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kThemeSounds{{
    {"Pop", "complete"},
    {"Tink", "camera-shutter"},
}};

// The sound file in the freedesktop theme, searched in the system's data folders.
std::optional<std::filesystem::path> theme_file(std::string_view sound) {
  std::vector<std::filesystem::path> roots;
  if (const char* dirs = std::getenv("XDG_DATA_DIRS"); dirs && *dirs) {
    std::string_view all(dirs);
    // Empty and relative parts are skipped: "/a::rel:/b" gives /a and /b.
    while (!all.empty()) {
      auto colon = all.find(':');
      auto one = all.substr(0, colon);
      if (!one.empty() && one.front() == '/') roots.emplace_back(one);
      if (colon == std::string_view::npos) break;
      all.remove_prefix(colon + 1);
    }
  }
  // These come after the folders from the environment, so a file found there wins.
  roots.emplace_back("/usr/local/share");
  roots.emplace_back("/usr/share");
  for (const auto& root : roots) {
    auto file = root / "sounds/freedesktop/stereo" / (std::string(sound) + ".oga");
    std::error_code ec;
    // With `ec`, a folder that is missing or cannot be read counts as having no file instead of
    // throwing.
    if (std::filesystem::is_regular_file(file, ec)) return file;
  }
  return std::nullopt;
}

class PaplayPlayer final : public SoundPlayer {
 public:
  void play(std::string_view name) override {
    auto sound = theme_sound(name);
    if (!sound) return;
    auto file = theme_file(*sound);
    if (!file) return;
    // The thread keeps its own copy of the path, which `argv` points into. It stays until the
    // child ends, because a child nobody waits for would remain as a zombie.
    std::thread([path = file->string()] {
      std::string program = "paplay";
      std::vector<char*> argv{program.data(), const_cast<char*>(path.c_str()), nullptr};
      pid_t pid = 0;
      if (::posix_spawnp(&pid, "paplay", nullptr, nullptr, argv.data(), environ) != 0) return;
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
};

}  // namespace

std::optional<std::string_view> theme_sound(std::string_view name) {
  for (const auto& [ours, theirs] : kThemeSounds)
    if (ours == name) return theirs;
  return std::nullopt;
}

std::shared_ptr<SoundPlayer> system_sound_player() {
  // Made on the first call; the language makes this initialisation safe when threads race for it.
  static const std::shared_ptr<SoundPlayer> player = std::make_shared<PaplayPlayer>();
  return player;
}

void play_sound(App& app, std::string_view name) { play_sound(app, name, *system_sound_player()); }

void play_sound(App& app, std::string_view name, SoundPlayer& player) {
  bool on = app.state().settings.with([](const Settings& s) { return s.sounds; });
  if (on) player.play(name);
}

}  // namespace klavora::app
