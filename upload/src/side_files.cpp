// Side files of an uploaded capture (poster, audio, pointer track), rename and transcript.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "client_impl.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"

namespace klavora::upload {
namespace {

// Callers pass errno inside the return expression, so it is read before a destructor's close() can
// overwrite it.
UploadError io_error(int error_number) {
  return UploadError::Io{std::error_code(error_number, std::generic_category())};
}

// Holds what differs between the kinds of side file, so that one routine can send them all. The
// views don't own their text and must point at something lasting, such as literals. over_limit is
// a plain function pointer, so a lambda given for it can't capture anything.
struct SideFile {
  std::string_view what;          // "poster", "audio"
  std::string_view suffix;        // "/poster"
  std::string_view content_type;  // "image/jpeg"
  std::uint64_t max_bytes;
  std::string (*over_limit)(std::uint64_t size);
  std::string_view logged;  // the debug event after a success
};

const SideFile POSTER{"poster",
                      "/poster",
                      "image/jpeg",
                      POSTER_MAX_BYTES,
                      [](std::uint64_t size) {
                        // The size is given in exact bytes, but the limit in whole KB: the integer
                        // division drops any remainder.
                        return "poster is " + std::to_string(size) + " bytes, over the " +
                               std::to_string(POSTER_MAX_BYTES / 1024) + " KB limit";
                      },
                      "poster uploaded"};

const SideFile AUDIO{"audio",
                     "/audio",
                     "audio/mp4",
                     AUDIO_MAX_BYTES,
                     [](std::uint64_t size) {
                       // As for the poster, but the limit is divided down to whole MB.
                       return "audio is " + std::to_string(size) + " bytes, over the " +
                              std::to_string(AUDIO_MAX_BYTES / (1024 * 1024)) + " MB limit";
                     },
                     "audio sidecar uploaded"};

// Reads the whole file, but never more than one byte past the limit: a file over the limit is refused
// without being held in memory. The open does not wait, and anything but a regular file (a FIFO, a
// device) is refused before a byte is read.
Result<std::string, UploadError> read_limited(const std::filesystem::path& path, const SideFile& kind) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(io_error(errno));
  // Closes the descriptor on every return below. It is created only after the check for a failed
  // open, so it never gets a negative descriptor.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(io_error(errno));
  if (S_ISDIR(info.st_mode)) return fail(io_error(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail(UploadError::Message{std::string(kind.what) + " is not a regular file"});
  // Clears O_NONBLOCK, which was wanted only for the open, now that the file is known to be a
  // regular one.
  if (::fcntl(fd, F_SETFL, 0) != 0) return fail(io_error(errno));
  // Refuses by the reported size first, which spares the buffer and the reading for a file already
  // known to be too large.
  if (static_cast<std::uint64_t>(info.st_size) > kind.max_bytes) {
    return fail(UploadError::Message{kind.over_limit(static_cast<std::uint64_t>(info.st_size))});
  }
  std::string bytes;
  // The extra byte tells a file at the limit from one over it. With a limit of 1000 the buffer
  // holds 1001 bytes: 1000 read is accepted, 1001 is refused.
  bytes.resize(static_cast<std::size_t>(kind.max_bytes) + 1);
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // One read may return less than asked for, so the loop goes on to the end of the file or a
    // full buffer; an interrupted read is simply repeated.
    ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(io_error(errno));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > kind.max_bytes) {
    // The file grew after it was looked at.
    std::uint64_t size = std::max<std::uint64_t>(filled, static_cast<std::uint64_t>(info.st_size));
    return fail(UploadError::Message{kind.over_limit(size)});
  }
  // Drops the unused tail, so the body has exactly the bytes that were read, even if the file
  // shrank after fstat().
  bytes.resize(filled);
  return bytes;
}

// The id is checked before the file is touched, and the file is read in full before a request is
// made, so a bad id or file costs no traffic. Returns the number of bytes sent.
Result<std::uint64_t, UploadError> put_side_file(const Client::Impl& client, std::string_view grab,
                                                 const std::filesystem::path& path, const SideFile& kind) {
  auto base = uploads_path(grab);
  if (!base) return fail(base.error());
  auto bytes = read_limited(path, kind);
  if (!bytes) return fail(bytes.error());
  http::Request r = client.request(http::Method::put, *base + std::string(kind.suffix));
  r.headers.push_back({"content-type", std::string(kind.content_type)});
  r.body = *bytes;
  // `bytes` must live until this call returns, since the body is set from it. With Resend::never a
  // 401 comes back as a Status error and the refresh hook isn't called.
  if (auto answered = client.call(r, Resend::never); !answered) return fail(answered.error());
  log::debug(LOG_TARGET, kind.logged, {{"grab", std::string(grab)}, {"bytes", bytes->size()}});
  return bytes->size();
}

}  // namespace

Result<void, UploadError> Client::upload_poster(std::string_view grab, const std::filesystem::path& jpeg) const {
  auto sent = put_side_file(*impl_, grab, jpeg, POSTER);
  if (!sent) return fail(sent.error());
  return {};
}

Result<std::uint64_t, UploadError> Client::upload_audio(std::string_view grab, const std::filesystem::path& m4a) const {
  return put_side_file(*impl_, grab, m4a, AUDIO);
}

// The text goes out as given: it is neither parsed nor held to a size limit here, so the caller
// answers for its being JSON.
Result<void, UploadError> Client::upload_cursor(std::string_view grab, std::string_view json_text) const {
  auto base = uploads_path(grab);
  if (!base) return fail(base.error());
  http::Request r = impl_->request(http::Method::put, *base + "/cursor");
  r.headers.push_back({"content-type", "application/json"});
  r.body = json_text;
  if (auto answered = impl_->call(r, Resend::never); !answered) return fail(answered.error());
  return {};
}

Result<void, UploadError> Client::rename(std::string_view grab, std::string_view title) const {
  auto base = uploads_path(grab);
  if (!base) return fail(base.error());
  http::Request r = impl_->request(http::Method::post, *base + "/rename");
  // Backs the request's body, so it is declared outside the `if` and lasts until the call has
  // returned.
  std::string body;
  wire::Json j = wire::Json::object();
  j["title"] = std::string(title);
  if (auto set = set_json_body(r, body, j); !set) return fail(set.error());
  if (auto answered = impl_->call(r, Resend::never); !answered) return fail(answered.error());
  log::debug(LOG_TARGET, "grab renamed", {{"grab", std::string(grab)}});
  return {};
}

Result<std::optional<Transcript>, UploadError> Client::transcript(std::string_view grab) const {
  auto base = uploads_path(grab);
  if (!base) return fail(base.error());
  http::Request r = impl_->request(http::Method::get, *base + "/transcript");
  // Uses exchange() and not call(), because the answer rule would turn a 404 into an error before
  // it could be told apart.
  auto exchanged = impl_->exchange(r, Resend::never);
  // 404: the service has no transcript for this capture.
  if (exchanged && exchanged->status == 404) return std::optional<Transcript>{};
  // The same 404 when its body couldn't be read: the status then sits in the transport error. An
  // error without a status doesn't equal 404 and goes on to answer().
  if (!exchanged && exchanged.error().status == 404) return std::optional<Transcript>{};
  auto answered = answer(std::move(exchanged));
  if (!answered) return fail(answered.error());
  auto transcript = decode(*answered, records::read_transcript);
  if (!transcript) return fail(transcript.error());
  // A filled optional means that a record was read; its own `status` and `error` fields may still
  // report trouble.
  return std::optional<Transcript>{std::move(*transcript)};
}

}  // namespace klavora::upload
