// The single-instance guard with real processes: the "second launch" is a forked child.
#include "single_instance.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "desktop_env.h"
#include "klavora/testing/temp_dir.h"

namespace klavora::shell {
namespace {

using testing::iterate_until;

constexpr const char* kId = "com.orvendel.klavora.test";

// Exit codes of the child: 0 secondary, 1 primary, 2 error. With `runtime_dir` the child runs with that
// XDG_RUNTIME_DIR (another login session, another environment); with `data` it locks that data folder
// too. An error's text goes to `error_file` when given.
pid_t launch_second(const std::filesystem::path& runtime_dir = {}, const std::filesystem::path& data = {},
                    const std::filesystem::path& error_file = {}) {
  pid_t pid = fork();
  if (pid == 0) {
    if (!runtime_dir.empty()) setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
    auto r = SingleInstance::acquire(kId, data, 2000);
    if (!r && !error_file.empty()) {
      FILE* f = fopen(error_file.c_str(), "w");
      if (f) {
        fputs(r.error().c_str(), f);
        fclose(f);
      }
    }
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

// Two runtime folders (two login sessions, sudo -E, a terminal with another environment) over one data
// folder: the later start does not run beside the first, which would write over its files; it hands
// over to the first through the socket named in the data folder's lock. Another data folder is another
// instance.
TEST_F(SingleInstanceTest, ASecondStartWithAnotherRuntimeFolderOverTheSameDataFolderHandsOver) {
  const auto data = home_.data_home() / "com.orvendel.klavora";
  std::filesystem::create_directories(data);
  auto primary = SingleInstance::acquire(kId, data);
  ASSERT_TRUE(primary.has_value()) << primary.error();
  ASSERT_EQ((*primary)->role(), InstanceRole::primary);
  int requests = 0;
  (*primary)->listen([&] { ++requests; });

  struct Case {
    const char* name;
    std::filesystem::path data;
    int expected_code;
    int expected_requests;
  };
  const auto other_runtime = home_.home() / "other-run";
  std::filesystem::create_directories(other_runtime);
  std::filesystem::permissions(other_runtime, std::filesystem::perms::owner_all);
  const auto other_data = home_.home() / "other-data";
  std::filesystem::create_directories(other_data);
  const std::vector<Case> cases = {
      {"same data folder", data, 0, 1},
      {"another data folder", other_data, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pid_t child = launch_second(other_runtime, c.data);
    ASSERT_GT(child, 0);
    bool ended = false;
    std::optional<int> code;
    ASSERT_TRUE(iterate_until([&] {
      if (!ended) code = exit_code_of(child, &ended);
      return ended && requests == c.expected_requests;
    }));
    EXPECT_EQ(code, c.expected_code);
    // A start that handed over took its own runtime folder's socket away again.
    if (c.expected_code == 0) {
      EXPECT_FALSE(std::filesystem::exists(other_runtime / (std::string(kId) + ".sock")));
    }
  }
}

// An instance that holds the data folder but cannot be asked (its lock names no socket, or one nobody
// answers on): the later start leaves with a message that says why, and never runs beside it.
TEST_F(SingleInstanceTest, ASecondStartThatCannotReachTheDataFoldersInstanceLeavesWithAReason) {
  const auto data = home_.data_home() / "com.orvendel.klavora";
  std::filesystem::create_directories(data);
  const auto lock_path = data / SingleInstance::kDataLockName;
  struct Case {
    const char* name;
    std::string lock_text;
  };
  const std::vector<Case> cases = {
      {"nothing written", ""},
      {"a socket nobody listens on", "4242\n" + (home_.home() / "gone.sock").string() + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int holder = open(lock_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(write(holder, c.lock_text.data(), c.lock_text.size()), static_cast<ssize_t>(c.lock_text.size()));
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    const auto error_file = home_.home() / "error.txt";
    pid_t child = launch_second({}, data, error_file);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(holder);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2) << "the start ran beside the data folder's instance";
    std::string error;
    if (FILE* f = fopen(error_file.c_str(), "r")) {
      char buf[1024];
      size_t n = fread(buf, 1, sizeof buf, f);
      error.assign(buf, n);
      fclose(f);
    }
    EXPECT_NE(error.find("is running with the data folder " + data.string()), std::string::npos) << error;
    EXPECT_NE(error.find("this start leaves"), std::string::npos) << error;
    // It left nothing of its own behind either.
    EXPECT_FALSE(std::filesystem::exists(home_.runtime_dir() / (std::string(kId) + ".sock")));
  }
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
