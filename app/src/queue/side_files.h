#pragma once
// The three side files of an uploaded capture: its poster (the thumbnail), and for a recording its
// audio track and its pointer track. Their failures are logged and never change the upload's outcome.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/state/capture_item.h"
#include "klavora/upload/client.h"
#include "queue/worker_env.h"

namespace klavora::app {

class App;

// Whether an id can stand as a plain file name (not empty, not "." or "..", no "/" and no NUL), so a
// damaged capture index cannot point a side file at another place.
bool plain_file_name(std::string_view id);

// The poster: the capture's thumbnail, waiting once for one still being made.
void send_poster(App& app, const WorkerEnv& env, const upload::Client& client, const CaptureItem& item,
                 std::string_view grab);

// The audio track, extracted into a private temporary folder (mode 0700) and deleted after use.
void send_audio(App& app, const WorkerEnv& env, const upload::Client& client, const CaptureItem& item,
                std::string_view grab);

// The pointer track cursor/<id>.json of the data folder, when there is one.
void send_cursor(App& app, const upload::Client& client, const CaptureItem& item, std::string_view grab);

// A private folder for temporary files ($TMPDIR or /tmp, "klavora-audio-XXXXXX", mode 0700), removed
// with its content when the object goes.
class PrivateTempDir {
 public:
  static Result<PrivateTempDir> create();
  PrivateTempDir(PrivateTempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(PrivateTempDir&&) = delete;
  ~PrivateTempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateTempDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace klavora::app
