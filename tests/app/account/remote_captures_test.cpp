// Remote captures: the refresh of the cache, the snapshot's service-only list, and the two link
// actions of the popover's remote rows.
#include "account/remote_captures.h"

#include "account_fixture.h"
#include "klavora/base/json.h"
#include "klavora/base/log.h"
#include "klavora/testing/log_capture.h"
#include "windows/popover.h"

namespace klavora::accounttest {
namespace {

using testing::Reply;

// Puts the records into the object that the list answer consists of. The vector's order is the
// order of the answer, and the tests compare the cache and the snapshot against it.
Reply grabs_reply(const std::vector<Json>& grabs) { return Reply::json(Json{{"grabs", grabs}}.dump()); }

// The ids given to local items in these tests differ from the remote ones, so a share link is what
// can tie a local item to a remote record.
app::CaptureItem local(const std::string& id, std::optional<std::string> share_url) {
  app::CaptureItem item;
  item.id = id;
  item.kind = app::CaptureKind::video;
  item.path = "/nowhere/" + id + ".mp4";
  item.file_name = id + ".mp4";
  item.created_at_ms = 1'772'874'302'000;
  item.share_url = std::move(share_url);
  return item;
}

upload::RemoteGrab cached(const std::string& id, const std::string& share_url = "") {
  upload::RemoteGrab g;
  g.id = id;
  g.kind = "video";
  g.share_url = share_url.empty() ? "https://klavora.test/b/" + id : share_url;
  return g;
}

// Keeps the order of the list, so one comparison checks both membership and order. This overload
// reads the JSON of a snapshot or broadcast, the other one reads the cache.
std::vector<std::string> ids(const Json& remote) {
  std::vector<std::string> out;
  for (const auto& g : remote) out.push_back(g["id"].get<std::string>());
  return out;
}

std::vector<std::string> ids(const std::vector<upload::RemoteGrab>& remote) {
  std::vector<std::string> out;
  for (const auto& g : remote) out.push_back(g.id);
  return out;
}

class RemoteTest : public AccountApp {
 protected:
  // refresh_remote works in the background, so a check that nothing changed means something only
  // once the running count is back to zero. ASSERT_TRUE leaves just this helper: after a timeout
  // the calling test goes on with the failure recorded.
  void wait_refreshes() {
    ASSERT_TRUE(eventually([&] { return app::remote_refreshes_running(state()) == 0; }));
  }
};

TEST(RemoteOnly, DropsOnlyCapturesALocalShareLinkEndsWith) {
  struct Case {
    const char* name;
    std::optional<std::string> local_link;
    std::string remote_id;
    bool listed;
  };
  // The text compared is the end of the local link from "/b/" on, not the bare id. The link
  // ".../b/abc" ends with "bc" too, yet "bc" stays listed because "/b/bc" is not its ending. A
  // final slash or a query moves the id away from the end, so those records stay as well.
  const std::vector<Case> cases = {
      {"linked", "https://klavora.test/b/abc", "abc", false},
      {"suffix of the id only", "https://klavora.test/b/abc", "bc", true},
      {"final slash kept", "https://klavora.test/b/abc/", "abc", true},
      {"query kept", "https://klavora.test/b/abc?x=1", "abc", true},
      {"letter case counts", "https://klavora.test/b/ABC", "abc", true},
      {"other path segment", "https://klavora.test/c/abc", "abc", true},
      {"no share link", std::nullopt, "abc", true},
  };
  for (const auto& c : cases) {
    // The tested record stands between two that have no local counterpart, which shows that
    // neighbours and order survive. The local item without a link must not drop anything.
    auto kept = app::remote_only({cached("first"), cached(c.remote_id), cached("last")},
                                 {local("one", std::nullopt), local("two", c.local_link)});
    std::vector<std::string> expected = {"first"};
    if (c.listed) expected.push_back(c.remote_id);
    expected.push_back("last");
    EXPECT_EQ(ids(kept), expected) << c.name;
  }
}

TEST_F(RemoteTest, RefreshFillsTheCacheAndTheSnapshotListsTheServiceOnlyOnes) {
  credentials(Credentials::account);
  // v1 covers "abc". The link of v2 ends in a slash, so "x7" is still listed as service-only, and
  // "bc" checks the partial id again. Of the four records in the answer, three are expected in the
  // snapshot.
  state().items.set({local("v1", "https://klavora.test/b/abc"), local("v2", "https://klavora.test/b/x7/")});
  const std::vector<Json> answer = {grab("abc", "https://klavora.test/b/abc"), grab("bc", "https://klavora.test/b/bc"),
                                    grab("x7", "https://klavora.test/b/x7"), grab("zz", "https://klavora.test/b/zz")};
  service.on("GET", "/v1/grabs", grabs_reply(answer));

  app::refresh_remote(app);
  // The broadcast shows that the answer has arrived. The second wait lets the refresh end before
  // the cache and the request log are read.
  ASSERT_TRUE(eventually([&] { return !broadcasts().empty(); }));
  wait_refreshes();

  auto requests = service.requests("GET", "/v1/grabs");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query_param("limit"), "25");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer account-token");
  // The cache holds all four records, "abc" included: local captures are taken out when the
  // snapshot is built, not when the cache is filled.
  EXPECT_EQ(ids(state().remote.get()), (std::vector<std::string>{"abc", "bc", "x7", "zz"}));

  Json remote = broadcasts().back()["remote"];
  EXPECT_EQ(ids(remote), (std::vector<std::string>{"bc", "x7", "zz"}));
  EXPECT_EQ(remote[0].dump(), answer[1].dump());  // the service's record, its keys in its order
  EXPECT_EQ(snapshot()["remote"], remote);
}

TEST_F(RemoteTest, EachRefreshReplacesTheWholeCacheAndAnUnchangedListIsNotBroadcast) {
  credentials(Credentials::account);
  // The blocking form returns with the refresh finished, so this test needs no waits. The last
  // argument of each route matches the number of refreshes it has to serve: one for "a" and "b",
  // two for "c".
  service.on("GET", "/v1/grabs", grabs_reply({grab("a", "https://k.test/b/a"), grab("b", "https://k.test/b/b")}), 1);
  app::refresh_remote_blocking(app);
  service.on("GET", "/v1/grabs", grabs_reply({grab("c", "https://k.test/b/c")}), 2);
  app::refresh_remote_blocking(app);
  // "a" and "b" are gone, so an answer replaces the list instead of being merged into it. Both
  // refreshes changed the list, which makes two broadcasts.
  EXPECT_EQ(ids(state().remote.get()), std::vector<std::string>{"c"});
  EXPECT_EQ(broadcasts().size(), 2u);

  // Asked again (the popover opened), the service answers the same list: nothing to tell the views.
  app::refresh_remote_blocking(app);
  // Three requests prove that the service was asked again. The missing third broadcast therefore
  // comes from comparing the lists, not from a skipped refresh.
  EXPECT_EQ(service.count("GET", "/v1/grabs"), 3u);
  EXPECT_EQ(broadcasts().size(), 2u);

  // One field of one capture changed is a new list.
  Json renamed = grab("c", "https://k.test/b/c");
  // Id and link stay the same, so a comparison by id or link alone would miss this change.
  renamed["title"] = "Renamed";
  service.on("GET", "/v1/grabs", grabs_reply({renamed}));
  app::refresh_remote_blocking(app);
  EXPECT_EQ(broadcasts().size(), 3u);
  EXPECT_EQ(state().remote.get().at(0).title, "Renamed");
}

TEST_F(RemoteTest, FailedRefreshKeepsTheEarlierCache) {
  struct Case {
    const char* name;
    Reply reply;
  };
  // The second answer is valid JSON with one incomplete record. It must fail as a whole: if the
  // record were just skipped, an empty list would replace "kept".
  const std::vector<Case> cases = {
      {"status", Reply::text(502, "bad gateway")},
      {"record without shareUrl", Reply::json(R"({"grabs":[{"id":"q","kind":"video"}]})")},
      {"not json", Reply::json("<html>")},
  };
  credentials(Credentials::account);
  // Set directly, without a refresh, so no broadcast precedes the cases and the list of broadcasts
  // can be expected empty throughout.
  state().remote.set({cached("kept")});
  for (const auto& c : cases) {
    service.clear_routes();
    service.on("GET", "/v1/grabs", c.reply);
    // Counted after the routes were cleared, so waiting for one more request holds whatever the
    // earlier cases left in the log.
    std::size_t before = service.count("GET", "/v1/grabs");
    app::refresh_remote(app);
    // Without this wait a refresh that asked nothing would pass too, because it also leaves the
    // cache and the broadcasts untouched.
    ASSERT_TRUE(service.wait_for(before + 1, "GET", "/v1/grabs")) << c.name;
    wait_refreshes();
    EXPECT_EQ(ids(state().remote.get()), std::vector<std::string>{"kept"}) << c.name;
    EXPECT_TRUE(broadcasts().empty()) << c.name;
  }
}

// A service that answers more than it was asked for: the list keeps the 25 asked for, and an answer
// too large to be a list of 25 (thousands of captures, megabytes) is refused like a broken answer.
TEST_F(RemoteTest, AListLongerThanAskedKeepsWhatWasAskedForAndAHugeAnswerIsRefused) {
  // Created before the first refresh so that the warning checked at the end is captured.
  testing::LogCapture logs;
  credentials(Credentials::account);
  // Ids count up from g0 in the order of the answer, so the kept part can be recognised as its
  // beginning: of 40 records, g0 to g24 remain.
  const auto many = [](std::size_t n) {
    std::vector<Json> grabs;
    for (std::size_t i = 0; i < n; ++i) {
      const std::string id = "g" + std::to_string(i);
      grabs.push_back(grab(id, "https://klavora.test/b/" + id));
    }
    return grabs;
  };
  std::vector<std::string> first_25;
  for (int i = 0; i < 25; ++i) first_25.push_back("g" + std::to_string(i));

  service.on("GET", "/v1/grabs", grabs_reply(many(40)), 1);
  app::refresh_remote_blocking(app);
  EXPECT_EQ(ids(state().remote.get()), first_25);
  ASSERT_EQ(broadcasts().size(), 1u);
  EXPECT_EQ(ids(broadcasts().back()["remote"]), first_25);

  // About 4 MB: refused whole; the earlier list stays and nothing is broadcast.
  Reply huge = grabs_reply(many(15'500));
  // Guards the premise of this half: the body has to be far above the limit of 1048576 bytes named
  // in the warning. If the records built by grab became much smaller, the test would stop here
  // instead of checking a smaller answer.
  ASSERT_GT(huge.body.size(), 3'000'000u);
  service.on("GET", "/v1/grabs", huge);
  app::refresh_remote_blocking(app);
  EXPECT_EQ(ids(state().remote.get()), first_25);
  EXPECT_EQ(broadcasts().size(), 1u);
  // The huge list also begins with g0 to g24, so trimming it would give the same ids and, being
  // unchanged, no broadcast. The warning is what tells a refusal from a trim. Exactly one is
  // expected, so the 40 records logged none of this kind.
  auto warned = logs.find(log::Level::warn, "history from the service");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].field("error").value_or("").find("longer than 1048576 bytes"), std::string::npos)
      << warned[0].field("error").value_or("");
}

TEST_F(RemoteTest, WithoutTheAccountsTokenNothingIsAskedAndNothingShown) {
  // A working answer is in place on purpose: a request sent by mistake would succeed and replace
  // "old" with "new", which the checks below would notice.
  service.on("GET", "/v1/grabs", grabs_reply({grab("new", "https://k.test/b/new")}));
  for (auto kind : {Credentials::client_key, Credentials::none, Credentials::expired_account_unreachable}) {
    // Every round starts without account tokens or a client token and with the old list, so the
    // credentials of one kind do not leak into the next.
    state().tokens.set(std::nullopt);
    state().settings.with([](app::Settings& s) { s.client_token.clear(); });
    state().remote.set({cached("old")});
    credentials(kind);
    app::refresh_remote(app);
    wait_refreshes();
    // The count runs over all rounds, so it stays at zero only if none of the three kinds sent
    // anything, the expired account included.
    EXPECT_EQ(service_requests(), 0u) << int(kind);
    EXPECT_EQ(ids(state().remote.get()), std::vector<std::string>{"old"}) << int(kind);
    EXPECT_TRUE(broadcasts().empty()) << int(kind);
  }
  // Signed out, the cache is not shown even though it still holds captures.
  state().tokens.set(std::nullopt);
  EXPECT_EQ(snapshot()["remote"], Json::array());
}

TEST_F(RemoteTest, OpeningThePopoverRefreshesTheList) {
  credentials(Credentials::account);
  service.on("GET", "/v1/grabs", grabs_reply({grab("p", "https://k.test/b/p")}));
  // The window starts hidden, so the first toggle opens the popover and the second one hides it.
  shell::WindowOptions tray;
  tray.label = "tray";
  tray.visible = false;
  ASSERT_TRUE(shell.create_window(tray));
  app::toggle_popover(app);
  EXPECT_TRUE(service.wait_for(1, "GET", "/v1/grabs"));
  EXPECT_TRUE(eventually([&] { return ids(state().remote.get()) == std::vector<std::string>{"p"}; }));
  app::toggle_popover(app);  // hiding asks nothing
  wait_refreshes();
  EXPECT_EQ(service.count("GET", "/v1/grabs"), 1u);
}

class RemoteLinkTest : public RemoteTest {
 protected:
  RemoteLinkTest() {
    // "web" occurs twice with different addresses to show which one a lookup takes. The other
    // entries are a plain http link, two schemes that are not web addresses, and an https link
    // with a space in it.
    state().remote.set({cached("web", "https://klavora.test/b/web"), cached("plain", "http://klavora.test/b/plain"),
                        cached("file", "file:///etc/passwd"), cached("script", "javascript:alert(1)"),
                        cached("spaced", "https://klavora.test/b/x y"), cached("web", "https://other.test/b/web")});
    shell::WindowOptions tray;
    tray.label = "tray";
    // Visibility is left at its default, and the tests rely on a popover that starts out shown.
    // EXPECT_TRUE is used because the ASSERT macros return from the function, which a constructor
    // does not allow.
    EXPECT_TRUE(shell.create_window(tray));
    // Reading the events also takes them away, so those of the setup are not counted by the tests.
    events();
  }
  // A window that does not exist counts as hidden.
  bool popover_visible() { return shell.window_visible("tray").value_or(false); }
};

TEST_F(RemoteLinkTest, WebLinksAreCopiedAndOpened) {
  struct Case {
    std::string id;
    std::string link;
  };
  for (const Case& c : {Case{"web", "https://klavora.test/b/web"}, Case{"plain", "http://klavora.test/b/plain"}}) {
    auto copied = call("copy_remote_link", {{"id", c.id}});
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_TRUE(copied->is_null());
    EXPECT_EQ(shell.clipboard_text.back(), c.link);
    // Copying leaves the popover on screen, while opening the link, checked below, hides it.
    EXPECT_TRUE(popover_visible());
    auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "app_link_copied");
    EXPECT_EQ(sent[0].properties, (Json{{"kind", "remote"}}));

    auto opened = call("open_remote_link", {{"id", c.id}});
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_TRUE(opened->is_null());
    EXPECT_EQ(shell.opened_urls.back(), c.link);
    EXPECT_FALSE(popover_visible());
    sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "app_share_page_opened");
    EXPECT_EQ(sent[0].properties, (Json{{"kind", "remote"}}));
    // The open above hid the popover, and the copy check of the next round needs it shown again.
    ASSERT_TRUE(shell.show_window("tray"));
  }
}

TEST_F(RemoteLinkTest, UnknownIdsAndOtherAddressesDoNothing) {
  struct Case {
    std::string id;
    std::string error;
  };
  // "WEB" and "web " show that ids must match exactly. The last three ids are in the cache, so
  // they get past the lookup and are refused for their address, with a different text.
  const std::vector<Case> cases = {
      {"gone", "unknown capture"},
      {"WEB", "unknown capture"},
      {"web ", "unknown capture"},
      {"file", "the share link is not a web address"},
      {"script", "the share link is not a web address"},
      {"spaced", "the share link is not a web address"},
  };
  for (const auto& c : cases) {
    for (const char* command : {"copy_remote_link", "open_remote_link"}) {
      auto answer = call(command, {{"id", c.id}});
      ASSERT_FALSE(answer) << command << " " << c.id;
      EXPECT_EQ(answer.error(), c.error) << command << " " << c.id;
    }
  }
  // Checked once after all twelve calls: none of them may have left a trace, neither on the
  // clipboard nor in the opener, the popover or the events.
  EXPECT_TRUE(shell.clipboard_text.empty());
  EXPECT_TRUE(shell.opened_urls.empty());
  EXPECT_TRUE(popover_visible());
  EXPECT_TRUE(events().empty());
}

TEST_F(RemoteLinkTest, FailedOpenAnswersTheOpenersText) {
  shell.open_error = "no browser installed";
  auto answer = call("open_remote_link", {{"id", "web"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "no browser installed");
  EXPECT_FALSE(popover_visible());  // already hidden
  auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  // The event is reported although the open failed, so it counts attempts rather than pages that
  // were really shown.
  EXPECT_EQ(sent[0].name, "app_share_page_opened");
}

TEST_F(RemoteLinkTest, LinkComesFromTheLatestCache) {
  EXPECT_EQ(app::remote_url(app, "web"), "https://klavora.test/b/web");  // the first with the id
  state().remote.set({cached("other")});                                 // a refresh replaced the list
  // The action looks the id up in the cache at the time of the call. A row drawn from an earlier
  // list therefore answers with an error instead of copying a link that is no longer listed.
  auto answer = call("copy_remote_link", {{"id", "web"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "unknown capture");
  EXPECT_TRUE(shell.clipboard_text.empty());
  EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace klavora::accounttest
