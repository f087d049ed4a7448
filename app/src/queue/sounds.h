#pragma once
// The short sounds the program plays (a finished upload, a screenshot), behind a tiny interface so
// tests can listen in. Sound names are the program's own ("Pop", "Tink"); each maps to a sound of the
// freedesktop sound theme.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace klavora::app {

class App;

class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  // Starts playing the sound of that name and returns at once; failures are dropped.
  virtual void play(std::string_view name) = 0;
};

// The freedesktop sound for a program sound name ("Pop" -> "complete"), none for an unknown name.
std::optional<std::string_view> theme_sound(std::string_view name);

// The system player: `paplay` with the theme's sound file, started without a shell on a thread of
// its own that waits for it. Nothing is played when the file or the player is missing.
std::shared_ptr<SoundPlayer> system_sound_player();

// Plays the sound when the `sounds` setting is on; does nothing (starts nothing) when it is off.
void play_sound(App& app, std::string_view name);
void play_sound(App& app, std::string_view name, SoundPlayer& player);

}  // namespace klavora::app
