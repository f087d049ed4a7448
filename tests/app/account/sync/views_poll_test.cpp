// The views poll: who watched a shared capture is announced once, in the notices' own words, five at
// most per poll; watched.json remembers what was handled; nothing is asked without the account's
// token or with the notices turned off; a broken answer loses nothing.
#include "account/views_poll.h"

#include <filesystem>
#include <thread>

#include "account/watched_state.h"
#include "klavora/base/json.h"
#include "klavora/testing/log_capture.h"
#include "sync_fixture.h"

namespace klavora::synctest {
namespace {

using testing::LogCapture;
using testing::Reply;

using ViewsPollTest = SyncApp;

// Expected entries of "notified", in the order given: a session of g1 started at 1000 becomes
// "g1:1000".
std::vector<std::string> keys_of(const std::vector<Session>& sessions) {
  std::vector<std::string> out;
  for (const auto& s : sessions) out.push_back(s.key());
  return out;
}

Json since_sent(const testing::RecordedRequest& request) { return Json::parse(request.body)["since"]; }

TEST(ViewNoticeText, WhoWatchedWhatAndHowFar) {
  struct Case {
    std::optional<std::string> viewer, place, quib;
    Notice expected;
  };
  // The viewer's name wins over the place, and the place over "Someone". Values are trimmed first
  // and blank ones count as missing, so "   " with "Lisbon" gives Lisbon. A quib name is added to
  // the body after a dot.
  const std::vector<Case> cases = {
      {"Ana", std::nullopt, std::nullopt, {"Ana watched Roadmap walkthrough", "40% so far"}},
      {"Ana", std::nullopt, "Studio", {"Ana watched Roadmap walkthrough", "40% so far \u00b7 Studio"}},
      {"  Ana \t", "Lisbon", "  Studio  ", {"Ana watched Roadmap walkthrough", "40% so far \u00b7 Studio"}},
      {"   ", "Lisbon", "  ", {"Lisbon watched Roadmap walkthrough", "40% so far"}},
      {std::nullopt, " Lisbon ", std::nullopt, {"Lisbon watched Roadmap walkthrough", "40% so far"}},
      {std::nullopt, std::nullopt, std::nullopt, {"Someone watched Roadmap walkthrough", "40% so far"}},
      {"", "", "", {"Someone watched Roadmap walkthrough", "40% so far"}},
  };
  for (const auto& c : cases) {
    upload::WatchSession s;
    s.grab_id = "g1";
    s.title = "Roadmap walkthrough";
    s.viewer_name = c.viewer;
    s.place = c.place;
    s.quib_name = c.quib;
    s.watched_pct = 40;
    auto notice = app::view_notice(s);
    // Copied into the fixture's Notice, which has the comparison the check needs.
    EXPECT_EQ((Notice{notice.title, notice.body}), c.expected)
        << c.viewer.value_or("-") << "/" << c.place.value_or("-");
  }
}

TEST_F(ViewsPollTest, FirstPollOnAComputerRemembersButAnnouncesNothing) {
  LogCapture logs;
  credentials(Credentials::account);
  std::vector<Session> sessions;
  std::vector<std::string> remembered;
  // 12 sessions, 8 of them at 10 percent or more; updates out of order.
  const std::uint32_t pcts[] = {10, 9, 55, 0, 100, 12, 3, 40, 80, 5, 11, 70};
  // g0 sits exactly on the limit with 10 percent and counts, g1 with 9 does not. g2 and g11 share
  // 4000 to test the tie. The largest update, 9500, belongs to g9 at 5 percent, so the clock must
  // also take in sessions that are not remembered.
  const std::uint64_t updated[] = {5000, 9000, 4000, 7000, 3000, 8000, 6500, 2000, 1000, 9500, 6000, 4000};
  for (int i = 0; i < 12; ++i) sessions.push_back({"g" + std::to_string(i), 100u + i, pcts[i], updated[i]});
  service.on("POST", "/v1/me/activity", activity_reply(sessions));

  poll();

  EXPECT_TRUE(notices().empty());
  auto requests = service.requests("POST", "/v1/me/activity");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer account-token");
  EXPECT_EQ(Json::parse(requests[0].body), (Json{{"since", 0}}));
  // The 8 keys in update order (equal updates keep the answer's order), the largest update of all 12.
  Json expected{{"since_ms", 9500},
                {"notified", {"g8:108", "g7:107", "g4:104", "g2:102", "g11:111", "g0:100", "g10:110", "g5:105"}}};
  EXPECT_EQ(watched_json(), expected);
  // Compares the raw text as well, which fixes the two-space indentation that parsing would hide.
  EXPECT_EQ(*watched_text(), expected.dump(2));
  auto first_run = logs.find(log::Level::info, "watched poll: first run, nothing announced");
  ASSERT_EQ(first_run.size(), 1u);
  // The log counts the whole answer, not the 8 sessions that were remembered.
  EXPECT_EQ(first_run[0].field("sessions"), "12");
  EXPECT_TRUE(events().empty());

  // The next poll asks from there and announces what is new since.
  service.on("POST", "/v1/me/activity", activity_reply({{"g0", 100, 90, 9600}, {"g1", 101, 30, 9700}}));
  // g0:100 was remembered by the first poll and stays silent at 90 percent. g1:101 had only 9
  // percent then, so it was not remembered and is new now at 30.
  poll();
  EXPECT_EQ(since_sent(service.requests("POST", "/v1/me/activity").at(1)), 9500);
  EXPECT_EQ(notices(), (std::vector<Notice>{{"Ana watched Roadmap walkthrough", "30% so far"}}));
  EXPECT_EQ(watched_json()["since_ms"], 9700);
}

TEST_F(ViewsPollTest, FiveNoticesInUpdateOrderThenTheRestSummedUp) {
  credentials(Credentials::account);
  write_watched("{}");  // not a first run

  struct Case {
    std::string prefix;
    int count;
    std::string summary;
  };
  // Seven leave two over and six leave one, which needs the singular wording. Five just fit, so
  // there is nothing to sum up.
  const std::vector<Case> cases = {
      {"a", 7, "2 more recordings were watched"}, {"b", 6, "1 more recording was watched"}, {"c", 5, ""}, {"d", 1, ""}};
  std::uint64_t clock = 10'000;
  for (const auto& c : cases) {
    std::vector<Session> sessions;
    for (int i = 0; i < c.count; ++i) {
      // Updates fall as i grows: in the first round a0 has 10,100 and a6 has 10,040. The answer is
      // thus in the reverse of the order in which it must be announced.
      Session s{c.prefix + std::to_string(i), 1, 20u + static_cast<std::uint32_t>(i), clock + 100 - 10 * i};
      s.viewer = "Viewer " + s.grab;
      sessions.push_back(s);
    }
    // Puts the next round's updates above the clock stored by this one: 11,040 and up after
    // 10,100.
    clock += 1000;
    service.on("POST", "/v1/me/activity", activity_reply(sessions));
    poll();

    // Built by hand in the order the poll must use. For seven sessions the loop runs from a6 (26%)
    // down to a2 (22%), and a1 and a0 go into the summary.
    std::vector<Notice> expected;
    // Ascending `updatedAt`: the answer's last session first.
    for (int i = c.count - 1; i >= 0 && expected.size() < 5; --i)
      expected.push_back({"Viewer " + c.prefix + std::to_string(i) + " watched Roadmap walkthrough",
                          std::to_string(20 + i) + "% so far"});
    if (!c.summary.empty()) expected.push_back({"More views", c.summary});
    EXPECT_EQ(new_notices(), expected) << c.count;
    auto sent = events();
    ASSERT_EQ(sent.size(), 1u) << c.count;
    EXPECT_EQ(sent[0].name, "app_views_notified");
    EXPECT_EQ(sent[0].properties, (Json{{"count", c.count}})) << "every new session counts, not only those shown";

    // Nothing is announced twice: the same answer again gives no notice and no event.
    poll();
    // new_notices() has already moved past this round's notices, so anything left here came from
    // the second poll.
    EXPECT_TRUE(new_notices().empty()) << c.count;
    EXPECT_TRUE(events().empty()) << c.count;
  }
  // The last notice stays up for its own time and carries no capture.
  auto hud = state().hud_message.get();
  ASSERT_TRUE(hud);
  EXPECT_FALSE(hud->item_id);
  EXPECT_FALSE(hud->progress);
}

TEST_F(ViewsPollTest, ViewerIsAnnouncedOnceOnReachingTenPercent) {
  credentials(Credentials::account);
  // A file with a clock but no list of keys: not a first run, and no viewer is known yet.
  write_watched(R"({"since_ms": 500})");
  Session slow{"g1", 1000, 9, 600};
  Session steady{"g2", 2000, 15, 610};
  Session other{"g3", 3000, 10, 620};
  // Without a name the notice falls back to the place, and exactly 10 percent is enough to be
  // announced.
  other.viewer = std::nullopt;
  other.place = "Lisbon";

  service.on("POST", "/v1/me/activity", activity_reply({slow, steady, other}));
  poll();
  EXPECT_EQ(new_notices(), (std::vector<Notice>{{"Ana watched Roadmap walkthrough", "15% so far"},
                                                {"Lisbon watched Roadmap walkthrough", "10% so far"}}));
  EXPECT_EQ(watched_json()["notified"], Json(keys_of({steady, other}))) << "9 percent is not remembered";
  EXPECT_EQ(since_sent(service.requests("POST", "/v1/me/activity").at(0)), 500);

  // Later the first viewer passes 10 percent, the second goes on to 80: only the first is new.
  slow.pct = 12;
  // The answer now lists steady before slow, against the update order (700, then 710), so the
  // keys' order in the file cannot come from these updates alone.
  slow.updated_at = 700;
  steady.pct = 80;
  steady.updated_at = 710;
  service.on("POST", "/v1/me/activity", activity_reply({steady, slow}));
  poll();
  EXPECT_EQ(new_notices(), (std::vector<Notice>{{"Ana watched Roadmap walkthrough", "12% so far"}}));
  // New keys go to the end and known ones keep their place, so steady's later update does not move
  // it. That update still carries the clock to 710.
  EXPECT_EQ(watched_json(), (Json{{"since_ms", 710}, {"notified", keys_of({steady, other, slow})}}));

  // An answer with nothing new (and older updates) keeps the file's clock where it was.
  service.on("POST", "/v1/me/activity", activity_reply({Session{"g4", 1, 50, 100}, slow}));
  // Both sessions of the answer are listed here already, and their updates, 100 and 700, lie below
  // the stored clock.
  write_watched(R"({"since_ms": 710, "notified": ["g4:1", "g2:2000", "g3:3000", "g1:1000"]})");
  poll();
  EXPECT_TRUE(new_notices().empty());
  // Taking the answer's largest update as it is would turn the clock back to 700.
  EXPECT_EQ(watched_json()["since_ms"], 710);
}

TEST_F(ViewsPollTest, SameSessionTwiceInOneAnswerIsAnnouncedOnce) {
  credentials(Credentials::account);
  write_watched("{}");
  Session s{"g1", 1000, 30, 600};
  // The copy keeps the grab and the start time and so has the same key, g1:1000. Only its
  // percentage and update differ.
  Session again = s;
  again.pct = 60;
  again.updated_at = 650;
  service.on("POST", "/v1/me/activity", activity_reply({s, again}));
  poll();
  EXPECT_EQ(notices().size(), 1u);
  EXPECT_EQ(watched_json()["notified"], Json::array({"g1:1000"}));
  // The repeated entry is not announced, yet its later update still counts for the clock.
  EXPECT_EQ(watched_json()["since_ms"], 650);
}

TEST_F(ViewsPollTest, OnlyTheLatestFiveHundredKeysAreRemembered) {
  credentials(Credentials::account);
  app::WatchedSeen seen;
  seen.since_ms = 1;
  // With the 5 new sessions this makes 520 keys, 20 more than are kept, so old0 to old19 have to
  // go and old20 becomes the first.
  for (int i = 0; i < 515; ++i) seen.notified.push_back("old" + std::to_string(i) + ":1");
  write_watched(*app::encode_watched(seen));
  std::vector<Session> fresh;
  // Updates rise from 10 to 14, which makes new4 the last key in the file.
  for (int i = 0; i < 5; ++i) fresh.push_back({"new" + std::to_string(i), 1, 50, 10u + i});
  service.on("POST", "/v1/me/activity", activity_reply(fresh));
  poll();

  Json notified = watched_json()["notified"];
  ASSERT_EQ(notified.size(), 500u);
  EXPECT_EQ(notified.front(), "old20:1") << "the oldest 20 are gone";
  EXPECT_EQ(notified.back(), "new4:1");
  EXPECT_EQ(new_notices().size(), 5u);

  // A forgotten session reported again is announced again.
  service.on("POST", "/v1/me/activity", activity_reply({Session{"old3", 1, 50, 100}, Session{"old20", 1, 50, 100}}));
  poll();
  // old3:1 was among the dropped keys and counts as new, while old20:1 is still remembered: one
  // notice, not two.
  EXPECT_EQ(new_notices().size(), 1u);
}

TEST_F(ViewsPollTest, UnusableWatchedFileMeansAFirstRun) {
  credentials(Credentials::account);
  // One bad part spoils the whole file, and nothing readable is rescued from it. "a:1" beside a
  // number is not kept, nor is either value of a doubled key.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"not json", "{\"since_ms\": 1"},
      {"duplicate key", R"({"since_ms": 1, "since_ms": 2})"},
      {"text after it", R"({"since_ms": 1} x)"},
      {"since as text", R"({"since_ms": "1"})"},
      {"negative since", R"({"since_ms": -1})"},
      {"fractional since", R"({"since_ms": 1.5})"},
      {"null since", R"({"since_ms": null})"},
      {"key not text", R"({"notified": ["a:1", 2]})"},
      {"keys not a list", R"({"notified": "a:1"})"},
      {"a list", R"([1, 2])"},
      {"empty", ""},
  };
  Session s{"g1", 1, 50, 42};
  service.on("POST", "/v1/me/activity", activity_reply({s}));
  for (const auto& [name, text] : files) {
    write_watched(text);
    poll();
    EXPECT_TRUE(new_notices().empty()) << name;
    // The poll also repairs the file: the bad text is replaced by the state a real first run would
    // write.
    EXPECT_EQ(watched_json(), (Json{{"since_ms", 42}, {"notified", {"g1:1"}}})) << name;
    // The clock sent is 0 even where the bad file held a readable number.
    EXPECT_EQ(since_sent(service.requests("POST", "/v1/me/activity").back()), 0) << name;
  }

  // Keys it does not know, and missing keys, are fine: not a first run.
  write_watched(R"({"extra": [1], "since_ms": 7})");
  poll();
  // The same session g1:1 is announced this time, because the file is usable and its missing list
  // is taken as empty.
  EXPECT_EQ(new_notices().size(), 1u);
  EXPECT_EQ(since_sent(service.requests("POST", "/v1/me/activity").back()), 7);
}

TEST_F(ViewsPollTest, BrokenAnswerChangesNothingAndIsLogged) {
  credentials(Credentials::account);
  const std::string before = R"({"since_ms": 77, "notified": ["g9:1"]})";
  struct Case {
    const char* name;
    Reply reply;
    std::string error_has;
  };
  const std::vector<Case> cases = {
      {"status", Reply::text(500, "database down"), "service returned 500: database down"},
      {"not json", Reply::json("{\"sessions\": ["), ""},
      {"no sessions", Reply::json("{}"), "sessions"},
      {"negative percent",
       Reply::json(R"({"sessions":[{"grabId":"g1","title":"t","watchedPct":-1,"startedAt":1,"updatedAt":2}]})"), ""},
  };
  // Each answer is tried with and without a file. A failed first poll must not create one, or the
  // next good answer would no longer be a first run and would announce old views.
  for (bool first_run : {false, true}) {
    for (const auto& c : cases) {
      // A capture per case, so that each one must log exactly one warning of its own.
      LogCapture logs;
      if (first_run) std::filesystem::remove(watched_file());
      else write_watched(before);
      service.on("POST", "/v1/me/activity", c.reply);
      poll();
      auto warned = logs.find(log::Level::warn, "watched poll");
      ASSERT_EQ(warned.size(), 1u) << c.name;
      EXPECT_NE(warned[0].field("error").value_or("").find(c.error_has), std::string::npos)
          << c.name << ": " << warned[0].field("error").value_or("");
      EXPECT_EQ(watched_text(), first_run ? std::nullopt : std::optional<std::string>(before)) << c.name;
      // notices() goes back to the start of the test, so this also covers the cases before.
      EXPECT_TRUE(notices().empty()) << c.name;
    }
  }
  // Once the service answers again, the same clock is sent.
  write_watched(before);
  service.on("POST", "/v1/me/activity", activity_reply({}));
  poll();
  // 77 is the clock written before the failures, so the views missed meanwhile are asked for
  // again.
  EXPECT_EQ(since_sent(service.requests("POST", "/v1/me/activity").back()), 77);
}

TEST_F(ViewsPollTest, NoPollWithoutTheAccountOrWithNoticesOff) {
  struct Case {
    const char* name;
    Credentials credentials;
    bool notify_views;
  };
  const std::vector<Case> cases = {
      {"signed out", Credentials::none, true},
      {"client key only", Credentials::client_key, true},
      {"notices off", Credentials::account, false},
      {"token cannot be renewed", Credentials::expired_account_unreachable, true},
  };
  // A session that would be announced if any of the polls went through.
  service.on("POST", "/v1/me/activity", activity_reply({Session{}}));
  for (const auto& c : cases) {
    LogCapture logs;
    // Removes what the case before left behind; with an old token still in place a signed-out case
    // would poll after all.
    state().tokens.set(std::nullopt);
    state().settings.with([&](app::Settings& s) {
      s.client_token.clear();
      s.notify_views = c.notify_views;
    });
    credentials(c.credentials);
    // Without this file a poll would be a first run and announce nothing anyway, which would make
    // the check on notices worthless.
    write_watched("{}");
    poll();
    EXPECT_EQ(service.count("POST", "/v1/me/activity"), 0u) << c.name;
    EXPECT_EQ(*watched_text(), "{}") << c.name;
    EXPECT_TRUE(notices().empty()) << c.name;
    // Skipping a poll is a normal state and leaves no log line, unlike a broken answer.
    EXPECT_TRUE(logs.find("watched poll").empty()) << c.name;
  }
}

TEST_F(ViewsPollTest, NoticesAreShownEvenWhenTheFileCannotBeWritten) {
  LogCapture logs;
  credentials(Credentials::account);
  write_watched("{}");
  // While the service answers, watched.json turns into a folder that cannot be replaced.
  service.on("POST", "/v1/me/activity", [this](const testing::RecordedRequest&) {
    // By now the poll has read the file, as the request carries its clock, so it is not a first
    // run. The swap hits only the later write.
    std::filesystem::remove(watched_file());
    // The inner folder matters: an empty folder might still be replaced by a rename, one with
    // content cannot.
    std::filesystem::create_directories(watched_file() / "inside");
    return activity_reply({Session{}});
  });
  poll();
  EXPECT_EQ(notices().size(), 1u);
  EXPECT_EQ(logs.find(log::Level::warn, "watched state not saved").size(), 1u);
  // The event goes out as well, so a failed write costs only the memory of what was announced.
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(ViewsPollTest, OverlappingPollsAnnounceAViewerOnce) {
  credentials(Credentials::account);
  write_watched("{}");
  // The delay keeps the first poll open long enough for the second one to run into it.
  service.on("POST", "/v1/me/activity", activity_reply({Session{}}).after(std::chrono::milliseconds(400)));
  std::thread other([this] { poll(); });
  // Waits until the first request has reached the service. Without this the main thread's poll
  // could run first and the two might never overlap.
  ASSERT_TRUE(service.wait_for(1, "POST", "/v1/me/activity"));
  poll();  // the heartbeat's poll while the loop's is still waiting for the service
  other.join();
  // One request in total: the second poll gives up and does not queue behind the first, which
  // would have made it two.
  EXPECT_EQ(service.count("POST", "/v1/me/activity"), 1u);
  EXPECT_EQ(notices().size(), 1u);
}

}  // namespace
}  // namespace klavora::synctest
