// The state snapshot's derived parts: upload progress and the queue's sync line, the account view and
// the remote list.
#include <gtest/gtest.h>

#include "core/app.h"
#include "wiring/dispatch.h"
#include "core/ops.h"
#include "wiring/snapshot.h"
#include "core/state.h"
#include "core/state_notifier.h"
#include "klavora/base/json.h"
#include "klavora/shell/fake_shell.h"
#include "klavora/testing/app_harness.h"
#include "klavora/testing/log_capture.h"

using namespace klavora;
using json::Json;

namespace {

klavora::testing::AppHarness::Options own_app() {
  klavora::testing::AppHarness::Options o;
  o.free_app = true;
  return o;
}

// The harness is declared first because members are initialized in order of declaration: the
// shell, the application and the state below are all taken from it.
struct SnapshotFixture : ::testing::Test {
  klavora::testing::AppHarness harness{own_app()};
  shell::FakeShell& shell = harness.shell();
  app::App& application = harness.app();
  app::AppState* state = &harness.state();
  void SetUp() override {
    // Gives the snapshot one brand to show, and the next line chooses that brand for recording.
    state->brands.set({app::Brand{"personal", "Personal", "#EC008C", true}});
    state->record_brand_id.set("personal");
  }
  // Builds a new snapshot on each call, so it shows the state as it is at that moment and can be
  // called again after every change.
  Json view() { return app::snapshot(application, *state).value(); }
  // The mutex is held for the edit alone and is free again before the next snapshot reads the same
  // queue.
  void queue(const std::function<void(app::queue::Queue&)>& f) {
    std::lock_guard l(state->queue->mutex);
    f(state->queue->queue);
  }
};

// A retry time of 0 means the entry is due at once, so it counts as waiting work.
app::queue::Entry entry(const char* id, std::uint64_t retry_at_ms = 0) {
  app::queue::Entry e;
  e.id = id;
  e.retry_at_ms = retry_at_ms;
  return e;
}

}  // namespace

// The sync line is present only while something can be sent now. One due entry gives 0 of 1; a
// paused queue or an entry waiting for its retry gives null.
TEST_F(SnapshotFixture, SyncShowsOnlyABusyQueue) {
  EXPECT_TRUE(view()["sync"].is_null());  // empty
  queue([](auto& q) { q.enqueue(entry("a")); });
  EXPECT_EQ(view()["sync"].dump(), R"({"done":0,"total":1})");
  queue([](auto& q) { q.paused = true; });
  EXPECT_TRUE(view()["sync"].is_null());  // paused, even with waiting entries
  queue([](auto& q) {
    q.paused = false;
    q.entries.clear();
    q.enqueue(entry("later", app::now_ms() + 60'000));
  });
  EXPECT_TRUE(view()["sync"].is_null());  // only a retry in the future, nothing in flight
  // The entry in flight makes the queue busy, although the one still waiting is not due for a
  // minute. With 5 done and a total of 3 the total is raised to 5, so progress never reads more
  // than complete.
  queue([](auto& q) {
    q.in_flight = entry("b");
    q.done = 5;
    q.total = 3;
  });
  EXPECT_EQ(view()["sync"].dump(), R"({"done":5,"total":5})");  // done above total shows done
}

// Two views of one map: "uploads" holds only captures with bytes under way, "upload_status" the
// stage of each capture in the library.
TEST_F(SnapshotFixture, UploadsListOnlyCapturesBeingSent) {
  EXPECT_EQ(view()["uploads"], Json::array());
  EXPECT_EQ(view()["upload_status"], Json::object());
  std::vector<app::CaptureItem> shown;
  for (const char* id : {"a", "b", "c"}) {
    app::CaptureItem item;
    item.id = id;
    item.path = std::string("/tmp/") + id + ".mp4";
    shown.push_back(item);
  }
  state->items.set(shown);
  // "gone" is not in the library (deleted, or beyond the 50 shown): its stage is not sent.
  state->upload_status.set({{"a", app::UploadUploading{10, 100}},
                            {"b", app::UploadQueued{}},
                            {"c", app::UploadFailed{"service returned 500: down · try later", 99}},
                            {"gone", app::UploadUploading{5, 100}}});
  auto v = view();
  EXPECT_EQ(v["uploads"].dump(), R"([{"id":"a","sent":10,"total":100}])");
  // Four stages are stored and three are shown, as the fourth belongs to no listed capture.
  EXPECT_EQ(v["upload_status"].size(), 3u);
  // A queued upload without a set retry time shows null, while the failed one below carries its 99
  // through.
  EXPECT_EQ(v["upload_status"]["b"].dump(), R"({"stage":"queued","retry_at":null})");
  EXPECT_EQ(v["upload_status"]["c"].dump(),
            R"({"stage":"failed","reason":"service returned 500: down · try later","retry_at":99})");
}

TEST_F(SnapshotFixture, AccountAndRemoteFollowTheSignedInSession) {
  upload::RemoteGrab linked, other;
  linked.id = "g1";
  other.id = "g2";
  state->remote.set({linked, other});
  app::CaptureItem item;
  item.id = "v1";
  // The last part of the link is the id of the first remote entry. That is how the snapshot knows
  // the entry is already shown as a local capture and leaves it out of the remote list.
  item.share_url = "https://klavora.example/b/g1";
  state->items.set({item});
  auto signed_out = view();
  EXPECT_TRUE(signed_out["account"].is_null());
  EXPECT_EQ(signed_out["remote"], Json::array());  // the stored list is not shown while signed out

  app::Tokens tokens;
  tokens.access_token = "secret";
  // No email is set, so the account view shows this id in its place, with a null name and the plan
  // "free".
  tokens.sub = "user-7";
  state->tokens.set(tokens);
  auto signed_in = view();
  EXPECT_EQ(signed_in["account"].dump(), R"({"email":"user-7","name":null,"plan":"free"})");
  ASSERT_EQ(signed_in["remote"].size(), 1u);
  EXPECT_EQ(signed_in["remote"][0]["id"], "g2");
  // Searches the whole serialized snapshot, so the access token cannot slip out through some other
  // field either.
  EXPECT_EQ(signed_in.dump().find("secret"), std::string::npos);
}

// A capture whose path is not UTF-8 is shown with the bad bytes replaced: `get_state` and the
// broadcast keep working, and no capture goes missing from the list.
TEST_F(SnapshotFixture, ACaptureWhosePathIsNotUtf8IsShownWithItsBadBytesReplaced) {
  klavora::testing::LogCapture logs;
  app::CaptureItem good;
  good.id = "v1";
  good.path = "/tmp/good.mp4";
  good.file_name = "good.mp4";
  app::CaptureItem bad = good;
  bad.id = "v2";
  bad.path = std::string("/tmp/bad-\xff\xfe.mp4");
  state->items.set({good, bad});

  auto answered = std::make_shared<std::optional<Result<Json>>>();
  app::dispatch_command(application, {"tray", "app://localhost", "get_state", Json::object()},
                        [answered](Result<Json> r) { *answered = std::move(r); });
  // Nothing waits here: the answer must be in place when the dispatcher returns. The outer pointer
  // is shared with the callback, the optional tells whether it ran, and the result inside tells
  // whether it succeeded.
  ASSERT_TRUE(answered->has_value()) << "get_state answers at once";
  ASSERT_TRUE(**answered) << (**answered).error();
  const Json& items = (***answered)["items"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["path"], "/tmp/good.mp4");
  EXPECT_EQ(items[1]["id"], "v2");
  // Each bad byte becomes its own U+FFFD, written EF BF BD in UTF-8, so two bad bytes give two
  // replacement characters and the rest of the path is unchanged.
  EXPECT_EQ(items[1]["path"], "/tmp/bad-\xef\xbf\xbd\xef\xbf\xbd.mp4");

  // Emptied first, so the last event can only come from the broadcast made next.
  shell.emitted.clear();
  app::state_changed(application);
  ASSERT_FALSE(shell.emitted.empty());
  EXPECT_EQ(shell.emitted.back().payload["items"].size(), 2u);
  EXPECT_TRUE(logs.find("state broadcast failed").empty());
}
