#pragma once
// What the upload worker takes from its surroundings, gathered in one place so tests can set the
// clock, listen to sounds, stand in for the audio extraction and stop the worker.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "klavora/media/audio_track.h"

namespace klavora::app {

class App;

struct WorkerEnv {
  // The wall clock: "now" of the queue, retry times, upload times and the back-off jitter.
  std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };
  // Plays a sound by name, minding the `sounds` setting.
  std::function<void(App&, std::string_view)> play_sound;
  // Writes the audio track of a recording to an M4A file.
  std::function<media::AudioTrackResult(const std::filesystem::path& video, const std::filesystem::path& audio)>
      extract_audio = [](const auto& video, const auto& audio) { return media::extract_audio(video, audio); };
  // How long the poster waits once for a thumbnail that is still being made.
  std::chrono::milliseconds poster_retry_wait{800};
  // Reloads the account's list of shared captures (on a thread of its own); none: nothing to do.
  std::function<void(App&)> refresh_remote;
  // Moves local copies that are due to the Trash.
  std::function<void(App&)> sweep_local_copies;
  // Set (then wake the queue) to make the worker return; the program's worker is never stopped.
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);

  std::uint64_t now_ms() const;
};

// The program's surroundings: the system clock, the system sound player, the media module, the
// local-copy sweep of the library.
WorkerEnv default_worker_env();

}  // namespace klavora::app
