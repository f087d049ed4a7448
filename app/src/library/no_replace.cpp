/*
 * Renames a file in one kernel call that refuses a taken target, or by hard link and unlink where
 * that call is not supported; `failure` turns the errno of either way into a RenameError.
 */
#include "library/no_replace.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace klavora::app::library {
namespace {

tl::unexpected<RenameError> failure(int err) {
  return tl::unexpected<RenameError>(
      RenameError{err == EEXIST ? RenameFailure::target_exists : RenameFailure::other, std::strerror(err)});
}

}  // namespace

Result<void, RenameError> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return failure(err);
  // The file system cannot rename without replacing: link() refuses a taken name just the same.
  if (::link(from.c_str(), to.c_str()) != 0) return failure(errno);
  if (::unlink(from.c_str()) != 0) {
    // Kept before the next unlink, which may overwrite errno; that unlink takes the new name back,
    // so the file is not left with two.
    int e = errno;
    ::unlink(to.c_str());
    return failure(e);
  }
  return {};
}

}  // namespace klavora::app::library
