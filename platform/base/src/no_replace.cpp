/*
 * Moves files without replacing any by leaving the existence check to the kernel, in the same step
 * as the new name is made. set_aside builds on rename_no_replace and tries further names while
 * they are taken.
 */
#include "klavora/base/no_replace.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace klavora::files {
namespace {

tl::unexpected<RenameError> failure(int err) {
  return tl::unexpected<RenameError>(
      RenameError{err == EEXIST ? RenameFailure::target_exists : RenameFailure::other, std::strerror(err)});
}

}  // namespace

Result<void, RenameError> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  // These three mean the flag or the call is unsupported; a taken name gives EEXIST and returns
  // here.
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return failure(err);
  // The file system cannot rename without replacing: link() refuses a taken name just the same.
  if (::link(from.c_str(), to.c_str()) != 0) return failure(errno);
  // Until this succeeds the file has both names; on failure the new one is removed, leaving the
  // old.
  if (::unlink(from.c_str()) != 0) {
    int e = errno;
    ::unlink(to.c_str());
    return failure(e);
  }
  return {};
}

Result<std::filesystem::path> set_aside(const std::filesystem::path& path) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const std::string base = path.native() + ".unreadable-" + std::to_string(ms < 0 ? 0 : ms);
  std::string last_error;
  for (int n = 1; n <= 100; ++n) {
    std::filesystem::path target = n == 1 ? base : base + "-" + std::to_string(n);
    auto moved = rename_no_replace(path, target);
    if (moved) return target;
    // Only a taken name justifies trying the next suffix.
    if (moved.error().kind != RenameFailure::target_exists) return fail(moved.error().text);
    last_error = moved.error().text;
  }
  return fail("no free name beside " + path.filename().string() + ": " + last_error);
}

}  // namespace klavora::files
