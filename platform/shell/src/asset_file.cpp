/*
 * Turns a requested absolute path into an open descriptor of a regular file, with its size and
 * content type. The path is resolved first, the caller's rule judges the resolved form, and that
 * same form is then opened step by step without following links. Size and type are read from the
 * open descriptor, so they describe the file that was opened even if the path is changed later.
 * The descriptor has one owner at a time, first Fd and then AssetFile, until release() hands it
 * on.
 */
#include "asset_file.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace klavora::shell {
namespace {

// Closes its descriptor exactly once: a move leaves -1 behind, which the destructor skips, and
// copying is ruled out.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

std::string content_type_of(const std::string& path, int fd) {
  char head[4096];
  // pread leaves the file position at 0, so whoever reads the descriptor later still gets the
  // whole file. A failed read counts as no bytes, and the guess then rests on the name.
  ssize_t n = ::pread(fd, head, sizeof head, 0);
  if (n < 0) n = 0;
  gboolean uncertain = FALSE;
  gchar* type =
      g_content_type_guess(path.c_str(), reinterpret_cast<const guchar*>(head), static_cast<gsize>(n), &uncertain);
  gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
  std::string out = mime ? mime : "application/octet-stream";
  g_free(mime);
  g_free(type);
  return out;
}

// Opens the canonical `path` one component at a time, never following a symbolic link: the path was
// resolved already, so a link met now was put there after the check.
Result<Fd> open_without_links(const std::string& path) {
  // "/home/a.png" is cut into "home" and "a.png"; empty pieces are skipped, so "/" gives no parts
  // and is refused.
  std::vector<std::string> parts;
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  if (parts.empty()) return fail(std::string("not a regular file"));
  Fd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail(std::string("not found"));
  // Stops before the last part, which is the file itself and is opened differently below.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    Fd next(::openat(dir.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      if (errno == ENOTDIR || errno == ELOOP) return fail(std::string("changed while it was opened"));
      return fail(std::string("not found"));
    }
    // The assignment closes the parent directory, so only one directory stays open during the
    // walk.
    dir = std::move(next);
  }
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below anyway.
  Fd file(::openat(dir.get(), parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ELOOP) return fail(std::string("changed while it was opened"));
    return fail(std::string("not found"));
  }
  return file;
}

}  // namespace

AssetFile::~AssetFile() {
  if (fd_ >= 0) ::close(fd_);
}

AssetFile::AssetFile(AssetFile&& other) noexcept
    : fd_(other.fd_), size_(other.size_), content_type_(std::move(other.content_type_)) {
  other.fd_ = -1;
}

AssetFile& AssetFile::operator=(AssetFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    size_ = other.size_;
    content_type_ = std::move(other.content_type_);
    other.fd_ = -1;
  }
  return *this;
}

// After this the destructor closes nothing, so the caller must close the returned descriptor.
int AssetFile::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

Result<AssetFile> open_asset_file(const std::string& requested, const AssetAllowed& allowed) {
  if (requested.empty() || requested[0] != '/') return fail(std::string("not found"));
  char resolved[PATH_MAX];
  if (!::realpath(requested.c_str(), resolved)) return fail(std::string("not found"));
  const std::string path = resolved;
  // Judging the resolved path means ".." and links count by where they lead. Without a rule,
  // everything is refused.
  if (!allowed || !allowed(path)) return fail(std::string("outside the allowed scope"));
  auto file = open_without_links(path);
  if (!file) return fail(file.error());
  struct stat st {};
  if (::fstat(file->get(), &st) != 0) return fail(std::string("not found"));
  if (!S_ISREG(st.st_mode)) return fail(std::string("not a regular file"));
  int flags = ::fcntl(file->get(), F_GETFL);
  // O_NONBLOCK was needed only for the opening; it is cleared once the file is known to be
  // regular.
  if (flags >= 0) ::fcntl(file->get(), F_SETFL, flags & ~O_NONBLOCK);
  // Must come before release(), after which file->get() is -1.
  std::string type = content_type_of(path, file->get());
  return AssetFile(file->release(), static_cast<std::uint64_t>(st.st_size), std::move(type));
}

}  // namespace klavora::shell
