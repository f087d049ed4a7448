// init_logging installs a process-wide logger once, so each case runs in a child process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "core/logging.h"
#include "klavora/base/log.h"
#include "klavora/testing/temp_dir.h"

namespace fs = std::filesystem;
using klavora::testing::read_file;
using klavora::testing::TempDir;
using klavora::testing::write_file;

namespace {

// `status` is the raw waitpid value: 0 means a normal exit with code 0, and a crash gives
// something else. `err` holds all the child wrote to standard error.
struct ChildRun {
  int status = -1;
  std::string err;
};

// Runs `body` in a child with standard error captured.
ChildRun in_child(const std::function<void()>& body) {
  // Environment changes and the installed logger stay in the child. So would a failed EXPECT
  // inside `body`, which is why the tests check the results in the parent.
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // From here standard error goes into the pipe, so this must come before `body` starts the
    // logger.
    dup2(fds[1], 2);
    close(fds[0]);
    body();
    // _exit skips exit handlers and stream flushing, so pending log output has to be written out
    // first.
    klavora::log::flush();
    // Ends the child here, so it neither returns into the test nor runs the exit handlers of the
    // test program.
    _exit(0);
  }
  // The parent must give up its own write end, or read would never report the end of the stream.
  close(fds[1]);
  ChildRun r;
  char buf[4096];
  // Read to the end before waiting: a child that filled the pipe would block while the parent
  // waited for it to exit.
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) r.err.append(buf, n);
  close(fds[0]);
  waitpid(pid, &r.status, 0);
  return r;
}

// One event for each side of the default filter: the first and the last pass, the debug event of
// klavora_upload does not. The path holds a blank, so its value is logged in quotes.
void log_samples() {
  klavora::log::debug("klavora_desktop_lib", "app debug event", {{"id", "a1"}});
  klavora::log::debug("klavora_upload", "upload debug event");
  klavora::log::info("klavora_upload", "upload info event", {{"path", "/tmp/a b.mp4"}});
}

}  // namespace

TEST(Logging, DefaultFilterAndBothOutputs) {
  TempDir dir;
  auto r = in_child([&] {
    unsetenv("KLAVORA_LOG");
    setenv("NO_COLOR", "1", 1);
    // Neither folder exists yet, so init_logging has to create both levels.
    klavora::app::init_logging(dir / "logs" / "deeper");
    log_samples();
  });
  ASSERT_EQ(r.status, 0);
  std::string file = read_file(dir / "logs/deeper/klavora.log");
  // With NO_COLOR set both outputs are free of colour codes, so the same checks fit both.
  for (const auto& out : {r.err, file}) {
    EXPECT_NE(out.find("klavora_desktop_lib: app debug event id=a1"), std::string::npos) << out;
    EXPECT_EQ(out.find("upload debug event"), std::string::npos) << out;
    EXPECT_NE(out.find("klavora_upload: upload info event path=\"/tmp/a b.mp4\""), std::string::npos) << out;
    EXPECT_EQ(out.find("\x1b["), std::string::npos);
  }
}

TEST(Logging, WarnAloneHidesInfoEverywhere) {
  TempDir dir;
  auto r = in_child([&] {
    setenv("KLAVORA_LOG", "warn", 1);
    klavora::app::init_logging(dir.path());
    log_samples();
    klavora::log::warn("klavora_desktop_lib", "a warning");
  });
  ASSERT_EQ(r.status, 0);
  std::string file = read_file(dir / "klavora.log");
  EXPECT_EQ(file.find("info event"), std::string::npos);
  EXPECT_EQ(r.err.find("info event"), std::string::npos);
  EXPECT_NE(file.find("a warning"), std::string::npos);
}

TEST(Logging, ColourFollowsNoColorButNeverReachesTheFile) {
  // Standard error is a pipe here, not a terminal, and still gets colour when NO_COLOR is unset:
  // the variable decides, not the kind of output.
  struct Case {
    const char* no_color;  // null: unset
    bool coloured;
  } cases[] = {{nullptr, true}, {"", true}, {"1", false}, {"yes", false}};
  for (const auto& c : cases) {
    TempDir dir;
    auto r = in_child([&] {
      unsetenv("KLAVORA_LOG");
      // The test run may have inherited NO_COLOR, so the unset case has to remove it.
      if (c.no_color) setenv("NO_COLOR", c.no_color, 1);
      else unsetenv("NO_COLOR");
      klavora::app::init_logging(dir.path());
      log_samples();
    });
    EXPECT_EQ(r.err.find("\x1b[") != std::string::npos, c.coloured) << (c.no_color ? c.no_color : "(unset)");
    EXPECT_EQ(read_file(dir / "klavora.log").find("\x1b["), std::string::npos);
  }
}

TEST(Logging, AnExistingLogGrows) {
  TempDir dir;
  write_file(dir / "klavora.log", "earlier line\n");
  in_child([&] {
    klavora::app::init_logging(dir.path());
    klavora::log::info("klavora_desktop_lib", "later line");
  });
  std::string file = read_file(dir / "klavora.log");
  // The old line must still be at the very start, which shows that the file is appended to and not
  // truncated.
  EXPECT_EQ(file.rfind("earlier line\n", 0), 0u);
  EXPECT_NE(file.find("later line"), std::string::npos);
}

TEST(Logging, UnusableFolderIsReportedAndStandardErrorStillWorks) {
  TempDir dir;
  // A regular file stands where the log folder should be, so no log file can be made inside it.
  write_file(dir / "plain-file", "x");
  auto r = in_child([&] {
    setenv("NO_COLOR", "1", 1);
    klavora::app::init_logging(dir / "plain-file");
    klavora::log::info("klavora_desktop_lib", "still logging");
  });
  EXPECT_EQ(r.status, 0);
  // The reason after the colon is left out of the comparison; only the prefix and the path are
  // fixed.
  EXPECT_NE(r.err.find("klavora: log dir " + (dir / "plain-file").string() + " unusable: "), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("still logging"), std::string::npos);
}

TEST(Logging, NothingIsWrittenBeforeStart) {
  // Without init_logging the event is dropped; it is not printed as a fallback.
  auto r = in_child([] { klavora::log::error("klavora_desktop_lib", "too early"); });
  EXPECT_EQ(r.err, "");
}

// A window title or a file name in a field never reaches the log with a byte a terminal acts on.
TEST(Logging, FieldsEscapeEveryControlCharacter) {
  struct Case {
    std::string value;
    std::string logged;
  } cases[] = {
      {"plain", "plain"},
      {"two words", "\"two words\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"line\nbreak", "\"line\\nbreak\""},
      {"carriage\rreturn", "\"carriage\\rreturn\""},
      {"tab\there", "\"tab\\there\""},
      {"\x1b[31mred", "\"\\x1b[31mred\""},
      {"bell\a", "\"bell\\x07\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"del\x7f", "\"del\\x7f\""},
      {"csi\xc2\x9b"
       "2J",
       "\"csi\\u009b2J\""},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  TempDir dir;
  auto r = in_child([&] {
    unsetenv("KLAVORA_LOG");
    klavora::app::init_logging(dir.path());
    for (const auto& c : cases) klavora::log::info("klavora_desktop_lib", "field case", {{"v", c.value}});
  });
  ASSERT_EQ(r.status, 0);
  std::string file = read_file(dir / "klavora.log");
  // The newline in the search text pins the end of the value, so extra text after it would be
  // noticed.
  for (const auto& c : cases)
    EXPECT_NE(file.find("field case v=" + c.logged + "\n"), std::string::npos) << c.logged << "\n" << file;
  for (char ch : file) {
    if (ch != '\n') {
      // The cast matters where char is signed: the bytes of é would be negative there and count as
      // below 0x20.
      EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) << int(ch);
    }
  }
  // The loop above lets bytes from 0x80 up pass, so the two-byte control character needs a search
  // of its own.
  EXPECT_EQ(file.find("\xc2\x9b"), std::string::npos);
}
