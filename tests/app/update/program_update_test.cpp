// The real program updating itself: a copy of a test build (version 0.5.20) in a temporary folder finds
// a newer signed build (0.5.21) on a local feed, installs it over itself, restarts into it and announces
// "Updated to 0.5.21" with the first line of the notes. Packages that must not be installed leave the
// copy byte for byte as it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "klavora/testing/child_process.h"
#include "klavora/testing/fake_service.h"
#include "klavora/testing/program_end.h"
#include "klavora/testing/temp_dir.h"
#include "klavora/testing/window_map_watch.h"
#include "klavora/testing/xvfb.h"
#include "test_signer.h"

using namespace klavora::testing;
using klavora::update_test::TestSigner;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Asks the condition every 100 ms on the steady clock, so a change of the system time can't
// stretch or cut the wait. The last call after the loop catches a condition that came true during
// the final sleep.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline = 90s) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return condition();
}

// A missing file reads as empty text, so the polls below can search a log or output file before
// the program has created it.
std::string slurp(const fs::path& p) {
  std::error_code ec;
  if (!fs::exists(p, ec)) return "";
  return read_file(p);
}

// Runs an executable by path with its output appended to a file; stopped when the object goes, and its
// end checked: exit status 0 or the SIGTERM sent to stop it (a crash fails the test).
class Running {
 public:
  Running(const fs::path& exe, const fs::path& output) : output_(output) {
    // argv points into this string, and execv takes a mutable char*, hence the local copy; it has
    // to stay unchanged until the child has called execv.
    std::string path = exe.string();
    char* argv[] = {path.data(), nullptr};
    pid_ = klavora::testing::fork_bound_child([&] {
      // O_APPEND without O_TRUNC keeps what the old build printed when the restarted one writes to
      // the same file, so a test can look for both version lines in one place.
      int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      execv(path.c_str(), argv);
    });
  }
  ~Running() {
    if (pid_ <= 0) return;
    bool killed = false;
    const int status = terminate_and_reap(pid_, 30s, &killed);
    if (status == -1) {
      ADD_FAILURE() << "the program could not be reaped";
    } else if (killed) {
      ADD_FAILURE() << "the program did not end on SIGTERM within 30 s\n" << slurp(output_);
    } else {
      EXPECT_TRUE(ended_as_asked(status, SIGTERM, "the program", output_));
    }
  }
  // Still running; an end found here is checked as every end is.
  bool alive() {
    if (pid_ <= 0) return false;
    int status = 0;
    // With WNOHANG waitpid returns 0 while the program runs and its pid once it has ended. That
    // second answer also reaps it, so pid_ is cleared: the destructor must not send SIGTERM to a
    // number the system may have given to another process.
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    pid_ = -1;
    EXPECT_TRUE(ended_as_asked(status, 0, "the program", output_));
    return false;
  }

 private:
  fs::path output_;
  pid_t pid_ = -1;
};

std::string feed_json(const std::string& version, const std::string& url, const std::string& signature) {
  nlohmann::json j = {
      {"version", version}, {"notes", "- Faster uploads\n- Fewer crashes"}, {"url", url}, {"signature", signature}};
  return j.dump();
}

// The constructor sets the display, feed and key variables in the test's own environment, and a
// Running made later passes them on through execv. The tests therefore script the feed first and
// start the program afterwards.
class ProgramUpdate : public ::testing::Test {
 protected:
  ProgramUpdate() : xvfb("1280x800x24") {
    xvfb.export_display();
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("NO_COLOR", "1", 1);
    exe = install_dir / "klavora";
    fs::copy_file(KLAVORA_PROBE_OLD, exe);
    fs::permissions(exe, fs::perms(0755));
    old_bytes = read_file(exe);
    new_bytes = read_file(KLAVORA_PROBE_NEW);
    setenv("KLAVORA_TEST_UPDATE_FEED", (feed.base_url() + "/releases/latest.json").c_str(), 1);
    setenv("KLAVORA_TEST_UPDATE_KEY", signer.public_key_setting().c_str(), 1);
  }
  ~ProgramUpdate() override {
    unsetenv("KLAVORA_TEST_UPDATE_FEED");
    unsetenv("KLAVORA_TEST_UPDATE_KEY");
  }

  // The signature comes separately from the package, so a case can serve bytes other than the
  // signed ones. Earlier routes are dropped first, which means a special reply for either path has
  // to be registered after this call.
  void offer(const std::string& version, const std::string& package, const std::string& signature) {
    feed.clear_routes();
    feed.on("GET", "/releases/latest.json",
            Reply::json(feed_json(version, feed.base_url() + "/download/klavora", signature)));
    Reply r;
    r.body = package;
    r.content_type = "application/octet-stream";
    feed.on("GET", "/download/klavora", r);
  }

  fs::path log_file() const { return home.state_home() / "com.orvendel.klavora" / "klavora.log"; }

  XvfbServer xvfb;
  TempHome home;
  TempDir install_dir;
  FakeService feed;
  TestSigner signer;
  fs::path exe;
  std::string old_bytes, new_bytes;
};

}  // namespace

TEST_F(ProgramUpdate, ANewerSignedBuildIsInstalledRestartedIntoAndAnnounced) {
  ASSERT_TRUE(xvfb.ok());
  ASSERT_NE(old_bytes, new_bytes);
  offer("0.5.21", new_bytes, signer.sign(new_bytes));
  // The notice card shows for a few seconds: its map is watched from before the program starts.
  WindowMapWatch maps;
  ASSERT_TRUE(maps.ok());
  // Kept outside install_dir, whose listing at the end of the test must hold nothing but the
  // program.
  const auto out = home.home() / "program.out";
  Running program(exe, out);
  ASSERT_TRUE(wait_until([&] { return slurp(out).find("klavora test build 0.5.21") != std::string::npos; }))
      << slurp(out) << slurp(log_file());
  EXPECT_EQ(slurp(out).find("klavora test build 0.5.20"), 0u) << "the copy started as the old build";
  EXPECT_TRUE(read_file(exe) == new_bytes) << "the copy is the new build";
  EXPECT_EQ(fs::status(exe).permissions() & fs::perms::all, fs::perms(0755));

  // The new build finds the marker, deletes it and shows the notice.
  ASSERT_TRUE(wait_until([&] { return slurp(log_file()).find("update announced") != std::string::npos; }))
      << slurp(log_file());
  // Cuts one line out of the log, from the announcement to the next newline. The notes have two
  // lines, so the first item has to be in it and the second must not.
  auto log = slurp(log_file());
  auto at = log.find("update announced");
  auto line = log.substr(at, log.find('\n', at) - at);
  EXPECT_NE(line.find("Updated to 0.5.21"), std::string::npos) << line;
  EXPECT_NE(line.find("Faster uploads"), std::string::npos) << line;
  EXPECT_EQ(line.find("Fewer crashes"), std::string::npos) << line;
  EXPECT_FALSE(fs::exists(home.data_home() / "com.orvendel.klavora" / "updated-to"));
  EXPECT_TRUE(maps.wait_for_map("hud", 60s)) << "the notice card shows";
  EXPECT_NE(log.find("update installed; restarting"), std::string::npos);
  EXPECT_EQ(feed.count("GET", "/download/klavora"), 1u) << "the new build finds nothing newer";
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(install_dir.path())) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<fs::path>{"klavora"});
}

TEST_F(ProgramUpdate, PackagesThatMustNotBeInstalledLeaveTheCopyUnchanged) {
  ASSERT_TRUE(xvfb.ok());
  std::string flipped = new_bytes;
  // XOR with 0x01 turns one bit in the middle and keeps the length, so the size gives no hint and
  // the signature has to catch it.
  flipped[flipped.size() / 2] ^= 0x01;
  TestSigner stranger;
  // script sets up the feed and error is the text awaited in the log; nullptr marks a package that
  // is passed over without an error.
  struct Case {
    const char* name;
    std::function<void()> script;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"one flipped byte", [&] { offer("0.5.21", flipped, signer.sign(new_bytes)); },
       "the update package's signature does not verify"},
      {"signed by another key", [&] { offer("0.5.21", new_bytes, stranger.sign(new_bytes)); },
       "the update is signed with another key than this build's"},
      {"truncated download",
       [&] {
         offer("0.5.21", new_bytes, signer.sign(new_bytes));
         Reply cut;
         cut.body = new_bytes;
         cut.content_type = "application/octet-stream";
         cut.cut_body_at = new_bytes.size() / 3;
         feed.on("GET", "/download/klavora", cut);
       },
       "the update package download was cut short"},
      {"older version", [&] { offer("0.5.19", new_bytes, signer.sign(new_bytes)); }, nullptr},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.script();
    // Requests and log lines of the previous case would satisfy the waits below at once, before
    // the new process has done anything.
    feed.clear_requests();
    const auto out = home.home() / ("program" + std::to_string(++run) + ".out");
    fs::remove(log_file());
    {
      // The block ends the program and checks its exit before the copy is read below, so no late
      // write can slip past the comparison.
      Running program(exe, out);
      ASSERT_TRUE(wait_until([&] { return feed.count("GET", "/releases/latest.json") > 0; })) << slurp(out);
      if (c.error) {
        ASSERT_TRUE(wait_until([&] { return slurp(log_file()).find(c.error) != std::string::npos; }))
            << slurp(log_file());
      } else {
        // A download that must not happen gives nothing to wait for, so after the feed has been
        // asked the program gets 1.5 s in which it could have started one.
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(feed.count("GET", "/download/klavora"), 0u);
      }
      EXPECT_TRUE(program.alive());
    }
    EXPECT_TRUE(read_file(exe) == old_bytes) << "the copy is unchanged";
    EXPECT_EQ(slurp(out).find("klavora test build 0.5.21"), std::string::npos);
  }
}
