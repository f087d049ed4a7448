// The second half of start-up on a temporary HOME with the recording shell: the worker starts, the
// backlog goes to the fake service when it can, the start line is logged once, and the first
// prompts open. The application objects are left alive on purpose: the threads start-up begins are
// never joined, as in the program.
#include <cstdlib>

#include "account/account_file.h"
#include "wiring/setup.h"
#include "wiring/startup.h"
#include "klavora/base/json.h"
#include "klavora/testing/media_fixtures.h"
#include "library/capture_index.h"
#include "queue_fixture.h"

using namespace klavora;
using namespace klavora::app;
using namespace klavora::queue_test;
namespace kt = klavora::testing;

namespace {

class StartupTest : public ::testing::Test {
 protected:
  StartupTest() { unsetenv("DISPLAY"); }

  fs::path data() { return home.data_home() / "com.orvendel.klavora"; }

  void write_settings(const json::Json& settings) { kt::write_file(data() / "settings.json", settings.dump(2)); }

  // Screenshots without a link in captures.json (real PNG files, so their thumbnails can be made).
  void write_captures(const std::vector<std::string>& ids) {
    std::vector<CaptureItem> items;
    std::uint64_t created = 1'700'000'000'000;
    for (const auto& id : ids) {
      CaptureItem item;
      item.id = id;
      item.kind = CaptureKind::image;
      item.file_name = id + ".png";
      item.path = home.home() / "Pictures" / "Klavora" / item.file_name;
      fs::create_directories(item.path.parent_path());
      EXPECT_TRUE(kt::write_still_fixture(item.path, kt::StillFormat::png, 64, 48));
      item.bytes = fs::file_size(item.path);
      item.width = 64;
      item.height = 48;
      item.created_at_ms = created--;
      items.push_back(item);
    }
    kt::write_file(data() / "captures.json", *library::encode_index(items));
  }

  std::vector<CaptureItem> stored() {
    auto items = library::decode_index(kt::read_file(data() / "captures.json"));
    return items ? *items : std::vector<CaptureItem>{};
  }

  // Builds and starts a program on this HOME; it lives on after the test.
  App& start(shell::FakeShell*& shell_out) {
    auto context = *config::build_app_context();
    context.signin_issuer = fake.base_url();
    shell_out = new shell::FakeShell;
    auto* application = new App(*shell_out, context);
    auto built = build_state(*application);
    EXPECT_TRUE(built) << (built ? "" : built.error());
    auto started = start_background_work(*application);
    EXPECT_TRUE(started) << (started ? "" : started.error());
    return *application;
  }

  LogCapture logs;
  kt::TempHome home;
  kt::FakeService fake;
};

}  // namespace

TEST_F(StartupTest, UnsharedCapturesGoUpAtStartWhenAutomaticUploadIsOn) {
  script_numbered_uploads(fake);
  write_settings(
      {{"service_url", fake.base_url()}, {"client_token", "ck-start"}, {"auto_upload", true}, {"share_usage", false}});
  write_captures({"i2", "i1"});
  shell::FakeShell* shell = nullptr;
  App& application = start(shell);

  ASSERT_TRUE(eventually([&] {
    auto items = stored();
    return items.size() == 2 && items[0].share_url && items[1].share_url;
  }));
  EXPECT_EQ(opened_file_names(fake), (std::vector<std::string>{"i2.png", "i1.png"})) << "newest first";
  EXPECT_EQ(fake.requests("POST", "/v1/uploads")[0].header("x-tessil-client"), "ck-start");
  EXPECT_EQ(logs.find("backlog queued")[0].field("why"), "launch");
  ASSERT_EQ(logs.find("Klavora is in the tray").size(), 1u);
  EXPECT_EQ(logs.find("Klavora is in the tray")[0].field("version"), "0.5.17");
  ASSERT_TRUE(eventually([&] { return application.state().upload_status.get().empty(); }));

  // Not onboarded yet: the welcome window opens after a moment, and no permission is asked for.
  ASSERT_TRUE(eventually([&] { return shell->has_window("onboarding"); }));
  {
    auto lock = shell->lock();
    const auto& w = shell->windows.at("onboarding");
    EXPECT_EQ(w.options.url, "index.html#onboarding");
    EXPECT_EQ(w.options.title, "Welcome to Klavora");
  }
  // Backlog uploads are announced together, and leave the clipboard alone.
  ASSERT_TRUE(eventually([&] {
    auto lock = shell->lock();
    for (const auto& e : shell->emitted)
      if (e.event == "hud" && e.payload["title"] == "Uploaded") return true;
    return false;
  }));
  {
    auto lock = shell->lock();
    EXPECT_TRUE(shell->clipboard_text.empty());
  }
  EXPECT_TRUE(logs.find("startup permission ask finished").empty());

  // Let the start-up sweep's thumbnail backfill finish before the HOME goes.
  ASSERT_TRUE(eventually([&] {
    auto items = stored();
    return items.size() == 2 && items[0].thumb && items[1].thumb;
  }));
}

TEST_F(StartupTest, SignedOutWithoutAutomaticUploadQueuesNothingAndAsksForThePermission) {
  write_settings({{"service_url", fake.base_url()}, {"onboarded", true}, {"share_usage", false}});
  write_captures({"i1"});
  shell::FakeShell* shell = nullptr;
  App& application = start(shell);
  ASSERT_TRUE(eventually([&] { return !logs.find("startup permission ask finished").empty(); }));
  EXPECT_EQ(logs.find("startup permission ask finished")[0].field("after"), "Denied");
  EXPECT_TRUE(logs.find("backlog queued").empty());
  {
    std::lock_guard lock(application.state().queue->mutex);
    EXPECT_TRUE(application.state().queue->queue.entries.empty());
  }
  EXPECT_FALSE(shell->has_window("onboarding"));
  EXPECT_TRUE(fake.requests().empty());
  ASSERT_TRUE(eventually([&] { return stored().size() == 1 && stored()[0].thumb; }));
}

TEST_F(StartupTest, ASessionThatEndedStaysEndedAfterARestart) {
  fake.on("POST", "/token", kt::Reply::text(400, "invalid_grant"));
  write_settings({{"service_url", fake.base_url()}, {"onboarded", true}, {"share_usage", false}});
  write_captures({"i1"});
  Tokens expired;
  expired.access_token = "a1";
  expired.refresh_token = "r1";
  expired.expires_at_ms = 1;
  expired.sub = "user-1";
  save_account(data() / "account.json", expired);

  shell::FakeShell* shell = nullptr;
  App& first = start(shell);
  ASSERT_TRUE(eventually([&] { return first.state().needs_signin.load(); }));
  EXPECT_EQ(logs.find("backlog queued").size(), 1u) << "signed in at start";
  EXPECT_EQ(marker_state(data() / "account.json", kSessionEndedMarker), Marker::present);
  EXPECT_FALSE(fs::exists(data() / "account.json"));
  ASSERT_TRUE(eventually([&] {
    auto lock = shell->lock();
    for (const auto& e : shell->emitted)
      if (e.event == "hud" && e.payload["title"] == "Signed out") return true;
    return false;
  }));
  EXPECT_EQ(fake.count("POST", "/v1/uploads"), 0u);
  ASSERT_TRUE(eventually([&] { return stored().size() == 1 && stored()[0].thumb; }));

  shell::FakeShell* second_shell = nullptr;
  auto context = *config::build_app_context();
  second_shell = new shell::FakeShell;
  auto* second = new App(*second_shell, context);
  ASSERT_TRUE(build_state(*second));
  EXPECT_TRUE(second->state().needs_signin.load());
  EXPECT_FALSE(second->state().tokens.get());
}
