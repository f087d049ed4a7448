// The application's half of recovery: recovered files become library items with thumbnails, are
// announced with a notice, reported to analytics and, with automatic upload on, queued.
#include <gtest/gtest.h>

#include <set>

#include "core/ops.h"
#include "klavora/base/json.h"
#include "library/capture_index.h"
#include "recording/recovery.h"
#include "recovery_support.h"

namespace klavora::recoverytest {
namespace {

namespace recovery = capture::recovery;

class RecoverRecordings : public AppFixture {
 protected:
  fs::path at(const std::string& name) const { return movies() / name; }
  std::vector<app::CaptureItem> items() { return state().items.get(); }
  // The result points into `list`, so the caller has to keep that list in a variable; a pointer
  // into a temporary from `items()` would dangle. Null means that no item has this file name.
  const app::CaptureItem* item_named(const std::vector<app::CaptureItem>& list, const std::string& file_name) {
    for (const auto& i : list)
      if (i.file_name == file_name) return &i;
    return nullptr;
  }
};

TEST_F(RecoverRecordings, EveryRecoveredFileBecomesAnAnnouncedItem) {
  // Has to be set before recovery runs, because the items take their brand from it.
  state().record_brand_id.set("acme");
  // Alpha joins; Beta's parts differ in size, so they come back as two files in the same moment.
  write_segment(at(".Alpha.part1.mp4"), segment(30, 60));
  write_segment(at(".Alpha.part2.mp4"), segment(30, 120));
  write_segment(at(".Beta.part1.mp4"), segment(30, 60, 320, 240));
  write_segment(at(".Beta.part2.mp4"), segment(30, 60, 640, 480));
  auto found = recovery::find_interrupted(movies());
  ASSERT_EQ(found.size(), 2u);
  // Copied now because `found` is moved away below. Groups are sorted by stem, so the first one is
  // Alpha.
  const auto started = found[0].started;

  const std::uint64_t before = app::now_ms();
  app::recover_recordings(app, std::move(found));

  const auto list = items();
  ASSERT_EQ(list.size(), 3u);
  std::set<std::string> ids;
  for (const auto& i : list) ids.insert(i.id);
  // Ids are built from the time in milliseconds, and Beta's two files can be added within the same
  // one. Using the bare time would then give both the same id.
  EXPECT_EQ(ids.size(), 3u) << "recovered items never share an id";

  const auto* alpha = item_named(list, "Alpha.mp4");
  const auto* beta1 = item_named(list, "Beta part 1.mp4");
  const auto* beta2 = item_named(list, "Beta part 2.mp4");
  ASSERT_TRUE(alpha && beta1 && beta2);
  for (const auto* i : {alpha, beta1, beta2}) {
    EXPECT_EQ(i->id.front(), 'v');
    // After the leading "v" the id is a hexadecimal time in milliseconds: "v18bcfe5687b" reads as
    // 1700000000123. Only a lower bound is checked, which leaves room for ids moved forward to
    // stay unique.
    EXPECT_GE(std::stoull(i->id.substr(1), nullptr, 16), before) << i->id;
    EXPECT_EQ(i->kind, app::CaptureKind::video);
    EXPECT_EQ(i->path, at(i->file_name));
    EXPECT_EQ(i->bytes, fs::file_size(i->path));
    EXPECT_EQ(i->brand_id, std::optional<std::string>("acme"));
    EXPECT_FALSE(i->share_url.has_value());
    // Has to stop the test when empty, since the next line dereferences it.
    ASSERT_TRUE(i->thumb.has_value()) << i->file_name;
    EXPECT_TRUE(fs::is_regular_file(*i->thumb));
  }
  EXPECT_NEAR(alpha->duration_secs.value_or(0), 2.0, 0.1);
  EXPECT_EQ(alpha->width, 320u);
  EXPECT_EQ(beta2->width, 640u);
  EXPECT_EQ(beta2->height, 480u);
  // The creation time is when the recording began, not when it was recovered, cut down to whole
  // milliseconds.
  EXPECT_EQ(alpha->created_at_ms,
            static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(started->time_since_epoch()).count()));
  EXPECT_TRUE(hidden_in(movies()).empty());

  // Saved to captures.json as they are in memory.
  auto saved = app::library::decode_index(testing::read_file(state().captures_path));
  ASSERT_TRUE(saved) << saved.error();
  auto in_memory = list;
  for (auto& i : in_memory) i.on_disk = false;  // never stored
  EXPECT_EQ(*saved, in_memory);

  // One notice per recovered file, naming its item.
  EXPECT_TRUE(shell.has_window("hud"));
  auto notices = emitted("hud");
  ASSERT_EQ(notices.size(), 3u);
  std::set<std::string> announced;
  for (const auto& n : notices) {
    EXPECT_EQ(n["title"], "Recording recovered");
    EXPECT_EQ(n["body"], "A recording that stopped unexpectedly is back in your list");
    EXPECT_EQ(n["progress"], false);
    announced.insert(n["item_id"].get<std::string>());
  }
  // With three notices and three different ids, equal sets mean that each item was announced
  // exactly once. The order is left open.
  EXPECT_EQ(announced, ids);
  EXPECT_GE(broadcasts(), 3u);

  auto events = sent.wait_for("app_recording_recovered", 3);
  ASSERT_EQ(events.size(), 3u);
  // The parts are those of the interrupted recording, not of the file. Each of Beta's two files
  // therefore reports 2, like the joined Alpha. The lengths of about 2, 1 and 1 seconds all fall
  // into the lowest class.
  for (const auto& e : events) EXPECT_EQ(e.properties, (Json{{"duration", "<10s"}, {"parts", 2}}));
  auto logged = logs.find("interrupted recording recovered");
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[0].field("parts"), "2");

  // Automatic upload is off: nothing queued.
  std::lock_guard lock(state().queue->mutex);
  EXPECT_TRUE(state().queue->queue.entries.empty());
}

TEST_F(RecoverRecordings, AutomaticUploadQueuesEachAsAnnounced) {
  // Has to be on before recovery runs, as entries are queued while the files are being added.
  state().settings.with([](app::Settings& s) { s.auto_upload = true; });
  write_segment(at(".Gamma.part1.mp4"), segment(30, 60, 320, 240));
  write_segment(at(".Gamma.part2.mp4"), segment(30, 60, 640, 480));
  app::recover_recordings(app, recovery::find_interrupted(movies()));

  const auto list = items();
  ASSERT_EQ(list.size(), 2u);
  // Copied under the queue's mutex so that the checks below run without holding it.
  std::vector<app::queue::Entry> entries;
  {
    std::lock_guard lock(state().queue->mutex);
    entries = state().queue->queue.entries;
  }
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& e : entries) {
    EXPECT_FALSE(e.manual);
    EXPECT_TRUE(e.announce);
    EXPECT_TRUE(item_named(list, "Gamma part 1.mp4")->id == e.id || item_named(list, "Gamma part 2.mp4")->id == e.id);
  }
  // Together with the loop above this shows that both files are queued, not one of them twice.
  // Their order is not fixed.
  EXPECT_NE(entries[0].id, entries[1].id);
  auto stages = state().upload_status.get();
  for (const auto& i : list) {
    // Stops the test before `at` below would throw for a missing id.
    ASSERT_TRUE(stages.count(i.id)) << i.id;
    EXPECT_TRUE(std::holds_alternative<app::UploadQueued>(stages.at(i.id)));
  }
}

TEST_F(RecoverRecordings, CreationTimeComesFromTheFirstPart) {
  write_segment(at(".Old.part1.mp4"), segment(30, 60));
  write_segment(at(".Older.part1.mp4"), segment(30, 60));
  auto found = recovery::find_interrupted(movies());
  ASSERT_EQ(found.size(), 2u);
  // A known start, and one before 1970 (which counts as unknown: the current time is used).
  found[0].started = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'123));
  // Sorting puts "Old" before "Older", as a prefix comes first, so this is the start of Older.
  found[1].started = std::chrono::system_clock::time_point(std::chrono::milliseconds(-5000));
  const std::uint64_t before = app::now_ms();
  app::recover_recordings(app, std::move(found));

  const auto list = items();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(item_named(list, "Old.mp4")->created_at_ms, 1'700'000'000'123u);
  // The time used instead must lie between the moment before recovery and now, which also rules
  // out zero or a wrapped negative value.
  EXPECT_GE(item_named(list, "Older.mp4")->created_at_ms, before);
  EXPECT_LE(item_named(list, "Older.mp4")->created_at_ms, app::now_ms());
}

TEST_F(RecoverRecordings, NothingReadableMakesNoItem) {
  testing::write_file(at(".Broken.part1.mp4"), "not a video");
  app::recover_recordings(app, recovery::find_interrupted(movies()));
  EXPECT_TRUE(items().empty());
  EXPECT_TRUE(emitted("hud").empty());
  // The unreadable segment keeps its hidden name, so a later start can find it again.
  EXPECT_EQ(names_in(movies()), std::vector<std::string>{".Broken.part1.mp4"});
}

TEST_F(RecoverRecordings, StartUpRunsOnAThreadOnlyWhenSomethingWasLeft) {
  // The folder holds no segments or join leftovers yet, so no thread is started and the answer is
  // false.
  EXPECT_FALSE(app::start_recovery(app));
  write_segment(at(".Delta.part1.mp4"), segment(30, 60));
  EXPECT_TRUE(app::start_recovery(app));
  // True only means that the work has begun. The items are complete once the thread has logged its
  // end, so they must not be read before that.
  ASSERT_TRUE(eventually([&] { return !logs.find("recovery finished").empty(); }));
  ASSERT_EQ(items().size(), 1u);
  EXPECT_EQ(items()[0].file_name, "Delta.mp4");
  EXPECT_TRUE(hidden_in(movies()).empty());
}

// The program ended while a stop joined its segments: the segments, the half-written joined file and the
// media module's temporary file stay hidden. The next start's recovery brings the recording back and then
// removes what the join left; a leftover whose segment is still there (unreadable) stays with it, and
// hidden files the program did not make are never touched.
TEST_F(RecoverRecordings, AJoinCutShortLeavesTheRecoveredRecordingAndNoHiddenFile) {
  write_segment(at(".Gamma.part1.mp4"), segment(30, 60));
  write_segment(at(".Gamma.part2.mp4"), segment(30, 120));
  testing::write_file(at(".Gamma.joined.mp4"), std::string(4096, 'j'));
  // The six characters after ".mp4" are what marks this as the media module's temporary file; the
  // contents play no part.
  testing::write_file(at("..Gamma.joined.mp4.Qx81bZ"), std::string(8192, 't'));
  testing::write_file(at(".Broken.part1.mp4"), "not a video");
  // Named exactly like a removable leftover. It stays only because Broken's segment is still
  // there.
  testing::write_file(at(".Broken.joined-2.mp4"), "half");
  testing::write_file(at(".notes.txt"), "mine");
  // Close to a leftover's name, but the extra ending means that it is not taken for one.
  testing::write_file(at(".Gamma.joined.mp4.bak"), "mine too");
  fs::create_directory(at(".Old.joined.mp4"));  // a folder is nothing the join makes
  // The name would be accepted, but a symbolic link is not a regular file. Neither the link nor
  // the file it points to may be removed.
  fs::create_symlink(at(".notes.txt"), at(".Link.joined.mp4"));

  ASSERT_TRUE(app::start_recovery(app));
  ASSERT_TRUE(eventually([&] { return !logs.find("recovery finished").empty(); }));
  ASSERT_EQ(items().size(), 1u);
  EXPECT_EQ(items()[0].file_name, "Gamma.mp4");
  EXPECT_NEAR(items()[0].duration_secs.value_or(0), 2.0, 0.1);
  EXPECT_EQ(hidden_in(movies()),
            (std::vector<std::string>{".Broken.joined-2.mp4", ".Broken.part1.mp4", ".Gamma.joined.mp4.bak",
                                      ".Link.joined.mp4", ".Old.joined.mp4", ".notes.txt"}));
  // The two are Gamma's joined file and the temporary file beside it.
  EXPECT_EQ(logs.find("unfinished join removed").size(), 2u);

  // Leftovers alone (their segments gone) are enough for the start to clean up.
  logs.clear();
  testing::write_file(at(".Eta.joined.mp4"), "half");
  ASSERT_TRUE(app::start_recovery(app));
  // The log was cleared above; otherwise the first run's message would end this wait at once.
  ASSERT_TRUE(eventually([&] { return !logs.find("recovery finished").empty(); }));
  EXPECT_FALSE(fs::exists(at(".Eta.joined.mp4")));
  // Still only Gamma: a leftover is deleted, never turned into an item.
  EXPECT_EQ(items().size(), 1u);
}

TEST(RecoveredDurationClass, Table) {
  // Each class includes its lower bound and excludes its upper one: 9.999 is still "<10s", while
  // 10 is already "10-30s". Seconds are not rounded first, so 1799.5 stays below the 1800 that
  // begins "30m+".
  const std::vector<std::pair<double, std::string_view>> cases = {
      {0.5, "<10s"},   {9.999, "<10s"},    {10, "10-30s"}, {29.9, "10-30s"}, {30, "30-60s"},
      {60, "1-2m"},    {119.9, "1-2m"},    {120, "2-5m"},  {300, "5-10m"},   {599, "5-10m"},
      {600, "10-30m"}, {1799.5, "10-30m"}, {1800, "30m+"}, {86400, "30m+"},
  };
  for (const auto& [secs, cls] : cases) EXPECT_EQ(app::recovered_duration_class(secs), cls) << secs;
}

}  // namespace
}  // namespace klavora::recoverytest
