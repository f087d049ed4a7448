#pragma once
// A small disk for a test: a tmpfs of a few megabytes mounted at a folder, in a mount namespace of this
// process's own (so that nothing outside the test sees it, and it goes with the process whatever
// happens). Needs the right to mount (root, or CAP_SYS_ADMIN); without it `ok()` is false and `why()`
// says why, so the test can skip. Call it before starting threads or programs that must write there:
// threads started earlier keep the old view of the file system, children started later inherit the new.
#include <cstddef>
#include <filesystem>
#include <string>

namespace klavora::testing {

class SmallDisk {
 public:
  // Mounts a tmpfs of `bytes` at `mount_point`, which is made if missing.
  SmallDisk(const std::filesystem::path& mount_point, std::size_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool ok() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace klavora::testing
