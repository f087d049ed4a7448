// The multipart upload: open, parts, complete, and abandon after any failure once the service has
// opened the upload.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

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

UploadError io_error(int error_number) { return UploadError::Io{std::error_code(error_number, std::generic_category())}; }

// Reads until the buffer is full or the file ends; the number of bytes read, or the system error.
Result<std::size_t, int> fill(int fd, char* buffer, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    ssize_t n = ::read(fd, buffer + filled, size - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  return filled;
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

  Result<PartDone, UploadError> send_part(std::uint32_t number, std::string_view bytes) const {
    http::Request r = client_.request(http::Method::put, path_ + "/parts/" + std::to_string(number) + upload_query_);
    r.headers.push_back({"content-type", "application/octet-stream"});
    r.body = bytes;  // curl sends "content-length" from the body's size
    auto answered = client_.call(r, Resend::after_refresh);
    if (!answered) return fail(answered.error());
    return decode(*answered, records::read_part_done);
  }

  Result<Completed, UploadError> complete(const std::vector<PartDone>& parts) const {
    http::Request r = client_.request(http::Method::post, path_ + "/complete");
    std::string body;
    if (auto set = set_json_body(r, body, records::complete_body_json(opened_.upload_id, parts)); !set) {
      return fail(set.error());
    }
    auto answered = client_.call(r, Resend::after_refresh);
    if (!answered) return fail(answered.error());
    return decode(*answered, records::read_completed);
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
  // unreadable or empty costs no request and leaves nothing to abandon.
  File source(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.fd() < 0) return fail(io_error(errno));
  struct stat info{};
  if (::fstat(source.fd(), &info) != 0) return fail(io_error(errno));
  if (S_ISDIR(info.st_mode)) return fail(io_error(EISDIR));
  if (S_ISREG(info.st_mode) && info.st_size == 0) return fail(UploadError::Message{"empty file"});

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

  // One buffer for every part. It is not cleared first: pages are only touched as they are filled.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[part_size]);
  if (!buffer) return fail(upload.abandon(UploadError::Message{"out of memory for a part"}));

  std::vector<PartDone> parts;
  std::uint64_t sent = 0;
  std::uint32_t number = 1;
  for (;;) {
    auto filled = fill(source.fd(), buffer.get(), part_size);
    if (!filled) return fail(upload.abandon(io_error(filled.error())));
    if (*filled == 0) break;

    auto done = upload.send_part(number, std::string_view(buffer.get(), *filled));
    if (!done) return fail(upload.abandon(done.error()));
    sent += *filled;
    log::debug(LOG_TARGET, "part uploaded", {{"part", done->part_number}, {"sent", sent}, {"total", meta.bytes}});
    parts.push_back(std::move(*done));

    if (progress && !progress(sent, meta.bytes)) return fail(upload.abandon(UploadError::Cancelled{}));
    ++number;
    if (*filled < part_size) break;
  }
  // The file was emptied after it was looked at.
  if (parts.empty()) return fail(upload.abandon(UploadError::Message{"empty file"}));

  auto completed = upload.complete(parts);
  if (!completed) return fail(upload.abandon(completed.error()));
  log::info(LOG_TARGET, "upload complete", {{"id", opened->id}, {"url", completed->share_url}});

  Uploaded result;
  result.id = opened->id;
  result.share_url = completed->share_url;
  result.expires_at = completed->expires_at ? completed->expires_at : opened->expires_at;
  result.rolled_off = opened->rolled_off;
  return result;
}

}  // namespace klavora::upload
