#include "klavora/base/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace klavora::files {
namespace {

std::string sys_error(std::string_view what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

Result<void> write_fd_all(int fd, std::string_view bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sys_error("write failed", errno));
    }
    off += static_cast<size_t>(n);
  }
  return ok();
}

}  // namespace

Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes, std::optional<mode_t> mode) {
  auto dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::string tmpl = (dir / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return fail(sys_error("cannot create temporary file in " + dir.string(), errno));
  auto cleanup = [&](std::string err) -> Result<void> {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return fail(std::move(err));
  };
  // mkstemp creates 0600; widen to the usual mode for non-secret files.
  mode_t final_mode = mode.value_or(0644 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
  if (::fchmod(fd, final_mode) != 0) return cleanup(sys_error("chmod failed", errno));
  if (auto r = write_fd_all(fd, bytes); !r) return cleanup(r.error());
  if (::fsync(fd) != 0) return cleanup(sys_error("fsync failed", errno));
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmpl.c_str());
    return fail(sys_error("close failed", e));
  }
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmpl.c_str());
    return fail(sys_error("rename failed", e));
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return ok();
}

Result<std::string> read_all(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return fail("not found: " + path.string());
    return fail(sys_error("cannot open " + path.string(), errno));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return fail(sys_error("read failed", e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

bool is_not_found(const std::string& error) { return error.rfind("not found", 0) == 0; }

Result<void> create_exclusive(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return fail(sys_error("cannot create " + path.string(), errno));
  auto r = write_fd_all(fd, bytes);
  if (r && ::fsync(fd) != 0) r = fail(sys_error("fsync failed", errno));
  ::close(fd);
  if (!r) ::unlink(path.c_str());
  return r;
}

}  // namespace klavora::files
