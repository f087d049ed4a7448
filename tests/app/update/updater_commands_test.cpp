// The page's built-in updater commands as the shell answers them, over the real facility and a local
// feed: check gives a handle, download-and-install puts the verified package over the program copy,
// handles can be closed, and every failure is an error text with the copy left alone.
#include <gtest/gtest.h>

#include <filesystem>

#include "klavora/base/json.h"
#include "klavora/testing/fake_service.h"
#include "klavora/testing/temp_dir.h"
#include "klavora/updater/updater.h"
#include "test_signer.h"
#include "updater_commands.h"

using namespace klavora;
using json::Json;
using klavora::testing::FakeService;
using klavora::testing::Reply;
namespace fs = std::filesystem;
namespace kt = klavora::testing;

namespace {

class ShellUpdaterCommands : public ::testing::Test {
 protected:
  ShellUpdaterCommands() {
    // Two small programs from the system serve as the installed copy and the package, so both are
    // real executables and an install shows in the bytes.
    kt::write_file(exe, kt::read_file("/bin/true"));
    fs::permissions(exe, fs::perms(0755));
    package = kt::read_file("/bin/false");
  }

  void offer(const std::string& version, const std::string& bytes, const std::string& signature) {
    feed.clear_routes();
    Json j = {
        {"version", version}, {"notes", "Faster uploads"}, {"url", feed.base_url() + "/k"}, {"signature", signature}};
    feed.on("GET", "/releases/latest.json", Reply::json(j.dump()));
    Reply r;
    r.body = bytes;
    r.content_type = "application/octet-stream";
    feed.on("GET", "/k", r);
  }

  // The callback writes to a local variable by reference, so it must have run before this returns;
  // the in-place runner below sees to that. If no answer came, the test fails and gets an error
  // result, not an empty optional to dereference.
  Result<Json> call(const std::string& name, const Json& args = Json::object()) {
    std::optional<Result<Json>> answer;
    commands.call(name, args, [&](Result<Json> r) { answer = std::move(r); });
    EXPECT_TRUE(answer.has_value()) << name << " did not answer";
    return answer ? *answer : Result<Json>(fail("no answer"));
  }

  // Members are built in this order: exe needs dir, facility needs the feed's address, the
  // signer's key and exe, and commands needs facility. Moving one up would hand it something not
  // yet constructed.
  kt::TempDir dir;
  FakeService feed;
  update_test::TestSigner signer;
  fs::path exe = dir / "klavora";
  std::string package;
  std::shared_ptr<updater::Updater> facility =
      updater::make_updater({{feed.base_url() + "/releases/latest.json"}, signer.public_key_setting(), "0.5.20", exe});
  // Runs the work in place, so answers come before call() returns.
  shell::UpdaterCommands commands{facility, [](std::function<void()> work) { work(); }};
};

}  // namespace

TEST_F(ShellUpdaterCommands, CheckThenDownloadAndInstallReplacesTheProgram) {
  offer("0.5.20", package, signer.sign(package));
  // No update is a successful answer holding JSON null, which a caller can tell from a failed
  // check.
  EXPECT_EQ(*call("plugin:updater|check"), Json(nullptr)) << "nothing newer";

  offer("0.6.0", package, signer.sign(package));
  auto found = call("plugin:updater|check");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ((*found)["version"], "0.6.0");
  EXPECT_EQ((*found)["currentVersion"], "0.5.20");
  EXPECT_EQ((*found)["body"], "Faster uploads");
  const Json rid = (*found)["rid"];
  // The handle exists but holds no bytes yet, so install alone is refused; download_and_install
  // then does both steps on the same rid.
  EXPECT_EQ(call("plugin:updater|install", {{"rid", rid}}).error(), "the update has not been downloaded");
  auto installed = call("plugin:updater|download_and_install", {{"rid", rid}});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(kt::read_file(exe), package);

  EXPECT_TRUE(call("plugin:resources|close", {{"rid", rid}}));
  // Closing takes the handle away: a second close and a later download both fail, each with a text
  // of its own.
  EXPECT_EQ(call("plugin:resources|close", {{"rid", rid}}).error(), "unknown resource");
  EXPECT_EQ(call("plugin:updater|download_and_install", {{"rid", rid}}).error(), "unknown update handle");
  EXPECT_EQ(call("plugin:updater|download", Json::object()).error(), "missing resource id");
  // A negative rid is answered like an absent one.
  EXPECT_EQ(call("plugin:updater|download", {{"rid", -1}}).error(), "missing resource id");
}

TEST_F(ShellUpdaterCommands, ABadPackageIsAnErrorTextAndTheProgramStays) {
  std::string flipped = package;
  // One changed bit at offset 100; the signature still belongs to the intact package.
  flipped[100] ^= 0x10;
  offer("0.6.0", flipped, signer.sign(package));
  auto found = call("plugin:updater|check");
  ASSERT_TRUE(found && found->is_object());
  EXPECT_EQ(call("plugin:updater|download_and_install", {{"rid", (*found)["rid"]}}).error(),
            "the update package's signature does not verify");
  EXPECT_EQ(kt::read_file(exe), kt::read_file("/bin/true"));

  feed.on("GET", "/releases/latest.json", Reply::text(200, "not json"));
  // rfind with start 0 can match at the very beginning or not at all, so this checks the prefix
  // and leaves open whatever text follows it.
  EXPECT_EQ(call("plugin:updater|check").error().rfind("the update feed is not JSON", 0), 0u);
}

TEST(ShellUpdaterCommandsOff, WithoutAFacilityEveryCheckSaysSo) {
  shell::UpdaterCommands off{nullptr, [](std::function<void()> work) { work(); }};
  std::optional<Result<Json>> answer;
  off.call("plugin:updater|check", Json::object(), [&](Result<Json> r) { answer = std::move(r); });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->error(), "self-update is off in this build");
  EXPECT_TRUE(shell::UpdaterCommands::handles("plugin:resources|close"));
  EXPECT_FALSE(shell::UpdaterCommands::handles("plugin:process|restart"));
}
