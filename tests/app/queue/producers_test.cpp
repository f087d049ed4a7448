// Feeding the queue without the worker running: the backlog, the user's own upload, resuming, the
// stage map and the two commands as the dispatcher routes them.
#include <algorithm>

#include "wiring/dispatch.h"
#include "wiring/snapshot.h"
#include "klavora/base/json.h"
#include "queue/producers.h"
#include "queue_fixture.h"

using namespace klavora;
using namespace klavora::app;
using namespace klavora::queue_test;

namespace {

// With no worker running, entries stay where the producers put them, so the tests can compare the
// queue exactly. Code that reads the queue directly holds its mutex.
class ProducersTest : public QueueFixture {
 protected:
  // Takes the queue mutex itself, so the tests call it before they take that lock for their own
  // checks, not while holding it.
  std::vector<std::string> waiting_ids() {
    std::lock_guard lock(state().queue->mutex);
    return state().queue->queue.waiting_ids();
  }
  // Checks the arguments against the command's parameters before running the body. Arguments that
  // do not pass come back as a failed result, just like an error from the body, so a test sees
  // both in the same way.
  Result<Json> call(const char* name, Json args) {
    const CommandSpec* spec = find_command(name);
    EXPECT_TRUE(spec && spec->body) << name;
    auto checked = check_args(name, spec->params, args);
    if (!checked) return fail(checked.error());
    return spec->body(*application, *checked);
  }
};

}  // namespace

TEST_F(ProducersTest, BacklogQueuesUnsharedCapturesThatAreStillThereNewestFirst) {
  auto newest = make_capture("v4", 4, 10);
  auto shared = make_capture("v3", 3, 10);
  shared.share_url = "https://share.example/b/x";
  auto gone = make_capture("v2", 2, 10);
  // Only the file goes; the capture stays in the library list, so the backlog has to look at the
  // disk to leave it out.
  std::filesystem::remove(gone.path);
  auto oldest = make_capture("i1", 1, 10, CaptureKind::image);
  set_library({newest, shared, gone, oldest});

  EXPECT_EQ(enqueue_backlog(*application, "launch"), 2u);
  EXPECT_EQ(waiting_ids(), (std::vector<std::string>{"v4", "i1"}));
  for (const char* id : {"v4", "i1"}) {
    ASSERT_TRUE(stage(id));
    EXPECT_EQ(*json::dump_compact(to_json(*stage(id))), R"({"stage":"queued","retry_at":null})");
  }
  // Captures that were passed over get no stage at all, so the views do not show them as waiting.
  EXPECT_FALSE(stage("v3"));
  EXPECT_FALSE(stage("v2"));
  {
    std::lock_guard lock(state().queue->mutex);
    EXPECT_FALSE(state().queue->queue.entries[0].announce) << "backlog uploads are not announced";
    EXPECT_EQ(state().queue->queue.total, 2u);
  }
  auto line = logs.find("backlog queued");
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0].field("queued"), "2");
  EXPECT_EQ(line[0].field("waiting"), "2");
  EXPECT_EQ(line[0].field("why"), "launch");

  // Again: both already wait, so nothing new is counted; it still logs and broadcasts.
  auto lock = shell.lock();
  auto states_before = shell.emitted.size();
  // Let go before the call, which emits through this same shell, and taken again below to compare
  // the counts.
  lock.unlock();
  EXPECT_EQ(enqueue_backlog(*application, "sync now"), 0u);
  EXPECT_EQ(logs.find("backlog queued").size(), 2u);
  lock.lock();
  EXPECT_GT(shell.emitted.size(), states_before);
}

TEST_F(ProducersTest, UploadItemRefusesUnknownAndMissingCapturesAndTellsARetry) {
  auto v1 = make_capture("v1", 1, 10);
  auto v2 = make_capture("v2", 2, 10);
  auto v3 = make_capture("v3", 3, 10);
  std::filesystem::remove(v3.path);
  set_library({v3, v2, v1});

  auto unknown = call("upload_item", Json{{"id", "nope"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown capture");
  auto missing = call("upload_item", Json{{"id", "v3"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "that file is no longer on this computer");
  EXPECT_TRUE(waiting_ids().empty());

  // The retry flag comes from the stage a capture had before the request: v1 had failed, so its
  // event says true, while v2 was merely queued and says false. Only the stages are set here;
  // neither capture is in the queue yet, so both requests add an entry.
  set_upload_stage(*application, "v1", UploadFailed{"network error", 12345});
  set_upload_stage(*application, "v2", UploadQueued{});
  ASSERT_TRUE(call("upload_item", Json{{"id", "v1"}}));
  ASSERT_TRUE(call("upload_item", Json{{"id", "v2"}}));
  EXPECT_EQ(waiting_ids(), (std::vector<std::string>{"v1", "v2"}));
  // Tracked events arrive some time after the command has answered, so the test waits for both
  // before it reads them by position.
  ASSERT_TRUE(eventually([&] { return tracked->named("app_upload_requested").size() == 2; }));
  auto requested = tracked->named("app_upload_requested");
  EXPECT_EQ(requested[0].props["retry"], true);
  EXPECT_EQ(requested[1].props["retry"], false);
  std::lock_guard lock(state().queue->mutex);
  EXPECT_TRUE(state().queue->queue.entries[0].manual);
  EXPECT_TRUE(state().queue->queue.entries[0].announce);
}

TEST_F(ProducersTest, TheCaptureInFlightKeepsItsEntryAndItsStage) {
  auto v1 = make_capture("v1", 1, 10);
  set_library({v1});
  ASSERT_TRUE(enqueue_upload(*application, v1, Manual::no, Announce::no));
  {
    std::lock_guard lock(state().queue->mutex);
    // The largest possible time makes any entry ready. Taking it moves it out of entries and into
    // in_flight, which stands in for a worker in the middle of an upload.
    ASSERT_TRUE(state().queue->queue.take_ready(UINT64_MAX));
  }
  set_upload_stage(*application, "v1", UploadUploading{5, 10});
  // The id is already in flight, so nothing is added and the answer is false. Setting the stage
  // back to queued here would wipe the progress of 5 out of 10.
  EXPECT_FALSE(enqueue_upload(*application, v1, Manual::yes, Announce::yes));
  ASSERT_TRUE(call("upload_item", Json{{"id", "v1"}})) << "answers null all the same";
  EXPECT_TRUE(std::holds_alternative<UploadUploading>(*stage("v1")));
  std::lock_guard lock(state().queue->mutex);
  EXPECT_TRUE(state().queue->queue.entries.empty());
  // The running entry keeps the flags it was queued with; the user's later request does not turn
  // it into a manual one.
  EXPECT_FALSE(state().queue->queue.in_flight->manual);
}

TEST_F(ProducersTest, ResumingAndRepaintingShowEveryWaitingCaptureAsQueued) {
  {
    std::lock_guard lock(state().queue->mutex);
    // The entries are written straight into the queue, so b has no stage until the repaint gives
    // it one.
    auto& q = state().queue->queue;
    queue::Entry a;
    a.id = "a";
    // The retry time and the attempt count are both set so the end of the test can tell them
    // apart: resuming puts the time back to 0 but leaves the count at 3.
    a.retry_at_ms = 99'999'999'999'999;
    a.attempts = 3;
    queue::Entry b;
    b.id = "b";
    q.entries = {a, b};
    q.paused = true;
  }
  set_upload_stage(*application, "a", UploadFailed{"network error", 99'999'999'999'999});
  repaint_waiting(*application);
  EXPECT_EQ(*json::dump_compact(to_json(*stage("a"))), R"({"stage":"queued","retry_at":null})")
      << "also the one that waits for a retry time";
  EXPECT_TRUE(std::holds_alternative<UploadQueued>(*stage("b")));

  state().needs_signin.store(true);
  resume_queue(*application);
  EXPECT_FALSE(state().needs_signin.load());
  std::lock_guard lock(state().queue->mutex);
  EXPECT_FALSE(state().queue->queue.paused);
  EXPECT_EQ(state().queue->queue.entries[0].retry_at_ms, 0u);
  EXPECT_EQ(state().queue->queue.entries[0].attempts, 3u) << "later failures still back off by the count";
}

// One command does both steps: it lifts the pause and the sign-in mark, then queues the backlog.
// The answer is the number of captures newly queued, here 2, and the tracked event carries the
// same number.
TEST_F(ProducersTest, SyncNowResumesQueuesTheBacklogAndAnswersTheCount) {
  set_library({make_capture("v2", 2, 10), make_capture("v1", 1, 10)});
  state().needs_signin.store(true);
  {
    std::lock_guard lock(state().queue->mutex);
    state().queue->queue.paused = true;
  }
  auto answer = call("sync_now", Json::object());
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, Json(2));
  EXPECT_FALSE(state().needs_signin.load());
  EXPECT_EQ(logs.find("backlog queued")[0].field("why"), "sync now");
  ASSERT_TRUE(eventually([&] { return !tracked->named("app_sync_now").empty(); }));
  EXPECT_EQ(tracked->named("app_sync_now")[0].props["queued"], 2);
  // Nothing has taken the two entries since, so they still wait and a second call adds none.
  EXPECT_EQ(*call("sync_now", Json::object()), Json(0));
}

TEST_F(ProducersTest, AutomaticUploadFollowsTheSetting) {
  auto v1 = make_capture("v1", 1, 10);
  set_library({v1});
  EXPECT_FALSE(maybe_auto_upload(*application, v1));
  EXPECT_TRUE(waiting_ids().empty());
  set_settings([](Settings& s) { s.auto_upload = true; });
  // The result tells whether the capture is on its way, not whether this call added it, so a
  // repeated call is true as well.
  EXPECT_TRUE(maybe_auto_upload(*application, v1));
  EXPECT_TRUE(maybe_auto_upload(*application, v1)) << "queued already: still true, nothing added";
  EXPECT_EQ(waiting_ids(), std::vector<std::string>{"v1"});
  std::lock_guard lock(state().queue->mutex);
  // Automatic uploads are announced but not manual. The user's own are both, and those of the
  // backlog are not announced.
  EXPECT_TRUE(state().queue->queue.entries[0].announce);
  EXPECT_FALSE(state().queue->queue.entries[0].manual);
}

// An index made much longer outside the program (10,000 unshared captures whose file is there): the
// start-up backlog queues only the 50 the library shows, and the snapshot carries stages only for them.
TEST_F(ProducersTest, ALongIndexQueuesAndShowsOnlyTheCapturesTheLibraryShows) {
  // One real file serves all 10,000 entries, so the check that a capture's file exists passes for
  // each without writing 10,000 files.
  const auto file = make_capture("v-file", 1, 10);
  std::vector<CaptureItem> many;
  for (int i = 0; i < 10'000; ++i) {
    CaptureItem c = file;
    // Times fall from 100,000 to 90,001, which keeps the list newest first and gives capture_id a
    // different time for each entry.
    c.created_at_ms = 100'000 - static_cast<std::uint64_t>(i);
    c.id = library::capture_id(CaptureKind::video, c.created_at_ms);
    many.push_back(std::move(c));
  }
  // Passed by value, so many is still whole for the comparisons below.
  set_library(many);

  EXPECT_EQ(enqueue_backlog(*application, "launch"), 50u);
  std::vector<std::string> shown;
  // The expected ids are the first 50 of the list, with times 100,000 down to 99,951.
  for (std::size_t i = 0; i < 50; ++i) shown.push_back(many[i].id);
  EXPECT_EQ(waiting_ids(), shown);
  auto line = logs.find("backlog queued");
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0].field("queued"), "50");
  EXPECT_EQ(line[0].field("waiting"), "50");

  // A stage for a capture beyond the 50 (however it got there) stays out of what the views get.
  set_upload_stage(*application, many[9'999].id, UploadQueued{});
  auto view = snapshot(*application, state());
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ((*view)["items"].size(), 50u);
  std::vector<std::string> staged;
  const Json& stages = (*view)["upload_status"];
  for (auto it = stages.begin(); it != stages.end(); ++it) staged.push_back(it.key());
  // The keys of the JSON object need not come in library order, so both lists are sorted and
  // compared as sets.
  std::sort(staged.begin(), staged.end());
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(staged, shown);
}
