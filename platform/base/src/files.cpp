/*
 * Carries out file writes, reads and permission changes with POSIX calls, turning errno into error
 * texts. An atomic save runs write_temp, rename and sync_dir in that order: the content is on disk
 * before the name points to it, and the folder entry is flushed last. The permission functions
 * open without following a link, then check and change through the descriptor, so the object they
 * checked is the one they change. The fallback counter in random_suffix is the only state kept
 * between calls.
 */
#include "klavora/base/files.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace klavora::files {
namespace {

// Takes the error number as a value, so callers can save errno before close or unlink overwrites
// it.
std::string sys_error(std::string_view what, int err) { return std::string(what) + ": " + std::strerror(err); }

// Six characters from [A-Za-z0-9] for a temporary file's name.
std::string random_suffix() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char raw[6];
  // Without kernel randomness, a counter, the process id and CPU time are mixed instead. Such
  // names may clash; O_EXCL and the retries in write_temp deal with that.
  if (::getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
    static std::atomic<unsigned> counter{0};
    unsigned n = counter.fetch_add(1) ^ static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(::clock());
    for (auto& b : raw) {
      b = static_cast<unsigned char>(n);
      n = n * 1103515245u + 12345u;
    }
  }
  std::string out;
  // The -1 leaves out the closing NUL, giving 62 characters: byte 200 becomes index 200 % 62 = 14,
  // "O".
  for (unsigned char b : raw) out.push_back(kChars[b % (sizeof kChars - 1)]);
  return out;
}

// write may take fewer bytes than offered: if 4 of 10 are taken, the next round offers the
// remaining 6 from offset 4.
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

Result<std::filesystem::path> write_temp(const std::filesystem::path& dir_in, std::string_view name,
                                         std::string_view bytes, std::optional<mode_t> mode) {
  // A bare file name has an empty parent path, which open would reject.
  const std::filesystem::path dir = dir_in.empty() ? std::filesystem::path(".") : dir_in;
  // The temporary file is created with its final permissions: 0644 less the umask by default (the
  // kernel applies the umask, which this program never changes), or exactly `mode` when one is given.
  // A secret file is created 0600 at once, so its content is never readable by others, not even briefly.
  const mode_t create_mode = mode ? (*mode & 0600) : 0644;
  std::string tmpl;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmpl = (dir / ("." + std::string(name) + ".tmp-" + random_suffix())).string();
    fd = ::open(tmpl.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode);
    // Only a taken name is worth another random suffix; any other error would repeat.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return fail(sys_error("cannot create temporary file in " + dir.string(), errno));
  // Callers build the error text before this runs, so close and unlink cannot disturb the errno it
  // reports.
  auto cleanup = [&](std::string err) -> Result<std::filesystem::path> {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return fail(std::move(err));
  };
  // Creation kept only the owner's read and write bits, less the umask. With mode 0644 the file
  // starts as 0600 at most and becomes 0644 here, before any content is written.
  if (mode && ::fchmod(fd, *mode) != 0) return cleanup(sys_error("chmod failed", errno));
  if (auto r = write_fd_all(fd, bytes); !r) return cleanup(r.error());
  if (::fsync(fd) != 0) return cleanup(sys_error("fsync failed", errno));
  // A failed close is handled apart from cleanup, which would close the same descriptor a second
  // time.
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmpl.c_str());
    return fail(sys_error("close failed", e));
  }
  return std::filesystem::path(tmpl);
}

void sync_dir(const std::filesystem::path& dir) {
  int dfd = ::open((dir.empty() ? std::filesystem::path(".") : dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes, std::optional<mode_t> mode) {
  const auto dir = path.parent_path();
  // The temporary file shares the target's folder because rename cannot cross file systems.
  auto tmp = write_temp(dir, path.filename().string(), bytes, mode);
  if (!tmp) return fail(tmp.error());
  if (::rename(tmp->c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp->c_str());
    return fail(sys_error("rename failed", e));
  }
  sync_dir(dir);
  return ok();
}

Result<void> make_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);  // shows below
  // EEXIST is accepted for whatever stands there; the open below then refuses a link or a
  // non-folder.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(sys_error("cannot create " + dir.string(), errno));
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(sys_error("cannot open folder " + dir.string(), errno));
  struct stat st {};
  Result<void> out = ok();
  if (::fstat(fd, &st) != 0) out = fail(sys_error("cannot look at " + dir.string(), errno));
  else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
    out = fail(sys_error("cannot make " + dir.string() + " private", errno));
  ::close(fd);
  return out;
}

Result<void> narrow_mode(const std::filesystem::path& path, mode_t mode) {
  // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ok();
    return fail(sys_error("cannot open " + path.string(), errno));
  }
  struct stat st {};
  Result<void> out = ok();
  // Bits are only removed, never added: 0664 with mode 0600 has 0064 too much and becomes 0600,
  // while 0400 has nothing to lose and stays.
  if (::fstat(fd, &st) != 0) out = fail(sys_error("cannot look at " + path.string(), errno));
  else if ((st.st_mode & 07777 & ~mode) != 0 && ::fchmod(fd, st.st_mode & 07777 & mode) != 0)
    out = fail(sys_error("cannot change the mode of " + path.string(), errno));
  ::close(fd);
  return out;
}

Result<std::string> read_all(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // is_not_found tests for this exact prefix, so the two must change together.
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
  // O_EXCL proved that this call made the file, so removing it cannot delete someone else's.
  if (!r) ::unlink(path.c_str());
  return r;
}

}  // namespace klavora::files
