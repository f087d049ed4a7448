#pragma once
// A small disk for a test: a tmpfs of a few bytes mounted over one folder, which the test fills up
// (every later write there fails with "No space left on device", as on a full disk) and empties again.
//
// The mount lives in a mount namespace of the test process's own, so that it is never seen outside
// the test and goes when the process ends, whatever becomes of the test. The namespace is the calling
// thread's and its later children's: threads started before it keep the old view of the file system.
// A test program whose own threads must write there calls own_mount_namespace() from a static
// initialiser (before main starts any thread); otherwise the first SmallDisk makes it. Programs a test
// starts are forked by a thread of the harness's own (child_process.h), started with the first of them:
// a test that runs a program on a small disk needs the namespace made before main. Mounting needs
// the right to (root on the test machines); without it ok() is false and why() says what failed.
#include <cstddef>
#include <filesystem>
#include <string>

namespace klavora::testing {

// Moves this process (the calling thread, the threads and processes it starts later) into a mount
// namespace of its own, with every mount private to it. Done once; answers whether it worked.
bool own_mount_namespace();

class SmallDisk {
 public:
  // Mounts a tmpfs of `bytes` over `folder` (made when missing), with what the folder held copied
  // onto it (the files under the mount are back when it goes).
  SmallDisk(const std::filesystem::path& folder, std::size_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }
  const std::filesystem::path& path() const { return folder_; }

  // Takes every free byte (a hidden file of its own): answers whether a write now fails for want of
  // room.
  bool fill();
  // Gives back what fill() took.
  void make_room();

 private:
  std::filesystem::path folder_;
  std::filesystem::path filler_;
  bool ok_ = false;
  std::string why_;
};

}  // namespace klavora::testing
