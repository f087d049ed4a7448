// The heartbeat: signed in, a beat refreshes the plan, the brands and the shared captures, tells the
// windows, runs a views poll and stores ready title suggestions on default-named shared recordings;
// signed out it only sends the daily "app_active". Failures are logged and the other steps still run.
#include "account/heartbeat.h"

#include <filesystem>

#include "account/title_suggestions.h"
#include "account/remote_captures.h"
#include "account/usage.h"
#include "klavora/base/json.h"
#include "klavora/testing/log_capture.h"
#include "library/capture_index.h"
#include "sync_fixture.h"

namespace klavora::synctest {
namespace {

using accounttest::grab;
using accounttest::quib;
using testing::LogCapture;
using testing::Reply;

Reply usage_reply(const std::string& plan) {
  // Only the plan varies between tests; the other values are fixed filler that no test here
  // checks.
  return Reply::json(Json{{"plan", plan}, {"bytes", 1}, {"capBytes", 2}, {"grabs", 3}, {"activeLinks", 4}}.dump());
}
Reply quibs_reply(const std::vector<Json>& quibs) { return Reply::json(Json{{"quibs", quibs}}.dump()); }
Reply transcript_reply(const std::string& status, std::optional<std::string> suggestion) {
  Json t{{"status", status}};
  // Without a suggestion the key is left out altogether, unlike a viewing session, whose missing
  // fields are sent as null.
  if (suggestion) t["titleSuggestion"] = *suggestion;
  return Reply::json(t.dump());
}

enum class Shared { yes, no };

// Builds a library entry by hand. No file is created at its path, and a capture counts as shared
// once share_url is set.
app::CaptureItem capture(const std::string& id, app::CaptureKind kind, const std::string& file_name, Shared shared,
                         std::optional<std::string> suggestion = std::nullopt) {
  app::CaptureItem item;
  item.id = id;
  item.kind = kind;
  item.file_name = file_name;
  item.path = "/tmp/klavora-none/" + file_name;
  item.created_at_ms = 1'700'000'000'000;
  // The link ends in the id plus "-grab", and transcripts are requested under that last part: v1
  // is asked about as /v1/uploads/v1-grab/transcript.
  if (shared == Shared::yes) item.share_url = "https://klavora.test/b/" + id + "-grab";
  item.title_suggestion = std::move(suggestion);
  return item;
}

// The remainder keeps the day to one digit, so 92 gets the same file name as 2 (day 02). Tests
// must tell captures apart by id, not by name.
app::CaptureItem default_video(int n, Shared shared = Shared::yes) {
  return capture("v" + std::to_string(n), app::CaptureKind::video,
                 "Recording 2026-03-0" + std::to_string(n % 10) + " at 10.15.30.mp4", shared);
}

class HeartbeatTest : public SyncApp {
 protected:
  // One beat on the test's own thread, with the fixture's 5 ms pause between notices. Its views
  // poll is over when this returns.
  void beat() { app::heartbeat_once(app, fast); }

  // Replaces the list in memory only. captures.json is not written, so a test can take a missing
  // file as proof that the program saved nothing.
  void set_library(std::vector<app::CaptureItem> items) { state().items.set(std::move(items)); }

  // Gives none both for a capture without a suggestion and for an id that is not in the library,
  // so a test that removes captures has to check the list as well.
  std::optional<std::string> suggestion_of(const std::string& id) {
    for (const auto& item : state().items.get())
      if (item.id == id) return item.title_suggestion;
    return std::nullopt;
  }

  // The captures' ids asked about, in order.
  std::vector<std::string> transcripts_asked() {
    std::vector<std::string> out;
    for (const auto& r : service.requests("GET", "/v1/uploads/.*/transcript")) {
      // Turns a request path back into a capture id: "/v1/uploads/v1-grab/transcript" loses its
      // prefix, is cut at "-grab" and leaves "v1".
      std::string path = r.path.substr(std::string("/v1/uploads/").size());
      out.push_back(path.substr(0, path.find("-grab")));
    }
    return out;
  }

  std::size_t heartbeat_events() {
    auto lock = shell.lock();
    std::size_t n = 0;
    for (const auto& e : shell.emitted)
      if (e.event == "heartbeat") {
        // The event's shape is checked while counting, so every test that counts beats also
        // verifies that they carry no payload and name no window.
        EXPECT_TRUE(e.payload.is_null());
        EXPECT_EQ(e.target, "") << "sent to every window";
        ++n;
      }
    return n;
  }

  // Default answers for a working account. Scripting a route again replaces its answer, so a test
  // calls this first and then overrides the routes it cares about.
  void script_account_calls() {
    service.on("GET", "/v1/me", usage_reply("Team"));
    service.on("GET", "/v1/quibs", quibs_reply({quib("a", "Acme", false), quib("b", "Beta", true)}));
    service.on("POST", "/v1/me/activity", activity_reply({}));
    service.on("GET", "/v1/grabs", Reply::json(Json{{"grabs", {grab("r1", "https://klavora.test/b/r1")}}}.dump()));
  }
};

TEST_F(HeartbeatTest, SignedInBeatRefreshesTheAccountAndTellsTheWindows) {
  LogCapture logs;
  credentials(Credentials::account);
  script_account_calls();
  // An existing file, even one without keys, keeps this from being the computer's first poll,
  // which would remember the session without announcing it.
  write_watched("{}");
  service.on("POST", "/v1/me/activity", activity_reply({Session{}}));

  beat();

  EXPECT_EQ(state().account_plan.get(), "Team");
  auto brands = state().brands.get();
  ASSERT_EQ(brands.size(), 2u);
  EXPECT_EQ(brands[0].id, "a");
  // Beta is the quib scripted with true and stands second in the list, so simply taking the first
  // one would give "a" and fail here.
  EXPECT_EQ(state().record_brand_id.get(), "b");
  EXPECT_EQ(heartbeat_events(), 1u);
  EXPECT_EQ(logs.find(log::Level::info, "heartbeat").size(), 1u);
  // The views poll ran within the beat and announced its viewer.
  EXPECT_EQ(notices(), (std::vector<Notice>{{"Ana watched Roadmap walkthrough", "50% so far"}}));
  // The shared-captures list is refreshed on its own thread.
  ASSERT_TRUE(eventually([&] { return app::remote_refreshes_running(state()) == 0; }));
  ASSERT_EQ(state().remote.get().size(), 1u);
  EXPECT_EQ(service.count("GET", "/v1/grabs"), 1u);
  // Covers the requests of the refresh thread too, which is why the wait above has to come first.
  for (const auto& r : service.requests()) {
    if (r.path.rfind("/v1/", 0) == 0) {
      EXPECT_EQ(r.header("authorization"), "Bearer account-token") << r.path;
    }
  }

  auto sent = events();
  // At least one, not exactly one: the views poll inside the same beat sends an event of its own
  // after "app_active".
  ASSERT_GE(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "app_active");
  EXPECT_EQ(sent[0].properties["signed_in"], true);

  // "app_active" goes out once a day; everything else again with every beat.
  beat();
  ASSERT_TRUE(eventually([&] { return app::remote_refreshes_running(state()) == 0; }));
  // events() hands over only what was sent since its last call, otherwise the first beat's
  // "app_active" would turn up again here.
  for (const auto& e : events()) EXPECT_NE(e.name, "app_active");
  EXPECT_EQ(service.count("GET", "/v1/me"), 2u);
  EXPECT_EQ(service.count("GET", "/v1/quibs"), 2u);
  EXPECT_EQ(service.count("POST", "/v1/me/activity"), 2u);
  EXPECT_EQ(service.count("GET", "/v1/grabs"), 2u);
  EXPECT_EQ(heartbeat_events(), 2u);
  EXPECT_EQ(notices().size(), 1u) << "the viewer is not announced twice";
}

TEST_F(HeartbeatTest, SignedOutBeatOnlySendsTheDailyEvent) {
  credentials(Credentials::client_key);
  script_account_calls();
  // A shared, default-named recording and a full set of scripted answers are in place, so a count
  // of zero requests comes from being signed out and not from a lack of work.
  set_library({default_video(1)});
  beat();
  beat();
  // A refresh started by mistake would run on its own thread; waiting for it keeps a late request
  // from slipping past the count below.
  ASSERT_TRUE(eventually([&] { return app::remote_refreshes_running(state()) == 0; }));
  EXPECT_EQ(service_requests(), 0u);
  EXPECT_EQ(heartbeat_events(), 0u);
  auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "app_active");
  EXPECT_EQ(sent[0].properties["signed_in"], false);
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "active-day"));
}

TEST_F(HeartbeatTest, FailedRefreshesAreLoggedAndTheRestStillRuns) {
  LogCapture logs;
  credentials(Credentials::account);
  script_account_calls();
  // Gives the failed refresh something to lose: "Pro" must survive, neither cleared nor replaced
  // by the "Team" scripted above.
  app::store_plan(app, "Pro");
  auto brands_before = state().brands.get();
  service.on("GET", "/v1/me", Reply::text(500, "usage down"));
  // A successful answer of the wrong shape, a number where the list belongs. It fails while being
  // read, a different path from the 500 above.
  service.on("GET", "/v1/quibs", Reply::json("{\"quibs\": 3}"));
  set_library({default_video(1)});
  service.on("GET", "/v1/uploads/.*/transcript", transcript_reply("ready", "Demo"));

  beat();
  ASSERT_TRUE(eventually([&] { return app::remote_refreshes_running(state()) == 0; }));

  auto usage = logs.find(log::Level::warn, "heartbeat: usage");
  ASSERT_EQ(usage.size(), 1u);
  EXPECT_EQ(usage[0].field("error"), "service returned 500: usage down");
  EXPECT_EQ(logs.find(log::Level::warn, "heartbeat: quibs").size(), 1u);
  EXPECT_EQ(state().account_plan.get(), "Pro");
  EXPECT_EQ(state().brands.get(), brands_before);
  EXPECT_EQ(heartbeat_events(), 1u);
  EXPECT_EQ(service.count("POST", "/v1/me/activity"), 1u);
  // The title step still did its work although two of the account calls failed in the same beat.
  EXPECT_EQ(suggestion_of("v1"), "Demo");
  EXPECT_EQ(service.count("GET", "/v1/grabs"), 1u);
}

TEST_F(HeartbeatTest, ReadySuggestionsAreStoredOnDefaultNamedSharedRecordings) {
  LogCapture logs;
  credentials(Credentials::account);
  script_account_calls();
  // Newest first, as the library keeps it. Four captures never qualify; of the seven that do, only
  // the first five are asked about.
  set_library({
      capture("v90", app::CaptureKind::video, "Team sync.mp4", Shared::yes),  // renamed by the user
      capture("i91", app::CaptureKind::image, "Screenshot 2026-03-07 at 10.15.30.png", Shared::yes),
      default_video(1),
      default_video(92, Shared::no),
      default_video(2),
      capture("v93", app::CaptureKind::video, "Recording 2026-03-07 at 10.15.30.mp4", Shared::yes, "Already"),
      default_video(3),
      default_video(4),
      default_video(5),
      default_video(6),
      default_video(7),
  });
  // The five answers cover the different outcomes: ready with a title to trim, ready without one,
  // a title that must be ignored because the status is still "processing", a missing transcript
  // and a server failure.
  service.on("GET", "/v1/uploads/v1-grab/transcript", transcript_reply("ready", "  Quarterly review \n"));
  service.on("GET", "/v1/uploads/v2-grab/transcript", transcript_reply("ready", std::nullopt));
  service.on("GET", "/v1/uploads/v3-grab/transcript", transcript_reply("processing", "Not yet"));
  service.on("GET", "/v1/uploads/v4-grab/transcript", Reply::text(404, "none"));
  service.on("GET", "/v1/uploads/v5-grab/transcript", Reply::text(500, "transcriber down"));
  // v6 and v7 are ready on purpose: if more than five were asked about, their titles would be
  // stored and the checks below would fail.
  service.on("GET", "/v1/uploads/v6-grab/transcript", transcript_reply("ready", "Sixth"));
  service.on("GET", "/v1/uploads/v7-grab/transcript", transcript_reply("ready", "Seventh"));
  // Taken after the library is set up, so that only broadcasts caused by the refresh are counted.
  std::size_t broadcasts_before = broadcasts().size();

  app::refresh_title_suggestions(app);

  EXPECT_EQ(transcripts_asked(), (std::vector<std::string>{"v1", "v2", "v3", "v4", "v5"}));
  EXPECT_EQ(suggestion_of("v1"), "Quarterly review");
  for (const char* id : {"v2", "v3", "v4", "v5", "v6", "v7", "v90", "i91", "v92"})
    EXPECT_EQ(suggestion_of(id), std::nullopt) << id;
  EXPECT_EQ(suggestion_of("v93"), "Already");
  auto not_read = logs.find(log::Level::warn, "transcript not read");
  ASSERT_EQ(not_read.size(), 1u) << "a 404 is silent";
  EXPECT_EQ(not_read[0].field("id"), "v5");
  EXPECT_EQ(not_read[0].field("error"), "service returned 500: transcriber down");
  auto found = logs.find(log::Level::info, "title suggestions");
  ASSERT_EQ(found.size(), 1u);
  // Counts the titles stored, not the captures asked about: five requests, one usable title.
  EXPECT_EQ(found[0].field("found"), "1");

  // Stored in captures.json and shown to the front end.
  auto stored = app::library::load_items(state().captures_path);
  bool on_disk = false;
  for (const auto& item : stored.items)
    if (item.id == "v1") on_disk = item.title_suggestion == std::optional<std::string>("Quarterly review");
  EXPECT_TRUE(on_disk);
  auto sent = broadcasts();
  // The count is a difference, and only the last broadcast is looked at for the title, as that is
  // what the front end ends up showing.
  ASSERT_EQ(sent.size() - broadcasts_before, 2u);
  bool shown = false;
  for (const auto& item : sent.back()["items"])
    if (item["id"] == "v1") shown = item["title_suggestion"] == "Quarterly review";
  EXPECT_TRUE(shown);

  // The next beat: v1 has its suggestion, so v6 moves up; the unready ones are asked again.
  service.clear_requests();
  app::refresh_title_suggestions(app);
  // Four of the five places go to v2 to v5, the 404 and the 500 included, since no failure is
  // remembered. That leaves one for v6, and v7 still waits.
  EXPECT_EQ(transcripts_asked(), (std::vector<std::string>{"v2", "v3", "v4", "v5", "v6"}));
  EXPECT_EQ(suggestion_of("v6"), "Sixth");
}

TEST_F(HeartbeatTest, NoTranscriptIsAskedWithoutTheAccountsToken) {
  credentials(Credentials::client_key);
  set_library({default_video(1)});
  service.on("GET", "/v1/uploads/.*/transcript", transcript_reply("ready", "Demo"));
  // Called directly and not through a beat, so the check for the account's token has to hold in
  // this function itself.
  app::refresh_title_suggestions(app);
  EXPECT_EQ(service.count("GET", "/v1/uploads/.*/transcript"), 0u);
  EXPECT_EQ(suggestion_of("v1"), std::nullopt);
}

TEST_F(HeartbeatTest, CaptureDeletedWhileItsTranscriptIsReadGetsNothing) {
  LogCapture logs;
  credentials(Credentials::account);
  set_library({default_video(1), default_video(2)});
  // The handler runs while the request is under way, so v1 vanishes after it was chosen and before
  // its title arrives.
  service.on("GET", "/v1/uploads/v1-grab/transcript", [this](const testing::RecordedRequest&) {
    state().items.with(
        [](std::vector<app::CaptureItem>& items) { std::erase_if(items, [](const auto& i) { return i.id == "v1"; }); });
    return transcript_reply("ready", "Gone");
  });
  // Keeps v2 without a title, so the only ready one belongs to the capture that is gone.
  service.on("GET", "/v1/uploads/v2-grab/transcript", transcript_reply("processing", std::nullopt));
  app::refresh_title_suggestions(app);
  auto items = state().items.get();
  // Writing back a copy of the list taken before the requests would bring v1 back and make this
  // two.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].title_suggestion, std::nullopt);
  EXPECT_TRUE(logs.warnings().empty());
  EXPECT_TRUE(logs.find("title suggestions").empty());
  EXPECT_FALSE(std::filesystem::exists(state().captures_path)) << "nothing changed, nothing written";
}

}  // namespace
}  // namespace klavora::synctest
