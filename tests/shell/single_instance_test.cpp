// The single-instance guard with real processes: the "second launch" is a forked child.
#include "single_instance.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "desktop_env.h"
#include "klavora/testing/temp_dir.h"

namespace klavora::shell {
namespace {

using testing::iterate_until;

constexpr const char* kId = "com.orvendel.klavora.test";

// Exit codes of the child: 0 secondary, 1 primary, 2 error.
pid_t launch_second() {
  pid_t pid = fork();
  if (pid == 0) {
    auto r = SingleInstance::acquire(kId);
    _exit(!r ? 2 : ((*r)->role() == InstanceRole::secondary ? 0 : 1));
  }
  return pid;
}

std::optional<int> exit_code_of(pid_t pid, bool* ended) {
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) != pid) return std::nullopt;
  *ended = true;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  testing::TempHome home_;  // a private XDG_RUNTIME_DIR
};

TEST_F(SingleInstanceTest, SecondLaunchHandsOverAndLeaves) {
  auto primary = SingleInstance::acquire(kId);
  ASSERT_TRUE(primary.has_value()) << primary.error();
  ASSERT_EQ((*primary)->role(), InstanceRole::primary);
  int requests = 0;
  (*primary)->listen([&] { ++requests; });

  for (int launch = 1; launch <= 2; ++launch) {
    pid_t child = launch_second();
    ASSERT_GT(child, 0);
    bool ended = false;
    std::optional<int> code;
    ASSERT_TRUE(iterate_until([&] {
      if (!ended) code = exit_code_of(child, &ended);
      return ended && requests == launch;
    }));
    EXPECT_EQ(code, 0);
  }
  EXPECT_TRUE(std::filesystem::exists(home_.runtime_dir() / (std::string(kId) + ".lock")));
}

TEST_F(SingleInstanceTest, RequestMadeBeforeListeningIsServedAfterwards) {
  auto primary = SingleInstance::acquire(kId);
  ASSERT_TRUE(primary.has_value()) << primary.error();
  pid_t child = launch_second();
  ASSERT_GT(child, 0);
  g_usleep(300 * 1000);  // the child connects while nobody listens yet (the program is still starting)
  int requests = 0;
  (*primary)->listen([&] { ++requests; });
  bool ended = false;
  std::optional<int> code;
  ASSERT_TRUE(iterate_until([&] {
    if (!ended) code = exit_code_of(child, &ended);
    return ended && requests == 1;
  }));
  EXPECT_EQ(code, 0);
}

TEST_F(SingleInstanceTest, NextLaunchAfterTheInstanceEndsIsPrimary) {
  {
    auto first = SingleInstance::acquire(kId);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ((*first)->role(), InstanceRole::primary);
  }
  // An instance that died without cleaning up leaves its socket file behind.
  pid_t crashed = fork();
  if (crashed == 0) {
    auto r = SingleInstance::acquire(kId);
    _exit(r && (*r)->role() == InstanceRole::primary ? 0 : 1);  // no destructor: the socket file stays
  }
  int status = 0;
  ASSERT_EQ(waitpid(crashed, &status, 0), crashed);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(std::filesystem::exists(home_.runtime_dir() / (std::string(kId) + ".sock")));

  auto next = SingleInstance::acquire(kId);
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_EQ((*next)->role(), InstanceRole::primary);
}

TEST_F(SingleInstanceTest, FallsBackToAPrivateFolderInTmp) {
  unsetenv("XDG_RUNTIME_DIR");  // TempHome puts it back
  std::filesystem::path expected = "/tmp/klavora-" + std::to_string(geteuid());
  bool existed = std::filesystem::exists(expected);
  auto folder = SingleInstance::runtime_folder();
  ASSERT_TRUE(folder.has_value()) << folder.error();
  EXPECT_EQ(*folder, expected);
  struct stat st {};
  ASSERT_EQ(lstat(folder->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
  if (!existed) rmdir(expected.c_str());
}

TEST_F(SingleInstanceTest, RefusesIdentifiersThatAreNotFileNames) {
  for (const char* id : {"", "..", "a/b"}) EXPECT_FALSE(SingleInstance::acquire(id).has_value()) << id;
}

}  // namespace
}  // namespace klavora::shell
