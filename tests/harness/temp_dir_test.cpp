// Temporary folders of a test process that ends while a process it started still writes into them
// (a web page's process, a sound player): they go after that process, not before it (it would make
// the removed folder again, and the folder would stay behind for good).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "klavora/testing/temp_dir.h"

namespace fs = std::filesystem;

namespace {

bool eventually(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(TempFolders, GoAfterTheProcessesTheEndedTestStartedAndNotBefore) {
  int path_pipe[2], go_pipe[2];
  ASSERT_EQ(pipe(path_pipe), 0);
  ASSERT_EQ(pipe(go_pipe), 0);
  const pid_t test = fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    // The test process: a temporary HOME, and a child that makes its runtime folder again once it is
    // let go (when this test has long ended), as a sound player does.
    close(path_pipe[0]);
    close(go_pipe[1]);
    auto* home = new klavora::testing::TempHome();  // never destroyed: the process leaves with _exit
    const std::string dir = home->home().string();
    const pid_t writer = fork();
    if (writer == 0) {
      close(path_pipe[1]);
      dup2(go_pipe[0], 0);
      execl("/bin/sh", "sh", "-c", "read line; mkdir -p \"$0/run/pulse\"", dir.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(go_pipe[0]);
    if (write(path_pipe[1], dir.data(), dir.size()) != static_cast<ssize_t>(dir.size())) _exit(1);
    close(path_pipe[1]);
    klavora::testing::remove_after_exit({dir});
    _exit(writer > 0 ? 0 : 1);
  }
  close(path_pipe[1]);
  close(go_pipe[0]);
  std::string dir;
  char buf[512];
  for (ssize_t n; (n = read(path_pipe[0], buf, sizeof buf)) > 0;) dir.append(buf, static_cast<std::size_t>(n));
  close(path_pipe[0]);
  int status = 0;
  ASSERT_EQ(waitpid(test, &status, 0), test);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_FALSE(dir.empty());

  // The test has ended; its writer still runs (it waits for us), so the folder is still there.
  EXPECT_TRUE(fs::is_directory(dir));
  close(go_pipe[1]);  // the writer writes and ends
  EXPECT_TRUE(eventually([&] { return !fs::exists(dir); })) << dir << " stayed behind";
}

}  // namespace
