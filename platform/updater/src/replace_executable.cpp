/*
 * Swaps the program's file for new bytes so that its path holds either the old program or the new
 * one, never a mix. The bytes go to a temporary file in the same folder, which gets the old file's
 * permission bits, is flushed to disk and is then renamed over the program. A failure up to the
 * rename leaves the program as it was.
 */
#include "klavora/updater/replace_executable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace klavora::updater {
namespace {

std::string why() { return std::strerror(errno); }

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take only part of the bytes, so the loop goes on with the rest. EINTR means a
    // signal came before any were written.
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(why());
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return ok();
}

}  // namespace

Result<void> replace_executable(const std::filesystem::path& executable, std::string_view bytes) {
  if (!executable.is_absolute()) return fail("the program's path is not absolute: " + executable.string());
  struct stat st {};
  if (::stat(executable.c_str(), &st) != 0) return fail("the program's file can't be read: " + why());
  if (!S_ISREG(st.st_mode)) return fail("the program is not a regular file: " + executable.string());
  const auto folder = executable.parent_path();
  // The folder must be writable too, because creating the temporary file and renaming it change
  // the folder.
  if (::access(folder.c_str(), W_OK) != 0 || ::access(executable.c_str(), W_OK) != 0)
    return fail("Klavora can't update itself: " + folder.string() +
                " is not writable for you. Update it with the package manager that installed it.");

  // In the program's own folder because rename can't cross file systems. mkostemp replaces the six
  // X's in place, so `temp` holds the real name afterwards.
  std::string temp = (folder / ("." + executable.filename().string() + ".update-XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail("the update could not be written: " + why());
  // The caller builds `text` before close and unlink run, since either may change errno.
  auto give_up = [&](std::string text) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail("the update could not be written: " + std::move(text));
  };
  if (auto w = write_all(fd, bytes); !w) return give_up(w.error());
  // mkostemp creates the file with mode 0600; without this the new program could not be executed.
  if (::fchmod(fd, st.st_mode & 07777) != 0) return give_up(why());
  // Must come before the rename, or a crash could leave the program's name on a file whose
  // contents never reached the disk.
  if (::fsync(fd) != 0) return give_up(why());
  // give_up is not used here, as it would close the descriptor a second time.
  if (::close(fd) != 0) {
    ::unlink(temp.c_str());
    return fail("the update could not be written: " + why());
  }
  if (::rename(temp.c_str(), executable.c_str()) != 0) {
    std::string text = why();
    ::unlink(temp.c_str());
    return fail("the update could not replace the program: " + text);
  }
  // The rename itself reaches the disk with the folder.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Failing to open the folder is not an error: the new program is already in place.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return ok();
}

}  // namespace klavora::updater
