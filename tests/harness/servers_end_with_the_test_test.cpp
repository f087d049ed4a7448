// What a test process starts (X server, session bus, sound server, a helper) goes when the test process
// goes, whichever way it ends: the reaper finds nothing left behind, and the process's own status stands.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "klavora/testing/temp_dir.h"

namespace {

struct OwnerRun {
  int status = -1;
  std::string out;
};

// klavora_server_owner ending the way `how` says, under the reaper, with its temporary files in `tmp`.
OwnerRun run_owner(const std::string& how, const std::filesystem::path& tmp) {
  const std::string command = "TMPDIR='" + tmp.string() + "' " + KLAVORA_TEST_REAPER + " --grace-ms 10000 -- " +
                              KLAVORA_SERVER_OWNER + " " + how + " 2>&1";
  OwnerRun run;
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return run;
  char buf[512];
  while (std::fgets(buf, sizeof buf, out)) run.out += buf;
  const int status = ::pclose(out);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(TestProcessEnding, LeavesNoServerBehindWhicheverWayItEnds) {
  const struct {
    const char* how;
    int status;  // the reaper passes the process's own on (128 + a signal's number)
  } endings[] = {
      {"return", 0},           {"exit", 0}, {"_exit", 0}, {"abort", 128 + SIGABRT}, {"segv", 128 + SIGSEGV},
      {"kill", 128 + SIGKILL},
  };
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.how);
    klavora::testing::TempDir tmp;
    const OwnerRun run = run_owner(ending.how, tmp.path());
    EXPECT_NE(run.out.find("servers up"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("left behind"), std::string::npos) << run.out;
    EXPECT_EQ(run.status, ending.status) << run.out;
  }
}

}  // namespace
