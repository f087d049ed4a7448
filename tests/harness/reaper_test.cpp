// The test reaper that every test program runs under: a command that leaves a process behind fails and
// the process is ended; one whose processes all end (at once or shortly after it) keeps its status.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

struct Run {
  int status = -1;
  std::string err;
};

// Runs the reaper on `script` (through /bin/sh), capturing its standard error.
Run reap(const std::string& script, int grace_ms = 1000) {
  std::string command =
      std::string(KLAVORA_TEST_REAPER) + " --grace-ms " + std::to_string(grace_ms) + " sh -c '" + script + "' 2>&1";
  Run run;
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return run;
  char buf[512];
  while (std::fgets(buf, sizeof buf, out)) run.err += buf;
  int status = ::pclose(out);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

}  // namespace

TEST(TestReaper, KeepsTheStatusOfACommandThatLeavesNothingBehind) {
  EXPECT_EQ(reap("exit 0").status, 0);
  EXPECT_EQ(reap("exit 3").status, 3);
  EXPECT_EQ(reap("kill -TERM $$").status, 128 + SIGTERM);
  // A background process that ends within the grace period is not a leftover.
  EXPECT_EQ(reap("(sleep 0.2 &); exit 0").status, 0);
}

TEST(TestReaper, FailsACommandWhoseProcessOutlivesItAndEndsThatProcess) {
  // The leftover double-forks away from the command (as a daemon would) and reports its pid.
  auto run = reap("(sleep 300 & echo leftover=$!); exit 0", 300);
  EXPECT_EQ(run.status, 70) << run.err;
  auto at = run.err.find("leftover=");
  ASSERT_NE(at, std::string::npos) << run.err;
  pid_t pid = std::stoi(run.err.substr(at + 9));
  EXPECT_NE(run.err.find("left behind by sh -c"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("(sleep) sleep 300"), std::string::npos) << run.err;
  EXPECT_FALSE(alive(pid)) << "the leftover was ended";
}
