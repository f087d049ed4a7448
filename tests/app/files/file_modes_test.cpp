// File permissions: the atomic writer never touches the process's umask (other threads create files
// at the same time), and the data folder and the files that hold share links or tokens are private.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/app.h"
#include "wiring/setup.h"
#include "core/state.h"
#include "klavora/base/files.h"
#include "klavora/shell/fake_shell.h"
#include "klavora/testing/temp_dir.h"
#include "library/capture_index.h"

namespace {

namespace fs = std::filesystem;
using namespace klavora;
using klavora::testing::TempDir;
using klavora::testing::write_file;

// Keeps only the twelve permission bits and drops the file type, so the result compares directly
// with a literal such as 0600. A failed stat is recorded but does not stop the test: st starts
// zeroed, so the caller then gets 0.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

}  // namespace

// A folder in memory (tmpfs) when the machine has one: the writes must be quick, so that many of them
// overlap the probe's file creations.
class FastDir {
 public:
  FastDir() {
    std::string tmpl = "/dev/shm/klavora-test-XXXXXX";
    // mkdtemp writes the real name over the X's inside tmpl, so path_ may take tmpl only after
    // that call has succeeded.
    if (::access("/dev/shm", W_OK) == 0 && ::mkdtemp(tmpl.data())) path_ = tmpl;
    else path_ = fallback_.path();
  }
  ~FastDir() {
    std::error_code ec;
    // Only a folder made by mkdtemp is removed here; otherwise path_ is the folder of fallback_.
    // The error code keeps a file system error from throwing out of the destructor.
    if (path_ != fallback_.path()) fs::remove_all(path_, ec);
  }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  TempDir fallback_;
  fs::path path_;
};

TEST(FileModes, AtomicWritesNeverChangeTheModeOfFilesOtherThreadsCreate) {
  // The umask belongs to the whole process, so this one call sets it for both threads.
  const mode_t old_umask = ::umask(022);
  FastDir written;
  TempDir created;
  std::atomic<bool> stop{false};
  std::atomic<int> writes{0};
  std::thread writer([&] {
    while (!stop.load()) {
      // Both forms: with a mode (account.json) and without one (brands.json).
      EXPECT_TRUE(files::write_atomic(written / "account.json", "{}", 0600));
      EXPECT_TRUE(files::write_atomic(written / "brands.json", "[]"));
      ++writes;
    }
  });
  while (writes.load() == 0) std::this_thread::yield();

  int wrong = 0;
  unsigned wrong_mode = 0;
  const std::string probe = (created / "probe").string();
  // O_EXCL makes each probe a new file, so its mode is 0666 less the umask of that instant: with
  // 022 that is 0644. If the writer thread set the umask to 0 even briefly, a probe created
  // meanwhile would come out 0666 and be counted.
  for (int i = 0; i < 100'000; ++i) {
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    ::close(fd);
    ::unlink(probe.c_str());
    if ((st.st_mode & 07777) != 0644) {
      ++wrong;
      wrong_mode = st.st_mode & 07777;
    }
  }
  stop = true;
  // Joined before the umask is put back and the files are examined, so the last write still runs
  // under 022 and the count in the message is final.
  writer.join();
  ::umask(old_umask);
  EXPECT_EQ(wrong, 0) << "a file came out " << std::oct << wrong_mode << " during " << std::dec << writes.load()
                      << " atomic writes";
  EXPECT_EQ(mode_of(written / "account.json"), 0600u);
  EXPECT_EQ(mode_of(written / "brands.json"), 0644u);
}

TEST(FileModes, TheWriterGivesExactlyTheModeAskedForAndTheUmaskOtherwise) {
  // With 027 the two rules give different results: 0644 less 027 is 0640. So 0644 on
  // autostart.desktop shows that a requested mode is not cut by the umask, and 0640 on brands.json
  // shows that a write without one is.
  const mode_t old_umask = ::umask(027);
  TempDir dir;
  write_file(dir / "settings.json", "old");
  ::chmod((dir / "settings.json").c_str(), 0666);
  EXPECT_TRUE(files::write_atomic(dir / "settings.json", "{}", 0600));
  EXPECT_EQ(mode_of(dir / "settings.json"), 0600u) << "narrowed over an existing wider file";
  EXPECT_TRUE(files::write_atomic(dir / "autostart.desktop", "x", 0644));
  EXPECT_EQ(mode_of(dir / "autostart.desktop"), 0644u) << "exactly the mode asked for";
  EXPECT_TRUE(files::write_atomic(dir / "brands.json", "[]"));
  EXPECT_EQ(mode_of(dir / "brands.json"), 0640u) << "0644 less the umask";
  ::umask(old_umask);
  // No temporary file is left beside them.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 3);
}

TEST(FileModes, StartMakesAnOpenDataFolderPrivateAndTheLibraryIsSavedOwnerOnly) {
  const mode_t old_umask = ::umask(022);
  klavora::testing::TempHome home;
  const fs::path data = home.data_home() / "com.orvendel.klavora";
  write_file(data / "captures.json", "[]");
  write_file(data / "settings.json", "{}");
  // fs::permissions sets these bits whatever the umask is, so the folder and both files surely
  // start wider than what is expected after build_state.
  fs::permissions(data, fs::perms(0755));
  fs::permissions(data / "captures.json", fs::perms(0644));
  fs::permissions(data / "settings.json", fs::perms(0664));

  shell::FakeShell shell;
  app::App application{shell, *config::build_app_context()};
  auto started = app::build_state(application);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data / "captures.json"), 0600u);
  EXPECT_EQ(mode_of(data / "settings.json"), 0600u);

  app::CaptureItem item;
  item.id = "v1";
  item.path = home.home() / "Videos" / "Klavora" / "a.mp4";
  item.file_name = "a.mp4";
  item.share_url = "https://share.example/b/g1";
  // Removed first so that save_items has to create the file; otherwise 0600 could merely be
  // carried over from the file checked above.
  fs::remove(data / "captures.json");
  app::library::save_items(data / "captures.json", {item});
  EXPECT_EQ(mode_of(data / "captures.json"), 0600u) << "a new library file is the user's alone";
  ::umask(old_umask);
}
