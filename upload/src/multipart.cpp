// The multipart upload: open, parts, complete, and abandon after any failure once the service has
// opened the upload. Parts go out one at a time, in order, each read from the file as it is sent.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "client_impl.h"
#include "klavora/base/log.h"

namespace klavora::upload {
namespace {

class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

UploadError io_error(int error_number) {
  return UploadError::Io{std::error_code(error_number, std::generic_category())};
}

std::uint64_t part_size_of(const Opened& opened) {
  if (!opened.part_size) return DEFAULT_PART_SIZE;
  return std::clamp(*opened.part_size, MIN_PART_SIZE, MAX_PART_SIZE);
}

class Upload {
 public:
  Upload(const Client::Impl& client, const Opened& opened)
      : client_(client),
        opened_(opened),
        path_("/v1/uploads/" + http::percent_encode(opened.id)),
        upload_query_("?uploadId=" + http::percent_encode(opened.upload_id)) {}

  // Sends the part straight from the file: its bytes are read into the transport's own buffer as they
  // go out (and read again when the request is sent once more), so no copy of the part is held.
  Result<PartDone, UploadError> send_part(std::uint32_t number, int fd, std::uint64_t offset,
                                          std::uint64_t length) const {
    int read_error = 0;
    http::Request r = client_.request(http::Method::put, path_ + "/parts/" + std::to_string(number) + upload_query_);
    r.headers.push_back({"content-type", "application/octet-stream"});
    // libcurl sends "content-length" from the body's size.
    r.streamed_body = http::StreamedBody{
        length, [fd, offset, &read_error](std::uint64_t at, char* out, std::size_t room) -> std::optional<std::size_t> {
          for (;;) {
            ssize_t n = ::pread(fd, out, room, static_cast<off_t>(offset + at));
            if (n > 0) return static_cast<std::size_t>(n);
            if (n < 0 && errno == EINTR) continue;
            read_error = n < 0 ? errno : EIO;  // 0: the file became shorter while it was sent
            return std::nullopt;
          }
        }};
    auto exchanged = client_.exchange(r, Resend::after_refresh);
    if (!exchanged && exchanged.error().kind == http::ErrorKind::body_source) return fail(io_error(read_error));
    auto answered = answer(std::move(exchanged));
    if (!answered) return fail(answered.error());
    return decode(*answered, records::read_part_done);
  }

  // Asks the service to put the parts together. A failed request leaves the upload unfinished; a
  // success answers the service's reply for reading.
  Result<http::Response, UploadError> complete(const std::vector<PartDone>& parts) const {
    http::Request r = client_.request(http::Method::post, path_ + "/complete");
    std::string body;
    if (auto set = set_json_body(r, body, records::complete_body_json(opened_.upload_id, parts)); !set) {
      return fail(set.error());
    }
    return client_.call(r, Resend::after_refresh);
  }

  // Tells the service to drop the unfinished upload, then hands back the failure that led here.
  UploadError abandon(UploadError cause) const {
    http::Request r = client_.request(http::Method::del, path_ + upload_query_);
    r.max_body_bytes = 4096;  // the answer is not read
    auto answered = client_.exchange(r, Resend::after_refresh);
    if (answered) {
      log::info(LOG_TARGET, "unfinished upload abandoned", {{"id", opened_.id}, {"status", answered->status}});
    } else if (answered.error().status) {
      log::info(LOG_TARGET, "unfinished upload abandoned", {{"id", opened_.id}, {"status", *answered.error().status}});
    } else {
      log::warn(LOG_TARGET, "couldn't abandon the unfinished upload",
                {{"id", opened_.id}, {"error", UploadError(UploadError::Http{answered.error().text}).text()}});
    }
    return cause;
  }

 private:
  const Client::Impl& client_;
  const Opened& opened_;
  std::string path_;
  std::string upload_query_;
};

}  // namespace

Result<Uploaded, UploadError> Client::upload(const std::filesystem::path& file, const UploadMeta& meta,
                                             const UploadProgress& progress) const {
  // The file is opened and looked at before the service hears of the upload: a file that is gone,
  // unreadable, empty or not a regular file costs no request and leaves nothing to abandon. The open
  // does not wait: a FIFO or a device put in the file's place is refused instead of holding the thread.
  File source(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (source.fd() < 0) return fail(io_error(errno));
  struct stat info {};
  if (::fstat(source.fd(), &info) != 0) return fail(io_error(errno));
  if (S_ISDIR(info.st_mode)) return fail(io_error(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail(UploadError::Message{"not a regular file"});
  if (info.st_size == 0) return fail(UploadError::Message{"empty file"});
  if (::fcntl(source.fd(), F_SETFL, 0) != 0) return fail(io_error(errno));

  http::Request open_request = impl_->request(http::Method::post, "/v1/uploads");
  std::string open_body;
  if (auto set = set_json_body(open_request, open_body, records::upload_meta_json(meta)); !set) {
    return fail(set.error());
  }
  auto open_answer = impl_->call(open_request, Resend::after_refresh);
  if (!open_answer) return fail(open_answer.error());
  auto opened = decode(*open_answer, records::read_opened);
  if (!opened) return fail(opened.error());

  const Upload upload(*impl_, *opened);
  const std::uint64_t part_size = part_size_of(*opened);
  if (opened->part_size && *opened->part_size > MAX_PART_SIZE) {
    log::warn(LOG_TARGET, "proposed part size too large; using the largest allowed",
              {{"id", opened->id}, {"proposed", *opened->part_size}, {"part_size", part_size}});
  }
  log::info(LOG_TARGET, "upload opened", {{"id", opened->id}, {"part_size", part_size}, {"bytes", meta.bytes}});

  // Parts are cut from the size the file had when it was opened.
  const auto file_bytes = static_cast<std::uint64_t>(info.st_size);
  std::vector<PartDone> parts;
  std::uint64_t sent = 0;
  for (std::uint32_t number = 1; sent < file_bytes; ++number) {
    const std::uint64_t length = std::min(part_size, file_bytes - sent);
    auto done = upload.send_part(number, source.fd(), sent, length);
    if (!done) return fail(upload.abandon(done.error()));
    sent += length;
    log::debug(LOG_TARGET, "part uploaded", {{"part", done->part_number}, {"sent", sent}, {"total", meta.bytes}});
    parts.push_back(std::move(*done));
    if (progress && !progress(sent, meta.bytes)) return fail(upload.abandon(UploadError::Cancelled{}));
  }

  auto answered = upload.complete(parts);
  if (!answered) return fail(upload.abandon(answered.error()));
  // The service has completed the upload: an answer we cannot take (a share link that is not a web
  // address, say) is a failed attempt, but there is nothing unfinished left to abandon.
  auto completed = decode(*answered, records::read_completed);
  if (!completed) {
    log::warn(LOG_TARGET, "completed upload's answer refused",
              {{"id", opened->id}, {"error", completed.error().text()}});
    return fail(completed.error());
  }
  log::info(LOG_TARGET, "upload complete", {{"id", opened->id}, {"url", completed->share_url}});

  Uploaded result;
  result.id = opened->id;
  result.share_url = completed->share_url;
  result.expires_at = completed->expires_at ? completed->expires_at : opened->expires_at;
  result.rolled_off = opened->rolled_off;
  return result;
}

}  // namespace klavora::upload
