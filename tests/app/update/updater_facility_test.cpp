// The updater facility against a local feed on 127.0.0.1: version order, minisign signatures made with
// a key pair the test generates, the feed's and the package's limits, and the replacement of a program
// file in a temporary folder, which a failure of any kind leaves byte for byte as it was.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "klavora/base/json.h"
#include "klavora/testing/fake_service.h"
#include "klavora/testing/temp_dir.h"
#include "klavora/updater/feed.h"
#include "klavora/updater/minisign.h"
#include "klavora/updater/replace_executable.h"
#include "klavora/updater/updater.h"
#include "klavora/updater/version.h"
#include "test_signer.h"

using namespace klavora;
using klavora::testing::FakeService;
using klavora::testing::Reply;
using klavora::update_test::TestSigner;
namespace fs = std::filesystem;
namespace kt = klavora::testing;

namespace {

// Two real, different programs: the "installed" one and the "new" one.
std::string old_program() { return kt::read_file("/bin/true"); }
std::string new_program() { return kt::read_file("/bin/false"); }

std::string feed_json(const std::string& version, const std::string& url, const std::string& signature,
                      const std::string& notes = "Faster uploads\n- Fewer crashes") {
  json::Json j = {{"version", version},
                  {"notes", notes},
                  {"pub_date", "2026-12-01T10:00:00Z"},
                  {"url", url},
                  {"signature", signature}};
  return j.dump();
}

// Bare file names, in whatever order the system lists them. The tests compare with a single name,
// so order doesn't matter to them; a comparison with several names would need sorting first.
std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  return out;
}

class Facility : public ::testing::Test {
 protected:
  Facility() {
    exe = dir / "klavora";
    kt::write_file(exe, old_program());
    fs::permissions(exe, fs::perms(0755));
  }

  // An empty key stands for the signer's own key, so a facility without a key can't be made here;
  // the test for that case calls make_updater directly.
  std::shared_ptr<updater::Updater> make(std::string key = "", std::string version = "0.5.20") {
    if (key.empty()) key = signer.public_key_setting();
    return updater::make_updater({{feed.base_url() + "/releases/latest.json"}, key, version, exe});
  }

  // The feed offers `version` whose package is `package` with `signature`.
  void offer(const std::string& version, const std::string& package, const std::string& signature) {
    // Other routes stay registered. A test that scripts the feed several times clears them itself,
    // and a special reply for either path has to be set after this call or it is replaced by the
    // plain one.
    feed.on("GET", "/releases/latest.json",
            Reply::json(feed_json(version, feed.base_url() + "/download/klavora", signature)));
    Reply r;
    r.body = package;
    r.content_type = "application/octet-stream";
    feed.on("GET", "/download/klavora", r);
  }

  // check, download, install in a row, as the self-update does; the first error's text.
  std::optional<std::string> update_all(updater::Updater& u) {
    // check() answers on two levels: a failed result is an error, while a successful one may still
    // hold no update. Both come back as text, and nullopt means that all three steps succeeded.
    auto found = u.check();
    if (!found) return found.error();
    if (!*found) return std::string("no update");
    auto bytes = u.download(**found);
    if (!bytes) return bytes.error();
    auto installed = u.install(**found, *bytes);
    if (!installed) return installed.error();
    return std::nullopt;
  }

  kt::TempDir dir;
  FakeService feed;
  TestSigner signer;
  fs::path exe;
};

}  // namespace

TEST(UpdateVersions, OrderOfDottedNumbersAndPreReleases) {
  struct Case {
    const char* offered;
    const char* running;
    bool newer;
  };
  const Case cases[] = {
      {"1.10.0", "1.9.3", true},
      {"1.9.3", "1.10.0", false},
      {"0.5.21", "0.5.20", true},
      {"0.5.20", "0.5.20", false},
      {"0.5.19", "0.5.20", false},
      {"0.6", "0.5.20", true},
      {"0.5.20.1", "0.5.20", true},
      {"0.5.20.0", "0.5.20", false},
      {"1.0.0-beta.2", "1.0.0", false},
      {"1.0.0", "1.0.0-beta.2", true},
      {"1.0.0-beta.11", "1.0.0-beta.2", true},
      {"1.0.0-rc.1", "1.0.0-beta.9", true},
      {"1.0.0-beta", "1.0.0-beta.1", false},
      {"v0.6.0", "0.5.20", true},
      {"0.6.0+build.7", "0.5.20", true},
      {"", "0.5.20", false},
      {"0.6.x", "0.5.20", false},
      {"-1.0", "0.5.20", false},
      {"1..0", "0.5.20", false},
      {"99999999999999999999.0", "0.5.20", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(updater::is_newer(c.offered, c.running), c.newer) << c.offered << " vs " << c.running;
}

TEST(UpdateSignatures, VerifyOnlyTheSignedBytesWithTheConfiguredKey) {
  TestSigner signer, stranger;
  const std::string bytes = new_program();
  // The setting, the whole key file and the bare key line must lead to the same key. With each of
  // them the prehashed signature, the legacy one and a signature text wrapped in base64 have to
  // verify.
  for (const std::string& key_text :
       {signer.public_key_setting(), signer.public_key_file(), signer.public_key_line()}) {
    auto key = updater::parse_public_key(key_text);
    ASSERT_TRUE(key) << key.error();
    EXPECT_TRUE(updater::verify_signature(*key, signer.sign(bytes, true), bytes));
    EXPECT_TRUE(updater::verify_signature(*key, signer.sign(bytes, false), bytes)) << "legacy Ed";
    EXPECT_TRUE(updater::verify_signature(*key, updater::to_base64(signer.sign(bytes)), bytes)) << "base64 form";
  }
  // Dereferenced without a check, since the loop above has already parsed this very form.
  auto key = *updater::parse_public_key(signer.public_key_setting());

  std::string flipped = bytes;
  flipped[flipped.size() / 2] ^= 0x01;
  EXPECT_EQ(updater::verify_signature(key, signer.sign(bytes), flipped).error(),
            "the update package's signature does not verify");
  // One byte short at the end: a signature covers the full length, so a package cut by a single
  // byte fails like a changed one.
  EXPECT_EQ(updater::verify_signature(key, signer.sign(bytes), bytes.substr(0, bytes.size() - 1)).error(),
            "the update package's signature does not verify");
  // The stranger has a random key id of its own, and the differing id is what gives this error its
  // separate text.
  EXPECT_EQ(updater::verify_signature(key, stranger.sign(bytes), bytes).error(),
            "the update is signed with another key than this build's");
  TestSigner forger;
  // With the signer's id copied, the forgery gets past the comparison of ids and has to fail on
  // the signature itself. Were the id trusted alone, this package would be accepted.
  forger.take_key_id_of(signer);
  EXPECT_EQ(updater::verify_signature(key, forger.sign(bytes), bytes).error(),
            "the update package's signature does not verify");

  // The trusted comment is covered by the global signature.
  std::string sig = signer.sign(bytes, true, "file:klavora");
  std::string edited = sig;
  // "file:klavora" is 12 characters long, and the replacement has the same length. The signature
  // over the package stays valid, so the error can come from the global signature alone.
  edited.replace(edited.find("file:klavora"), 12, "file:klavorb");
  EXPECT_EQ(updater::verify_signature(key, edited, bytes).error(),
            "the update signature's trusted comment does not verify");

  // Empty text, text of another kind, a comment without a signature line and a signature cut in
  // half: each must give an error result rather than a crash or an acceptance.
  for (const std::string& junk : {std::string(""), std::string("not a signature"),
                                  std::string("untrusted comment: x\n"), sig.substr(0, sig.size() / 2)})
    EXPECT_FALSE(updater::verify_signature(key, junk, bytes)) << junk;
  // A key line holds 2 + 8 + 32 = 42 bytes. Four base64 characters carry 3 bytes, so the second
  // text is far too short, and the third loses its first 3 bytes, algorithm letters included,
  // which leaves 39.
  for (const std::string& bad_key : {std::string(""), std::string("Zm9v"), stranger.public_key_line().substr(4)})
    EXPECT_FALSE(updater::parse_public_key(bad_key)) << bad_key;
}

TEST(UpdateSignatures, ASignatureMadeByTheMinisignToolVerifies) {
  // The signatures elsewhere come from the test's own signer, so a misreading of the format shared
  // by signer and verifier would go unnoticed. The real tool is an independent check, where it is
  // installed.
  if (std::system("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign is not installed";
  kt::TempDir d;
  const auto pub = d / "key.pub", sec = d / "key.sec", file = d / "klavora";
  kt::write_file(file, new_program());
  // -W makes a key without a password, so the tool does not stop to ask for one. The single quotes
  // keep a path with spaces together as one argument for the shell.
  std::string make = "minisign -G -W -p '" + pub.string() + "' -s '" + sec.string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  std::string sign = "minisign -S -W -s '" + sec.string() + "' -m '" + file.string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(sign.c_str()), 0);
  auto key = updater::parse_public_key(updater::to_base64(kt::read_file(pub)));
  ASSERT_TRUE(key) << key.error();
  // The tool puts the signature next to the signed file, under its name plus .minisig, as no
  // output path was given.
  EXPECT_TRUE(updater::verify_signature(*key, kt::read_file(d / "klavora.minisig"), new_program()));
  EXPECT_FALSE(updater::verify_signature(*key, kt::read_file(d / "klavora.minisig"), old_program()));
}

TEST(UpdateFeed, ReadsTheFeedStrictly) {
  auto entry = updater::parse_feed(feed_json("0.6.0", "https://x.example/k", "sig"));
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(entry->version, "0.6.0");
  EXPECT_EQ(entry->notes, "Faster uploads\n- Fewer crashes");
  EXPECT_EQ(entry->url, "https://x.example/k");
  // Notes may be null, unlike the version, url and signature, whose absence or wrong type is
  // refused below.
  EXPECT_TRUE(updater::parse_feed(R"({"version":"1.0.0","url":"https://x/k","signature":"s","notes":null})"));
  // In order: no JSON, no object, no signature, a version that isn't one, a repeated key and a
  // version given as a number. The repeated key matters because a lenient parser would silently
  // pick one of the two versions.
  for (const char* bad : {"<html>", "[]", R"({"version":"1.0.0","url":"https://x/k"})",
                          R"({"version":"soon","url":"https://x/k","signature":"s"})",
                          R"({"version":"1.0.0","version":"2.0.0","url":"https://x/k","signature":"s"})",
                          R"({"version":1,"url":"https://x/k","signature":"s"})"})
    EXPECT_FALSE(updater::parse_feed(bad)) << bad;
}

TEST_F(Facility, ANewerSignedPackageIsFoundDownloadedVerifiedAndInstalled) {
  const std::string package = new_program();
  offer("0.5.21", package, signer.sign(package));
  auto u = make();
  auto found = u->check();
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version, "0.5.21");
  EXPECT_EQ((*found)->notes, "Faster uploads\n- Fewer crashes");
  auto bytes = u->download(**found);
  ASSERT_TRUE(bytes) << bytes.error();
  // Download hands back bytes in memory and leaves the program alone; the replacement belongs to
  // install, so a caller may stop between the two steps.
  EXPECT_EQ(kt::read_file(exe), old_program()) << "nothing is written before install";
  ASSERT_TRUE(u->install(**found, *bytes));
  EXPECT_EQ(kt::read_file(exe), package);
  EXPECT_EQ(fs::status(exe).permissions() & fs::perms::all, fs::perms(0755)) << "the mode is kept";
  EXPECT_EQ(files_in(dir.path()), std::vector<fs::path>{"klavora"}) << "no temporary file is left";
}

// Every way a package can be wrong leaves the installed program exactly as it was.
TEST_F(Facility, BadPackagesAndFeedsLeaveTheProgramUntouched) {
  const std::string package = new_program();
  std::string flipped = package;
  // Turns one bit a third of the way in; the length stays the same and the signature passed along
  // is the one for the intact package.
  flipped[package.size() / 3] ^= 0x40;
  TestSigner stranger;
  struct Case {
    const char* name;
    std::function<void()> script;
    std::string error;  // expected text (prefix)
  };
  // The scripts capture by reference and run in the loop below, while package, flipped and
  // stranger still exist. Cases are built to fail for one reason: the oversized feed is 2 << 20 =
  // 2,097,152 spaces before {}, still valid JSON, so its size must refuse it, and the 4096 letters
  // carry a correct signature, so the check for a program must.
  const std::vector<Case> cases = {
      {"one flipped byte", [&] { offer("0.5.21", flipped, signer.sign(package)); },
       "the update package's signature does not verify"},
      {"signed by another key", [&] { offer("0.5.21", package, stranger.sign(package)); },
       "the update is signed with another key than this build's"},
      {"truncated download",
       [&] {
         // The full reply is set first and then replaced by one that stops at half the body;
         // version and signature stay correct, so the broken transfer is the sole fault.
         offer("0.5.21", package, signer.sign(package));
         Reply cut;
         cut.body = package;
         cut.content_type = "application/octet-stream";
         cut.cut_body_at = package.size() / 2;
         feed.on("GET", "/download/klavora", cut);
       },
       "the update package download was cut short"},
      {"older version", [&] { offer("0.5.19", package, signer.sign(package)); }, "no update"},
      {"same version", [&] { offer("0.5.20", package, signer.sign(package)); }, "no update"},
      {"feed is not JSON", [&] { feed.on("GET", "/releases/latest.json", Reply::text(200, "<html>hi</html>")); },
       "the update feed is not JSON"},
      {"feed answers 500", [&] { feed.on("GET", "/releases/latest.json", Reply::text(500, "oops")); },
       "the update feed answered 500"},
      {"feed redirects",
       [&] {
         Reply r = Reply::text(302, "");
         r.headers = {{"Location", "http://example.com/evil.json"}};
         feed.on("GET", "/releases/latest.json", r);
       },
       "the update feed answered with a redirect"},
      {"package redirects",
       [&] {
         offer("0.5.21", package, signer.sign(package));
         Reply r = Reply::text(302, "");
         // The target holds the very bytes that were signed. If the redirect were followed, the
         // signature would verify and the install would succeed, so this case shows that the
         // redirect itself is refused.
         r.headers = {{"Location", "file:///bin/false"}};
         feed.on("GET", "/download/klavora", r);
       },
       "the update package answered with a redirect"},
      {"package over plain http to another host",
       [&] {
         // Version and signature are good here, which leaves the plain http address of a host
         // other than this machine as the reason for the refusal.
         feed.on("GET", "/releases/latest.json",
                 Reply::json(feed_json("0.5.21", "http://example.com/klavora", signer.sign(package))));
       },
       "the update package's address must use https"},
      {"feed too large",
       [&] { feed.on("GET", "/releases/latest.json", Reply::json(std::string(2 << 20, ' ') + "{}")); },
       "the update feed is larger than"},
      {"signed file that is not a program",
       [&] { offer("0.5.21", std::string(4096, 'x'), signer.sign(std::string(4096, 'x'))); },
       "the update package is not a Linux program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    feed.clear_routes();
    c.script();
    // A new facility for each case, so nothing remembered from the previous feed can influence the
    // next one.
    auto error = update_all(*make());
    ASSERT_TRUE(error);
    // A match at position 0 is a prefix match, so texts that go on with details, such as the size
    // limit, needn't be spelled out.
    EXPECT_EQ(error->rfind(c.error, 0), 0u) << *error;
    EXPECT_EQ(kt::read_file(exe), old_program());
    EXPECT_EQ(files_in(dir.path()), std::vector<fs::path>{"klavora"});
  }
}

TEST_F(Facility, APackageBiggerThanTheLimitIsNotKept) {
  const std::string package = new_program();
  offer("0.5.21", package, signer.sign(package));
  // The limit is one byte below the package's size, the tightest case: a check that is off by one
  // would let the package through.
  auto u = updater::make_updater(
      {{feed.base_url() + "/releases/latest.json"},
       signer.public_key_setting(),
       "0.5.20",
       exe,
       {},
       {package.size() - 1, std::chrono::seconds(30), std::chrono::seconds(5), std::chrono::seconds(5)}});
  auto error = update_all(*u);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->rfind("the update package is larger than", 0), 0u) << *error;
  EXPECT_EQ(kt::read_file(exe), old_program());
}

TEST_F(Facility, WithoutAKeyNothingIsFetched) {
  const std::string package = new_program();
  offer("0.5.21", package, signer.sign(package));
  auto u = updater::make_updater({{feed.base_url() + "/releases/latest.json"}, "", "0.5.20", exe});
  EXPECT_EQ(u->check().error(), "self-update is off in this build");
  // check() yields no update without a key, so one is made by hand to reach the other two steps.
  // It carries a real address and a real signature, and still both steps must refuse before
  // anything else happens.
  updater::AvailableUpdate forged{"0.5.21", {}, {}, feed.base_url() + "/download/klavora", signer.sign(package)};
  EXPECT_EQ(u->download(forged).error(), "self-update is off in this build");
  EXPECT_EQ(u->install(forged, package).error(), "self-update is off in this build");
  // Counts requests for any path, so neither the feed nor the package may have been asked for.
  EXPECT_EQ(feed.requests().size(), 0u);
  EXPECT_EQ(kt::read_file(exe), old_program());
}

TEST_F(Facility, InstallVerifiesTheBytesItIsGivenAgain) {
  const std::string package = new_program();
  // The address is not contacted, because install works on the bytes it is handed. That is why it
  // has to verify them again: they may have changed since the download.
  updater::AvailableUpdate update{"0.5.21", {}, {}, "https://x.example/k", signer.sign(package)};
  std::string tampered = package;
  tampered.back() ^= 1;
  EXPECT_EQ(make()->install(update, tampered).error(), "the update package's signature does not verify");
  EXPECT_EQ(kt::read_file(exe), old_program());
}

TEST_F(Facility, OnlyHttpsOrLoopbackFeedsAreAsked) {
  // Plain http to another host, other schemes, and a host name that merely begins with 127.0.0.1.
  // The last one shows that the whole host has to be compared; a prefix test on the address would
  // let it through.
  for (const char* url : {"http://example.com/releases/latest.json", "ftp://127.0.0.1/x", "file:///etc/passwd",
                          "http://127.0.0.1.evil.example/x", "gopher://localhost/"}) {
    auto u = updater::make_updater({{url}, signer.public_key_setting(), "0.5.20", exe});
    auto found = u->check();
    ASSERT_FALSE(found) << url;
    EXPECT_EQ(found.error().rfind("the update feed must be an https address", 0), 0u) << found.error();
  }
  EXPECT_TRUE(updater::allowed_address("https://updates.example/releases/latest.json"));
  EXPECT_TRUE(updater::allowed_address("http://127.0.0.1:8080/x"));
  EXPECT_TRUE(updater::allowed_address("http://[::1]:8080/x"));
  EXPECT_TRUE(updater::allowed_address("http://localhost/x"));
  EXPECT_FALSE(updater::allowed_address("http://128.0.0.1/x"));
  // What stands before the @ is a user name; the host that would be contacted is evil.example.
  EXPECT_FALSE(updater::allowed_address("http://127.0.0.1@evil.example/x"));
}

// A write that fails half-way (the file size limit here) leaves no half-written program and no
// temporary file behind.
TEST_F(Facility, AFailedWriteLeavesNoHalfWrittenProgram) {
  // The padding alone is 256 KiB, so the write is sure to run into the 64 KiB limit set below
  // after part of the data has gone out.
  const std::string package = new_program() + std::string(256 << 10, '\0');
  // By default this signal ends the process when a write passes the limit. Ignored, it lets the
  // write fail with an error that the code under test can handle.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // Only the soft limit is lowered. The hard limit stays, so the old value can be put back without
  // special rights.
  small.rlim_cur = 64 << 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto replaced = updater::replace_executable(exe, package);
  // Restored before the assertions: a failing ASSERT leaves the function at once, and the small
  // limit would then hit every later write of the test process.
  setrlimit(RLIMIT_FSIZE, &old);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().rfind("the update could not be written", 0), 0u) << replaced.error();
  EXPECT_EQ(kt::read_file(exe), old_program());
  EXPECT_EQ(files_in(dir.path()), std::vector<fs::path>{"klavora"});
}

// As installed by the system's package manager: a folder the user cannot write. Root writes anywhere,
// so as root the replacement runs in a child that became the user "nobody" first.
TEST_F(Facility, AProgramInAFolderTheUserCannotWriteIsLeftAlone) {
  EXPECT_FALSE(updater::replace_executable("/proc/self/status", new_program())) << "not a regular file";
  // Another user must be able to enter the folder and reach the program, so that the refusal comes
  // from the missing write permission and not from a path that can't be opened.
  fs::permissions(dir.path(), fs::perms(0755));
  std::string error;
  if (geteuid() == 0) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipe_fds[0]);
      // The group goes first, because after setuid the process has no right left to change it.
      // Exit code 3 keeps a failed switch of user apart from a refused replacement (1) and an
      // unexpected success (0).
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
      auto replaced = updater::replace_executable(exe, new_program());
      std::string text = replaced ? "" : replaced.error();
      (void)!write(pipe_fds[1], text.data(), text.size());
      // _exit ends the child on the spot, without the exit handlers and buffered output it
      // inherited from the test process, and keeps it from running on into the remaining tests.
      _exit(replaced ? 0 : 1);
    }
    // The parent's copy of the write end has to go, or the read loop below would wait forever: end
    // of file comes once no write end is open.
    close(pipe_fds[1]);
    char buf[512];
    ssize_t n;
    while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) error.append(buf, size_t(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // 1 means the replacement ran as nobody and was refused; the error text read from the pipe is
    // shown if it was anything else.
    ASSERT_EQ(WEXITSTATUS(status), 1) << error;
  } else {
    fs::permissions(dir.path(), fs::perms(0555));
    auto replaced = updater::replace_executable(exe, new_program());
    // Write permission returns before the assertion can leave the function, so the folder can be
    // emptied and removed afterwards.
    fs::permissions(dir.path(), fs::perms(0755));
    ASSERT_FALSE(replaced);
    error = replaced.error();
  }
  // Both branches end in the same text, which names the folder rather than the program, since
  // creating and renaming files needs write permission on the folder.
  EXPECT_EQ(error, "Klavora can't update itself: " + dir.path().string() +
                       " is not writable for you. Update it with the package manager that installed it.");
  EXPECT_EQ(kt::read_file(exe), old_program());
  EXPECT_EQ(files_in(dir.path()), std::vector<fs::path>{"klavora"});
}
