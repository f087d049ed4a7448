/*
 * Sends the files that go with an uploaded capture, using the caller's client and the `grab` it
 * passes. The poster comes from the library's thumbnail, the audio is extracted into a temporary
 * folder that lives for one call, and the pointer track is read from the data folder. The
 * functions return nothing: a failure ends in the log, so a caller can run them in sequence
 * without checks. They do their work on the calling thread, including the wait for a thumbnail and
 * the extraction. An item id is checked before it becomes part of a path.
 */
#include "queue/side_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "core/app.h"
#include "core/state.h"
#include "klavora/base/log.h"
#include "library/fs_probe.h"
#include "library/thumbnails.h"

namespace klavora::app {
namespace {

constexpr const char* kTarget = "klavora_desktop_lib::queue";

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

// send_audio deals with `no_audio` and `written` before it asks for a text, so neither needs a
// wording here.
std::string audio_failure_text(media::AudioTrackResult result) {
  switch (result) {
    case media::AudioTrackResult::unreadable: return "the recording could not be read";
    case media::AudioTrackResult::not_written: return "the audio file could not be written";
    default: return "audio extraction failed";
  }
}

// The pointer track's text. The open does not wait and only a regular file is read, so a FIFO put in
// its place never holds the upload thread.
std::optional<std::string> read_track(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  // Closes the descriptor on every return below, read errors included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  // The check is made on the open descriptor, not on the path, so the file checked is the file
  // read even if the path is replaced in between.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    log::warn(kTarget, "pointer track is not a regular file, not sent", {{"path", path.string()}});
    return std::nullopt;
  }
  // Takes O_NONBLOCK off again, as it was wanted only for the open. F_SETFL leaves the access mode
  // and the close-on-exec flag alone.
  if (::fcntl(fd, F_SETFL, 0) != 0) return std::nullopt;
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // An error midway drops what was read so far, so half a track is not passed on as a whole one.
    if (n < 0) return std::nullopt;
    // Zero bytes means the end of the file. An empty file therefore gives an empty text, not none,
    // and send_cursor still sends it.
    if (n == 0) return text;
    text.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

bool plain_file_name(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

Result<PrivateTempDir> PrivateTempDir::create() {
  std::filesystem::path root = "/tmp";
  // An unset, empty or relative TMPDIR leaves the root at /tmp.
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp == '/') root = tmp;
  // mkdtemp writes the chosen name over the X's, so this has to be a writable string, and
  // afterwards it holds the real path.
  std::string pattern = (root / "klavora-audio-XXXXXX").string();
  // mkdtemp makes the folder with mode 0700 under a name nobody could guess beforehand.
  if (::mkdtemp(pattern.data()) == nullptr) return fail(std::string(std::strerror(errno)));
  return PrivateTempDir(std::filesystem::path(pattern));
}

PrivateTempDir::~PrivateTempDir() {
  // A moved-from object has an empty path, so the folder is removed once, by its last owner.
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void send_poster(App& app, const WorkerEnv& env, const upload::Client& client, const CaptureItem& item,
                 std::string_view grab) {
  auto thumb = library::item_thumb(app, item.id);
  // The wait blocks the calling thread, but only when the first lookup finds nothing.
  if (!thumb) {
    std::this_thread::sleep_for(env.poster_retry_wait);
    thumb = library::item_thumb(app, item.id);
  }
  if (!thumb) {
    log::info(kTarget, "no thumbnail yet, poster skipped", {{"id", item.id}});
    return;
  }
  if (auto sent = client.upload_poster(grab, *thumb); sent) {
    log::info(kTarget, "poster uploaded", {{"id", item.id}, {"grab", grab}});
  } else {
    log::warn(kTarget, "poster not uploaded", {{"id", item.id}, {"grab", grab}, {"error", sent.error().text()}});
  }
}

void send_audio(App&, const WorkerEnv& env, const upload::Client& client, const CaptureItem& item,
                std::string_view grab) {
  if (!library::has_metadata(item.path)) return;
  auto started = std::chrono::steady_clock::now();
  // The folder object lives until the function returns, so each return below also removes whatever
  // the extraction left behind.
  auto folder = PrivateTempDir::create();
  if (!folder) {
    log::warn(kTarget, "audio track not extracted", {{"id", item.id}, {"error", folder.error()}});
    return;
  }
  // An id such as "a/b" would point outside the folder, so it gets the fixed name. That name
  // cannot clash, because each call has a new folder.
  std::string name = plain_file_name(item.id) ? "klavora-audio-" + item.id + ".m4a" : "klavora-audio.m4a";
  auto audio = folder->path() / name;

  auto result = env.extract_audio(item.path, audio);
  if (result == media::AudioTrackResult::no_audio) {
    log::info(kTarget, "recording has no audio track, sidecar skipped", {{"id", item.id}});
    return;
  }
  if (result != media::AudioTrackResult::written) {
    log::warn(kTarget, "audio track not extracted", {{"id", item.id}, {"error", audio_failure_text(result)}});
    return;
  }
  // Taken before the upload starts, so `total_ms` minus `extract_ms` is roughly the upload time.
  std::uint64_t extract_ms = elapsed_ms(started);
  if (auto sent = client.upload_audio(grab, audio); sent) {
    log::info(kTarget, "audio sidecar uploaded",
              {{"id", item.id},
               {"grab", grab},
               {"bytes", *sent},
               {"extract_ms", extract_ms},
               {"total_ms", elapsed_ms(started)}});
  } else {
    log::warn(kTarget, "audio sidecar not uploaded", {{"id", item.id}, {"grab", grab}, {"error", sent.error().text()}});
  }
  std::error_code ec;
  // `remove` also returns false when the file is already gone, with `ec` clear; only a real error
  // is worth a warning.
  if (!std::filesystem::remove(audio, ec) && ec)
    log::warn(kTarget, "temporary audio file not removed", {{"path", audio.string()}, {"error", ec.message()}});
}

void send_cursor(App& app, const upload::Client& client, const CaptureItem& item, std::string_view grab) {
  // There is no substitute name as for the audio: the track is found by the id, so an unusable id
  // means no track.
  if (!plain_file_name(item.id)) return;
  auto text = read_track(app.state().data_dir / "cursor" / (item.id + ".json"));
  if (!text) return;
  if (auto sent = client.upload_cursor(grab, *text); sent) {
    log::info(kTarget, "pointer track uploaded", {{"id", item.id}, {"grab", grab}, {"bytes", text->size()}});
  } else {
    log::warn(kTarget, "pointer track not uploaded", {{"id", item.id}, {"grab", grab}, {"error", sent.error().text()}});
  }
}

}  // namespace klavora::app
