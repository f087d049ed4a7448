// The runner checks how every program it ran ended: exit status 0, or the SIGTERM it sent to stop it,
// pass; a crash, an abort or a sanitizer's exit fails the test and shows the program's output. Small
// shell scripts stand in for the program.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "program_runner.h"

namespace klavora::testing {
namespace {

using namespace std::chrono_literals;

// Whether the process has ended (a zombie its parent has not reaped yet) within the deadline.
bool ended_on_its_own(pid_t pid) {
  return wait_until(
      [pid] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
      },
      30s);
}

class ProgramEnd : public ::testing::Test {
 protected:
  bool start(ProgramRunner& program, const std::string& script) {
    return program.start({"-c", script}, home_.home() / "program.out");
  }
  TempHome home_;
};

TEST_F(ProgramEnd, StoppedOrEndedWellItPasses) {
  for (const char* script : {"exec sleep 600",                                   // ended by the SIGTERM stop() sends
                             "trap 'exit 0' TERM; while :; do sleep 0.1; done",  // leaves with 0 on it
                             "exit 0"}) {                                        // ended on its own with 0
    SCOPED_TRACE(script);
    ProgramRunner program("sh");
    ASSERT_TRUE(start(program, script));
    if (std::string(script) == "exit 0") {
      ASSERT_TRUE(ended_on_its_own(program.pid()));
    }
    program.stop();
  }
}

TEST_F(ProgramEnd, ACrashOrASanitizerReportFailsTheTestWithTheProgramsOutput) {
  const struct {
    const char* script;
    const char* end;
  } cases[] = {
      {"echo 'last words'; kill -SEGV $$", "signal 11"},
      {"echo 'last words'; kill -ABRT $$", "signal 6"},
      {"echo '==1==ERROR: AddressSanitizer: heap-use-after-free' >&2; echo 'last words'; exit 1", "exit status 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    ProgramRunner program("sh");
    ASSERT_TRUE(start(program, c.script));
    ASSERT_TRUE(ended_on_its_own(program.pid()));
    EXPECT_NONFATAL_FAILURE(program.stop(), c.end);
    ProgramRunner again("sh");
    ASSERT_TRUE(start(again, c.script));
    ASSERT_TRUE(ended_on_its_own(again.pid()));
    EXPECT_NONFATAL_FAILURE(again.stop(), "last words");
  }
}

TEST_F(ProgramEnd, WaitingForAProgramThatCrashesFailsTheTest) {
  ProgramRunner program("sh");
  ASSERT_TRUE(start(program, "echo 'last words'; kill -SEGV $$"));
  int status = 0;
  EXPECT_NONFATAL_FAILURE(status = program.wait(30s), "last words");
  EXPECT_EQ(status, 128 + 11);
  ProgramRunner quitting("sh");
  ASSERT_TRUE(start(quitting, "exit 3"));
  EXPECT_EQ(quitting.wait(30s), 3) << "an exit status is the test's to check";
}

}  // namespace
}  // namespace klavora::testing
