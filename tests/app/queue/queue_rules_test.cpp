// The upload queue's own rules: choosing the next entry, promotion, requeue, removal, back-off
// clearing and counters; the stage records; the back-off table with its jitter; how a failed
// attempt is judged and worded; and the texts of the notices.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <limits>

#include "queue/backoff.h"
#include "klavora/base/json.h"
#include "queue/failure.h"
#include "core/state/upload_queue.h"
#include "core/state/upload_stage.h"
#include "queue/worker.h"

using namespace klavora;
using namespace klavora::app;
using queue::Entry;
using queue::Queue;

namespace {

// Automatic entries made here stay silent, because `announce` copies `manual`; a test that needs
// the two to differ sets `announce` afterwards. A `retry_at` of 0 means the entry is due at once.
Entry entry(std::string id, std::uint64_t seq, bool manual = false, std::uint64_t retry_at = 0) {
  Entry e;
  e.id = std::move(id);
  e.seq = seq;
  e.manual = manual;
  e.announce = manual;
  e.retry_at_ms = retry_at;
  return e;
}

std::string taken(Queue& q, std::uint64_t now = 1000) {
  auto e = q.take_ready(now);
  return e ? e->id : "<none>";
}

}  // namespace

// The manual flag is compared before `seq`: the manual entry with seq 1 goes ahead of the
// automatic one with seq 9. Among automatic entries the higher seq wins.
TEST(QueueChoice, ManualBeatsNewerAndNewerBeatsOlderAndLaterBreaksTies) {
  Queue q;
  q.enqueue(entry("old-manual", 1, true));
  q.enqueue(entry("new-auto", 9));
  EXPECT_EQ(taken(q), "old-manual");
  // Nothing in these tests finishes an attempt, so the slot is emptied by hand. Otherwise the next
  // call would hand out nothing and the order could not be seen.
  q.in_flight.reset();
  EXPECT_EQ(taken(q), "new-auto");
  q.in_flight.reset();

  q.enqueue(entry("a", 5));
  q.enqueue(entry("b", 7));
  // "b" and "c" share seq 7, so their place in the list alone decides between them: the full order
  // is c, b, a.
  q.enqueue(entry("c", 7));
  EXPECT_EQ(taken(q), "c") << "equal seq: the entry added later goes first";
  q.in_flight.reset();
  EXPECT_EQ(taken(q), "b");
  q.in_flight.reset();
  EXPECT_EQ(taken(q), "a");
  // A taken entry is moved, not copied: the last one sits in `in_flight` and the list is empty.
  EXPECT_EQ(q.in_flight->id, "a");
  EXPECT_TRUE(q.entries.empty());
}

TEST(QueueChoice, NothingIsHandedOutWhilePausedBusyOrWaitingForItsTime) {
  Queue q;
  q.enqueue(entry("later", 1, false, 5000));
  EXPECT_EQ(taken(q, 4999), "<none>") << "the only entry is not due yet";
  // The returned ids are the entries whose wait was lifted. With its retry time back at 0, "later"
  // is due for the calls below, which ask at time 1000 instead of 5000.
  EXPECT_EQ(q.clear_backoffs(), std::vector<std::string>{"later"});
  EXPECT_EQ(q.entries[0].retry_at_ms, 0u);

  // Pausing holds back even an entry that is due, as "later" now is.
  q.paused = true;
  EXPECT_EQ(taken(q), "<none>");
  q.paused = false;
  q.enqueue(entry("other", 2));
  EXPECT_EQ(taken(q), "other");
  EXPECT_EQ(taken(q), "<none>") << "one entry in flight at a time";
  // The others keep their order when one is taken out of the middle.
  q.in_flight.reset();
  // Both have seq 0, below the 1 of "later", so "later" is chosen next and x stays ahead of y.
  q.enqueue(entry("x", 0));
  q.enqueue(entry("y", 0));
  EXPECT_EQ(taken(q), "later");
  EXPECT_EQ(q.waiting_ids(), (std::vector<std::string>{"x", "y"}));
}

TEST(QueueEnqueue, AutomaticDuplicateChangesNothingManualOnePromotes) {
  Queue q;
  // The waiting entry carries non-default attempts and a retry time, so that a refused duplicate
  // can be told from one that overwrote or reset it.
  auto waiting = entry("v1", 3, false, 9999);
  waiting.attempts = 4;
  waiting.announce = false;
  EXPECT_TRUE(q.enqueue(waiting));
  EXPECT_EQ(q.total, 1u);

  auto again = entry("v1", 8);
  again.announce = true;
  EXPECT_FALSE(q.enqueue(again)) << "an automatic entry for a waiting capture is refused even with another announce";
  EXPECT_EQ(q.entries[0].announce, false);
  EXPECT_EQ(q.entries[0].attempts, 4u);

  q.enqueue(entry("v2", 1));
  // The result is true although no entry is added, so it tells the caller that the request took
  // effect, not that the list grew. The promotion turns on `manual` and `announce` and makes the
  // entry due now, with its attempts counted from 0 again.
  EXPECT_TRUE(q.enqueue(entry("v1", 8, true)));
  ASSERT_EQ(q.entries.size(), 2u);
  const auto& promoted = q.entries[0];
  EXPECT_EQ(promoted.id, "v1") << "keeps its place";
  EXPECT_TRUE(promoted.manual);
  EXPECT_TRUE(promoted.announce);
  EXPECT_EQ(promoted.attempts, 0u);
  EXPECT_EQ(promoted.retry_at_ms, 0u);
  // The duplicate came with seq 8, which is dropped.
  EXPECT_EQ(promoted.seq, 3u) << "keeps its own seq";
  EXPECT_EQ(q.total, 2u) << "a promotion adds nothing to the run";
}

// Even a manual request cannot promote the running attempt: enqueue returns false, adds no second
// entry and leaves the `manual` flag of the one in flight unset.
TEST(QueueEnqueue, TheCaptureInFlightIsLeftAlone) {
  Queue q;
  q.enqueue(entry("v1", 1));
  ASSERT_EQ(taken(q), "v1");
  EXPECT_FALSE(q.enqueue(entry("v1", 1, true)));
  EXPECT_TRUE(q.entries.empty());
  EXPECT_EQ(q.in_flight->id, "v1");
  EXPECT_FALSE(q.in_flight->manual);
}

TEST(QueueRequeue, KeepsAWaitingTwinAndFreesTheSlot) {
  Queue q;
  q.enqueue(entry("v1", 1));
  ASSERT_EQ(taken(q), "v1");
  // Pushed straight into the list, because `enqueue` refuses a capture that is in flight. It also
  // leaves `total` at 1, which the last check relies on.
  q.entries.push_back(entry("v1", 1, true));  // the same capture came back meanwhile
  auto failed = entry("v1", 1, false, 777);
  failed.attempts = 2;
  // The slot is freed even though the failed entry itself is dropped in favour of its twin; a slot
  // left full would block every later take.
  q.requeue(failed);
  EXPECT_FALSE(q.in_flight);
  ASSERT_EQ(q.entries.size(), 1u);
  EXPECT_TRUE(q.entries[0].manual) << "the waiting entry stays";

  // With no twin waiting, the failed entry goes back as it is, so its attempt count and retry time
  // carry over to the next try.
  q.entries.clear();
  q.requeue(failed);
  ASSERT_EQ(q.entries.size(), 1u);
  EXPECT_EQ(q.entries[0].attempts, 2u);
  EXPECT_EQ(q.entries[0].retry_at_ms, 777u);
  EXPECT_EQ(q.total, 1u) << "requeue never counts";
}

// The total runs 2, 1, 0, 0 over three removals of which two hit a queued entry. It can therefore
// be lower than the number of entries, as after "nobody": total 1, two entries. It stops at 0
// instead of wrapping round.
TEST(QueueRemove, TakesOneOffTheTotalAndResetsAnIdleQueue) {
  Queue q;
  q.enqueue(entry("a", 1));
  q.enqueue(entry("b", 2));
  q.done = 1;
  q.remove("nobody");
  EXPECT_EQ(q.total, 1u) << "even for an id that is not queued";
  EXPECT_EQ(q.entries.size(), 2u);
  q.remove("a");
  EXPECT_EQ(q.total, 0u) << "saturates at 0";
  q.remove("b");
  EXPECT_EQ(q.total, 0u);
  EXPECT_EQ(q.done, 0u) << "an empty idle queue starts a new run";

  q.enqueue(entry("c", 3));
  ASSERT_EQ(taken(q), "c");
  // A value of 5 shows whether the removal resets the run: the list is empty here, but the entry
  // in flight keeps the queue from counting as idle.
  q.done = 5;
  q.remove("c");
  EXPECT_EQ(q.in_flight->id, "c") << "remove never touches the entry in flight";
  EXPECT_EQ(q.done, 5u) << "not idle while something is in flight";
}

// The wait is the time to the earliest retry, held between 25 ms and 30 s. At time 1000, retries
// at 5000 and 91000 give 4000; one at 1010 gives 10, raised to 25; the one at 91000 alone gives
// 90000, cut to 30000.
TEST(QueueWait, IdleWaitFollowsTheEarliestRetryWithinBounds) {
  Queue q;
  EXPECT_EQ(idle_wait_ms(q, 1000), 30'000u);
  q.enqueue(entry("a", 1, false, 1000 + 4000));
  q.enqueue(entry("b", 1, false, 1000 + 90'000));
  EXPECT_EQ(idle_wait_ms(q, 1000), 4000u);
  q.entries[0].retry_at_ms = 1010;
  EXPECT_EQ(idle_wait_ms(q, 1000), 25u) << "at least 25 ms";
  q.entries.erase(q.entries.begin());
  EXPECT_EQ(idle_wait_ms(q, 1000), 30'000u) << "at most 30 s";
  // An entry that is due does not shorten the wait while the queue is paused, since it could not
  // be handed out anyway.
  q.paused = true;
  q.entries[0].retry_at_ms = 0;
  EXPECT_EQ(idle_wait_ms(q, 1000), 30'000u);
}

// An absent retry time is written as null, not left out, so the key is there in both cases.
TEST(UploadStageJson, RecordsAreWrittenCompactInTheirKeyOrder) {
  auto text = [](const json::Json& j) { return *json::dump_compact(j); };
  EXPECT_EQ(text(to_json(UploadStage{UploadQueued{}})), R"({"stage":"queued","retry_at":null})");
  EXPECT_EQ(text(to_json(UploadStage{UploadFailed{"gone", std::nullopt}})),
            R"({"stage":"failed","reason":"gone","retry_at":null})");
  EXPECT_EQ(text(to_json(UploadStage{UploadFailed{"later", 1700000000123}})),
            R"({"stage":"failed","reason":"later","retry_at":1700000000123})");
  // The quote, backslash and newline are escaped, while the two characters outside ASCII stay as
  // they are.
  EXPECT_EQ(text(to_json(UploadStage{UploadFailed{"a \"q\" \\ \n · é", std::nullopt}})),
            "{\"stage\":\"failed\",\"reason\":\"a \\\"q\\\" \\\\ \\n · é\",\"retry_at\":null}");
  // The largest 64-bit value must come out digit for digit; a detour through a double would round
  // it.
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(text(to_json(UploadStage{UploadUploading{kMax, kMax}})),
            R"({"stage":"uploading","sent":18446744073709551615,"total":18446744073709551615})");
  EXPECT_EQ(text(to_json(UploadProgress{"v1", 1, 2})), R"({"id":"v1","sent":1,"total":2})");
  EXPECT_EQ(text(to_json(SyncProgress{3, 4})), R"({"done":3,"total":4})");
}

TEST(Backoff, AttemptsFollowTheTableWithAtMostAFifthOfJitter) {
  using namespace std::chrono;
  // Indexed by attempt minus one. The seventh value repeats the sixth, because the delay stays at
  // 15 minutes from there on.
  const std::uint64_t base[] = {5'000, 15'000, 45'000, 120'000, 300'000, 900'000, 900'000};
  auto whole_second = system_clock::time_point(seconds(1'700'000'000));
  for (std::uint32_t attempt = 1; attempt <= 7; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(queue::base_delay_ms(attempt), base[attempt - 1]);
    // No sub-second digits, whole microseconds: no jitter.
    EXPECT_EQ(queue::backoff_delay_ms(attempt, whole_second), base[attempt - 1]);
    // The jitter comes from the nanoseconds below a whole microsecond, so 123456 microseconds
    // still add nothing.
    EXPECT_EQ(queue::backoff_delay_ms(attempt, whole_second + microseconds(123'456)), base[attempt - 1]);
    // The largest fraction, 999/1000 of a fifth.
    auto worst = whole_second + nanoseconds(999);
    // Integer arithmetic from left to right: for the first attempt 5000 / 5 is 1000, times 999 /
    // 1000 is 999, giving 5999 ms. The sum thus stays below six fifths of the base, here 6000.
    EXPECT_EQ(queue::backoff_delay_ms(attempt, worst), base[attempt - 1] + base[attempt - 1] / 5 * 999 / 1000);
    EXPECT_LT(queue::backoff_delay_ms(attempt, worst), base[attempt - 1] * 6 / 5);
  }
  EXPECT_EQ(queue::jitter_ms(5'000, whole_second + nanoseconds(500)), 500u);
  EXPECT_EQ(queue::jitter_ms(5'000, system_clock::time_point(-seconds(5))), 0u) << "before 1970";
  EXPECT_EQ(queue::base_delay_ms(1000), 900'000u) << "retries never stop";
}

namespace {
using upload::UploadError;
// One error with everything expected of it: `judge` gives the cause and the verdict,
// `short_reason` the wording shown to the user. `name` just labels the trace of a failing row.
struct FailureCase {
  const char* name;
  UploadError error;
  const char* cause;
  queue::Verdict verdict;
  const char* reason;
};
}  // namespace

TEST(FailureJudgement, EveryKindOfErrorHasItsCauseVerdictAndReason) {
  using V = queue::Verdict;
  auto io = [](int e) { return UploadError(UploadError::Io{std::error_code(e, std::generic_category())}); };
  // Most 4xx answers are permanent, with 401, 408 and 429 as exceptions, while 302 and 500 are
  // retried. The message "empty file" is told from other messages by its text: it becomes a
  // permanent "file" failure, so rewording it where it is raised would change the verdict.
  const FailureCase cases[] = {
      {"401", UploadError::Status{401, ""}, "http_401", V::session_dead, "your session ended"},
      {"403", UploadError::Status{403, "no"}, "http_403", V::permanent, "the service refused it"},
      {"404", UploadError::Status{404, ""}, "http_404", V::permanent, "the service has no upload endpoint there"},
      {"413", UploadError::Status{413, ""}, "http_413", V::permanent, "this file is too big for the Free plan"},
      {"408", UploadError::Status{408, ""}, "http_408", V::transient, "the service rejected it (408)"},
      {"429", UploadError::Status{429, ""}, "http_429", V::transient, "the service is rate limiting"},
      {"418", UploadError::Status{418, ""}, "http_418", V::permanent, "the service rejected it (418)"},
      {"500", UploadError::Status{500, ""}, "http_500", V::transient, "the service is having trouble (500)"},
      {"302", UploadError::Status{302, ""}, "http_302", V::transient, "the service is having trouble (302)"},
      {"network", UploadError::Http{"connection refused"}, "network", V::transient, "network error"},
      {"missing", io(ENOENT), "file", V::permanent, "the file is no longer on this computer"},
      {"denied", io(EACCES), "file", V::permanent, "the file can't be read"},
      {"other io", io(EIO), "file", V::transient, "the file couldn't be read"},
      {"message", UploadError::Message{"poster too large"}, "other", V::transient, "poster too large"},
      {"empty", UploadError::Message{"empty file"}, "file", V::permanent, "the file is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto judged = queue::judge(c.error);
    EXPECT_EQ(judged.cause, c.cause);
    EXPECT_EQ(judged.verdict, c.verdict);
    EXPECT_EQ(queue::short_reason(c.error), c.reason);
  }
  EXPECT_EQ(queue::short_reason(UploadError::Cancelled{}), "cancelled");
  EXPECT_EQ(queue::verdict_text(V::session_dead), "session_dead");
}

TEST(NoticeTexts, ExpiryPhrasesSizeBucketsAndNotices) {
  constexpr std::uint64_t kNow = 1'700'000'000'000;
  constexpr std::uint64_t kHour = 3'600'000;
  // Remaining hours are rounded down and, from 48 hours on, days are rounded up: one millisecond
  // short of 48 hours is "47 hours", and 49 hours is "3 days". An expiry already past reads like
  // one that is close.
  EXPECT_EQ(expiry_phrase(kNow + 30 * 60'000, kNow), "under an hour");
  EXPECT_EQ(expiry_phrase(kNow - 5, kNow), "under an hour");
  EXPECT_EQ(expiry_phrase(kNow + kHour, kNow), "1 hours");
  EXPECT_EQ(expiry_phrase(kNow + 30 * kHour, kNow), "30 hours");
  EXPECT_EQ(expiry_phrase(kNow + 48 * kHour - 1, kNow), "47 hours");
  EXPECT_EQ(expiry_phrase(kNow + 48 * kHour, kNow), "2 days");
  EXPECT_EQ(expiry_phrase(kNow + 49 * kHour, kNow), "3 days");

  // Each limit belongs to the bucket above it, and a megabyte is 1048576 bytes: one byte less is
  // still "<1MB".
  EXPECT_EQ(size_bucket(1'048'575), "<1MB");
  EXPECT_EQ(size_bucket(1'048'576), "1-10MB");
  EXPECT_EQ(size_bucket(10'485'760), "10-100MB");
  EXPECT_EQ(size_bucket(104'857'600), "100-500MB");
  EXPECT_EQ(size_bucket(524'288'000), "500MB-1GB");
  EXPECT_EQ(size_bucket(1'073'741'824), "1GB+");

  auto n = [](NoticeText t) { return t.title + " / " + t.body; };
  // With the first argument true, neither the 3 moved videos nor the expiry is mentioned.
  // Otherwise moved videos take precedence over an expiry, as the next check shows: one video and
  // five hours left, and the notice tells of the video alone.
  EXPECT_EQ(n(upload_notice(true, 3, kNow + kHour * 5, kNow)), "Uploaded / Link copied to your clipboard");
  EXPECT_EQ(n(upload_notice(false, 1, kNow + kHour * 5, kNow)),
            "Upload complete / Link copied · an older video moved to your Klavora trash to make room");
  EXPECT_EQ(n(upload_notice(false, 4, std::nullopt, kNow)),
            "Upload complete / Link copied · 4 older videos moved to your Klavora trash to make room");
  EXPECT_EQ(n(upload_notice(false, 0, kNow + kHour * 30, kNow)), "Upload complete / Link copied · expires in 30 hours");
  EXPECT_EQ(n(upload_notice(false, 0, std::nullopt, kNow)), "Upload complete / Link copied to your clipboard");
  EXPECT_EQ(batch_notice_body(1), "1 capture now has a link");
  EXPECT_EQ(batch_notice_body(3), "3 captures now have links");
}
