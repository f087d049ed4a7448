// The library in the running program: adding, finding and changing items, claiming new capture
// files, thumbnails made by the media module with the start-up backfill, and the local-copy sweep.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "klavora/testing/media_fixtures.h"
#include "klavora/testing/media_inspect.h"
#include "klavora/base/json.h"
#include "library/capture_index.h"
#include "library/library_ops.h"
#include "library/local_copies.h"
#include "library/thumbnails.h"
#include "library_app_fixture.h"
#include "library_test_support.h"
#include "core/state.h"
#include "klavora/testing/log_capture.h"

namespace fs = std::filesystem;
using klavora::log::Level;
using klavora::testing::LogCapture;
using klavora::testing::read_file;
using klavora::testing::write_file;
using namespace klavora::app;

namespace {

using LibraryOps = klavora::testing::LibraryApp;
using Thumbnails = klavora::testing::LibraryApp;

std::vector<std::string> ids(const std::vector<CaptureItem>& items) {
  std::vector<std::string> out;
  for (auto& i : items) out.push_back(i.id);
  return out;
}

class CountingTrash final : public library::Trash {
 public:
  std::vector<fs::path> moved;
  klavora::Result<void> move_to_trash(const fs::path& path) override {
    moved.push_back(path);
    fs::remove(path);
    return klavora::ok();
  }
};

bool is_jpeg(const fs::path& path) {
  std::string bytes = read_file(path);
  // A whole JPEG: start of image, then its end marker last.
  return bytes.size() > 4 && bytes.substr(0, 3) == "\xFF\xD8\xFF" && bytes.substr(bytes.size() - 2) == "\xFF\xD9";
}

}  // namespace

TEST_F(LibraryOps, AddKeepsTheFiftyNewestSavesAndBroadcasts) {
  for (int i = 1; i <= 50; ++i)
    library::add_item(app, capture("v" + std::to_string(i), "c" + std::to_string(i) + ".mp4"));
  EXPECT_EQ(items().size(), 50u);
  EXPECT_EQ(items().back().id, "v1");
  library::add_item(app, capture("v51", "c51.mp4"));
  auto saved = saved_items();
  ASSERT_EQ(saved.size(), 50u);
  EXPECT_EQ(saved.front().id, "v51");
  EXPECT_EQ(saved.back().id, "v2");
  EXPECT_TRUE(fs::exists(dir() / "c1.mp4"));  // only the entry went
  EXPECT_EQ(broadcasts(), 51u);
}

TEST_F(LibraryOps, FindAndChangeTheFirstItemWithAnId) {
  auto newer = capture("v1", "new.mp4");
  newer.title_suggestion = "Title";
  auto older = capture("v1", "old.mp4");
  older.title_suggestion = "Title";
  load({newer, older});
  EXPECT_EQ(library::find_item(app, "v1")->path, newer.path);
  EXPECT_FALSE(library::find_item(app, "v"));

  library::clear_title_suggestion(app, "v1");
  EXPECT_EQ(items()[0].title_suggestion, std::nullopt);
  EXPECT_EQ(items()[1].title_suggestion, "Title");

  auto shot = capture("i1", "shot.png", CaptureKind::image);
  shot.thumb = dir() / "thumb.jpg";
  load({shot});
  library::record_annotation(app, "i1", 999, 1280, 720);
  auto stored = items()[0];
  EXPECT_EQ(std::tie(stored.bytes, stored.width, stored.height), std::make_tuple(std::uint64_t{999}, 1280u, 720u));
  EXPECT_EQ(stored.thumb, std::nullopt);

  // A change for an id that has gone still saves and broadcasts.
  fs::remove(state().captures_path);
  const auto before = broadcasts();
  library::with_items(app, "gone", [](CaptureItem&) { ADD_FAILURE() << "no item has the id"; });
  EXPECT_EQ(ids(saved_items()), std::vector<std::string>{"i1"});
  EXPECT_EQ(broadcasts(), before + 1);
}

TEST_F(LibraryOps, FoldersFollowTheSettings) {
  EXPECT_EQ(library::movies_dir(state()), state().default_movies_dir);
  EXPECT_EQ(library::pictures_dir(state()), state().default_pictures_dir);
  state().settings.with([](Settings& s) {
    s.movies_dir = "/nowhere/movies";
    s.pictures_dir = "/nowhere/pictures";
  });
  EXPECT_EQ(library::movies_dir(state()), fs::path("/nowhere/movies"));
  EXPECT_EQ(library::pictures_dir(state()), fs::path("/nowhere/pictures"));
}

TEST_F(LibraryOps, TwoCapturesInTheSameSecondGiveTwoFilesAndTwoItems) {
  for (auto kind : {CaptureKind::video, CaptureKind::image}) {
    auto first = library::claim_capture_file(app, kind, std::nullopt);
    auto second = library::claim_capture_file(app, kind, std::nullopt);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    const fs::path folder = kind == CaptureKind::video ? state().default_movies_dir : state().default_pictures_dir;
    EXPECT_EQ(first->path.parent_path(), folder);
    EXPECT_NE(first->path, second->path);
    EXPECT_NE(first->id, second->id);
    EXPECT_EQ(first->id, capture_id(kind, first->created_at_ms));
    EXPECT_TRUE(fs::exists(first->path));
    EXPECT_TRUE(fs::exists(second->path));
    EXPECT_EQ(first->file_name, first->path.filename().string());
    EXPECT_TRUE(first->file_name.starts_with(kind == CaptureKind::video ? "Recording " : "Screenshot "));
    EXPECT_TRUE(first->file_name.ends_with(kind == CaptureKind::video ? ".mp4" : ".png"));
    for (const auto* claimed : {&*first, &*second}) {
      CaptureItem item;
      item.id = claimed->id;
      item.kind = kind;
      item.path = claimed->path;
      item.file_name = claimed->file_name;
      item.created_at_ms = claimed->created_at_ms;
      library::add_item(app, item);
    }
  }
  EXPECT_EQ(saved_items().size(), 4u);

  // A labelled name that is taken gets " (2)"; the file that was there keeps its bytes.
  auto labelled = library::claim_capture_file(app, CaptureKind::image, "Editor - notes.txt");
  ASSERT_TRUE(labelled) << labelled.error();
  write_file(labelled->path, "first");
  auto again = library::claim_capture_file(app, CaptureKind::image, "Editor - notes.txt");
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(labelled->file_name.starts_with("Editor - notes.txt "));
  EXPECT_NE(again->path, labelled->path);
  EXPECT_EQ(read_file(labelled->path), "first");
}

TEST_F(LibraryOps, ClaimedIdsStayClearOfTheLibrary) {
  // An item that already carries the id the clock would give now pushes the new one on.
  auto probe = library::claim_capture_file(app, CaptureKind::video, std::nullopt);
  ASSERT_TRUE(probe);
  std::vector<CaptureItem> taken;
  for (std::uint64_t ms = probe->created_at_ms; ms < probe->created_at_ms + 5000; ++ms) {
    CaptureItem item;
    item.id = capture_id(CaptureKind::video, ms);
    taken.push_back(item);
  }
  load(taken);
  auto next = library::claim_capture_file(app, CaptureKind::video, std::nullopt);
  ASSERT_TRUE(next);
  EXPECT_GE(next->created_at_ms, probe->created_at_ms + 5000);
}

TEST_F(LibraryOps, SweepMovesOldSharedCopiesAndBroadcastsOnlyThen) {
  auto shared = capture("v1", "shared.mp4");
  shared.share_url = "https://klavora.test/b/g1";
  shared.uploaded_at_ms = 1;
  auto local = capture("v2", "local.mp4");
  load({shared, local});
  CountingTrash trash;

  library::sweep_local_copies(app, trash);  // no keep setting: nothing
  EXPECT_TRUE(trash.moved.empty());
  EXPECT_EQ(broadcasts(), 0u);

  // Old shared entries that name a folder and a file outside the capture folders (a hand-edited or
  // damaged index): never moved, whatever their age.
  const fs::path outside = dir().parent_path() / (dir().filename().string() + "-Projects");
  fs::create_directories(outside / "src");
  write_file(outside / "notes.txt", "notes");
  auto folder = capture("v3", "placeholder3.mp4");
  folder.path = outside;
  auto stranger = capture("v4", "placeholder4.mp4");
  stranger.path = outside / "notes.txt";
  for (auto* it : {&folder, &stranger}) {
    it->share_url = "https://klavora.test/b/" + it->id;
    it->uploaded_at_ms = 1;
  }
  load({shared, local, folder, stranger});

  state().settings.with([&](Settings& s) {
    s.keep_local_days = 30;
    s.movies_dir = dir();
  });
  library::sweep_local_copies(app, trash);
  EXPECT_EQ(trash.moved, std::vector<fs::path>{shared.path});
  EXPECT_EQ(broadcasts(), 1u);
  EXPECT_EQ(items().size(), 4u);  // entries stay, the index is not written
  EXPECT_TRUE(fs::is_directory(outside / "src"));
  EXPECT_EQ(read_file(outside / "notes.txt"), "notes");
  EXPECT_FALSE(fs::exists(state().captures_path));

  library::sweep_local_copies(app, trash);  // nothing left to move
  EXPECT_EQ(broadcasts(), 1u);
}

TEST_F(Thumbnails, MadeForAVideoAndAScreenshotByTheMediaModule) {
  klavora::testing::VideoFixture clip;
  clip.width = 1280;
  clip.height = 720;
  clip.frames = 30;
  clip.layout = klavora::testing::FixtureLayout::faststart;
  auto video = capture("v1", "clip.mp4");
  ASSERT_TRUE(klavora::testing::write_video_fixture(video.path, clip));
  auto shot = capture("i1", "shot.png", CaptureKind::image);
  ASSERT_TRUE(klavora::testing::write_still_fixture(shot.path, klavora::testing::StillFormat::png, 300, 900));
  load({video, shot});

  library::make_thumb(app, "v1", video.path);
  library::make_thumb(app, "i1", shot.path);

  const fs::path video_thumb = state().thumbs_dir / "v1.jpg";
  const fs::path shot_thumb = state().thumbs_dir / "i1.jpg";
  ASSERT_TRUE(is_jpeg(video_thumb));
  ASSERT_TRUE(is_jpeg(shot_thumb));
  auto vi = klavora::testing::inspect_still(video_thumb);
  auto si = klavora::testing::inspect_still(shot_thumb);
  ASSERT_TRUE(vi && si);
  EXPECT_EQ(std::make_pair(vi->width, vi->height), std::make_pair(640, 360));
  EXPECT_EQ(si->height, 640);
  EXPECT_NEAR(si->width, 213, 1);
  EXPECT_EQ(items()[0].thumb, video_thumb);
  EXPECT_EQ(items()[1].thumb, shot_thumb);
  EXPECT_EQ(saved_items()[1].thumb, shot_thumb);
  EXPECT_EQ(library::item_thumb(app, "i1"), shot_thumb);
  EXPECT_EQ(broadcasts(), 2u);

  fs::remove(shot_thumb);
  EXPECT_EQ(library::item_thumb(app, "i1"), std::nullopt);
  EXPECT_EQ(library::item_thumb(app, "nope"), std::nullopt);
}

TEST_F(Thumbnails, AFailureIsAWarningAndChangesNothing) {
  LogCapture logs;
  auto broken = capture("v1", "broken.mp4");  // holds text, not a video
  load({broken});
  library::make_thumb(app, "v1", broken.path);
  auto warned = logs.find(Level::warn, "thumbnail not made");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("id"), "v1");
  EXPECT_EQ(warned[0].field("error"), "could not read " + broken.path.string() + " for a thumbnail");
  EXPECT_EQ(items()[0].thumb, std::nullopt);
  EXPECT_FALSE(fs::exists(state().captures_path));
  EXPECT_EQ(broadcasts(), 0u);
}

TEST_F(Thumbnails, AnIdThatLeftTheLibraryStillGetsItsFileAndASave) {
  auto shot = capture("i1", "shot.png", CaptureKind::image);
  ASSERT_TRUE(klavora::testing::write_still_fixture(shot.path, klavora::testing::StillFormat::png, 64, 64));
  library::make_thumb(app, "i1", shot.path);
  EXPECT_TRUE(is_jpeg(state().thumbs_dir / "i1.jpg"));
  EXPECT_TRUE(saved_items().empty());
  EXPECT_EQ(broadcasts(), 1u);
}

TEST_F(Thumbnails, StartupSweepsThenBackfills) {
  auto shared = capture("v1", "shared.mp4");  // swept first: gets no thumbnail
  shared.share_url = "https://klavora.test/b/g1";
  shared.uploaded_at_ms = 1;
  auto fresh = capture("i1", "fresh.png", CaptureKind::image);
  auto lost_thumb = capture("i2", "lost.png", CaptureKind::image);
  lost_thumb.thumb = state().thumbs_dir / "i2.jpg";  // recorded, but the file is gone
  auto gone = capture("i3", "gone.png", CaptureKind::image);
  for (auto* item : {&fresh, &lost_thumb})
    ASSERT_TRUE(klavora::testing::write_still_fixture(item->path, klavora::testing::StillFormat::png, 100, 80));
  fs::remove(gone.path);
  load({shared, fresh, lost_thumb, gone});
  state().settings.with([&](Settings& s) {
    s.keep_local_days = 0;
    s.movies_dir = dir();  // the sweep moves only files inside the capture folders
  });

  LogCapture logs;
  library::spawn_startup_sweep(app);
  ASSERT_TRUE(eventually([&] {
    auto now = items();
    return now[1].thumb && now[2].thumb && fs::exists(*now[2].thumb);
  })) << "the backfill did not make the thumbnails";
  // The sweep's broadcast and one per thumbnail: the thread is done with the program.
  ASSERT_TRUE(eventually([&] { return broadcasts() >= 3; }));

  auto now = items();
  EXPECT_EQ(now[1].thumb, state().thumbs_dir / "i1.jpg");
  EXPECT_EQ(now[2].thumb, state().thumbs_dir / "i2.jpg");  // the same file name again
  EXPECT_TRUE(is_jpeg(state().thumbs_dir / "i2.jpg"));
  EXPECT_EQ(now[0].thumb, std::nullopt);
  EXPECT_EQ(now[3].thumb, std::nullopt);
  EXPECT_FALSE(fs::exists(shared.path));  // in the Trash
  EXPECT_FALSE(fs::exists(state().thumbs_dir / "v1.jpg"));
  EXPECT_EQ(logs.find(Level::info, "local copy cleaned up").size(), 1u);
  EXPECT_TRUE(logs.find(Level::warn, "thumbnail not made").empty());
  EXPECT_EQ(saved_items().size(), 4u);

  // Everything has a usable thumbnail now (or no file): no second thread.
  EXPECT_FALSE(library::backfill_thumbs(app));
}

TEST_F(Thumbnails, ANewCapturesThumbnailIsMadeOnAThreadThenTheStateGoesOut) {
  auto shot = capture("i1", "shot.png", CaptureKind::image);
  ASSERT_TRUE(klavora::testing::write_still_fixture(shot.path, klavora::testing::StillFormat::png, 120, 90));
  load({shot});
  library::spawn_make_thumb(app, "i1", shot.path);
  // One broadcast for the recorded thumbnail, one more once the thread is done.
  ASSERT_TRUE(eventually([&] { return broadcasts() >= 2; }));
  EXPECT_EQ(items()[0].thumb, state().thumbs_dir / "i1.jpg");
  EXPECT_TRUE(is_jpeg(state().thumbs_dir / "i1.jpg"));
}

// The program leaving (its loop has ended): the thumbnail being made is finished, with its index save,
// before finish_thumb_writes answers; the backfill makes no other one after it and no new thumbnail
// thread starts, so nothing writes into the data folder any more (nor leaves a temporary file there).
TEST_F(Thumbnails, LeavingFinishesTheThumbnailBeingMadeAndStartsNoOther) {
  auto first = capture("i1", "first.png", CaptureKind::image);
  auto second = capture("i2", "second.png", CaptureKind::image);
  load({first, second});
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false, released = false;
  std::vector<std::string> made;
  auto make = [&](const fs::path&, const fs::path& jpeg, std::uint32_t) -> klavora::Result<void> {
    {
      std::unique_lock lock(mutex);
      entered = true;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
    }
    write_file(jpeg, "jpeg");
    std::lock_guard lock(mutex);
    made.push_back(jpeg.filename().string());
    return klavora::ok();
  };
  ASSERT_TRUE(library::backfill_thumbs(app, make));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return entered; }));
  }

  auto finished =
      std::async(std::launch::async, [&] { return library::finish_thumb_writes(app, std::chrono::seconds(60)); });
  ASSERT_TRUE(eventually([&] { return state().library.thumb_writes.closing(); }));
  // The first thumbnail is still being made: leaving waits for it.
  EXPECT_EQ(finished.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  ASSERT_TRUE(finished.get());

  EXPECT_EQ(made, std::vector<std::string>{"i1.jpg"});
  EXPECT_EQ(saved_items().at(0).thumb, state().thumbs_dir / "i1.jpg");
  EXPECT_FALSE(library::backfill_thumbs(app, make));
  library::spawn_make_thumb(app, "i2", second.path);
  EXPECT_EQ(state().library.thumb_writes.running(), 0u) << "a thumbnail thread started after leaving";
  EXPECT_EQ(made.size(), 1u);
}

namespace {

// captures-set-aside.jsonl beside the index, line by line.
std::vector<std::string> set_aside_lines(const fs::path& index) {
  std::vector<std::string> lines;
  std::ifstream in(index.parent_path() / "captures-set-aside.jsonl");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

CaptureItem item_of_line(const std::string& line) {
  auto parsed = klavora::json::parse_strict(line);
  EXPECT_TRUE(parsed) << line;
  if (!parsed) return {};
  auto item = library::item_from_json(*parsed);
  EXPECT_TRUE(item) << line;
  return item ? *item : CaptureItem{};
}

}  // namespace

// A captures.json of 60 (written by hand or by an older version) plus one new capture: the index keeps
// the 50 newest and the 11 others, with their links, are appended to the set-aside file beside it.
TEST_F(LibraryOps, ALongIndexKeepsTheNewest50AndSetsTheOthersAsideWithTheirLinks) {
  std::vector<CaptureItem> sixty;
  for (int i = 0; i < 60; ++i) {
    auto c = capture("v" + std::to_string(1000 - i), "clip" + std::to_string(i) + ".mp4");
    c.share_url = "https://klavora.test/b/g" + std::to_string(i);
    c.expires_at_ms = 1'900'000'000'000;
    c.uploaded_at_ms = 1'772'874'303'000;
    sixty.push_back(c);
  }
  ASSERT_TRUE(library::write_index(state().captures_path, sixty));
  auto loaded = library::load_items(state().captures_path);
  ASSERT_EQ(loaded.items.size(), 60u);
  load(loaded.items);
  // A line already there, cut short by a crash: kept byte for byte, never written over.
  const fs::path aside = state().captures_path.parent_path() / "captures-set-aside.jsonl";
  write_file(aside, R"({"id":"earlier")");

  LogCapture log;
  auto fresh = capture("v2000", "new.mp4");
  library::add_item(app, fresh);
  auto saved = saved_items();
  ASSERT_EQ(saved.size(), 50u);
  EXPECT_EQ(saved[0].id, "v2000");
  for (std::size_t i = 1; i < 50; ++i) EXPECT_EQ(saved[i], sixty[i - 1]) << i;
  EXPECT_EQ(items().size(), 50u);

  auto lines = set_aside_lines(state().captures_path);
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], R"({"id":"earlier")");
  for (std::size_t i = 0; i < 11; ++i) EXPECT_EQ(item_of_line(lines[i + 1]), sixty[49 + i]) << i;
  EXPECT_EQ(fs::status(aside).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  auto told = log.find(Level::info, "captures set aside");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].field("count"), "11");
  EXPECT_EQ(told[0].field("path"), aside.string());

  // The next addition appends the one it drops after them.
  library::add_item(app, capture("v2001", "newer.mp4"));
  lines = set_aside_lines(state().captures_path);
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(item_of_line(lines[1]), sixty[49]);
  EXPECT_EQ(item_of_line(lines[12]), sixty[48]);
  EXPECT_EQ(saved_items().size(), 50u);
}

// When the set-aside file cannot be written, captures.json is left holding the dropped entries; the
// next save that can write them sets them aside then.
TEST_F(LibraryOps, DroppedEntriesStayInTheIndexWhileTheyCannotBeSetAside) {
  std::vector<CaptureItem> fifty;
  for (int i = 0; i < 50; ++i) {
    auto c = capture("v" + std::to_string(1000 - i), "clip" + std::to_string(i) + ".mp4");
    c.share_url = "https://klavora.test/b/g" + std::to_string(i);
    fifty.push_back(c);
  }
  ASSERT_TRUE(library::write_index(state().captures_path, fifty));
  load(fifty);
  const fs::path aside = state().captures_path.parent_path() / "captures-set-aside.jsonl";
  fs::create_directories(aside);  // a folder in its place: neither readable as a file nor replaceable

  LogCapture log;
  library::add_item(app, capture("v2000", "new.mp4"));
  EXPECT_EQ(saved_items().size(), 50u) << "the index on disk is the one from before";
  EXPECT_EQ(saved_items().back(), fifty.back());
  auto warned = log.find(Level::warn, "could not set captures aside; the index keeps them");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("count"), "1");

  fs::remove(aside);
  library::clear_title_suggestion(app, "v2000");  // any later save
  auto lines = set_aside_lines(state().captures_path);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(item_of_line(lines[0]), fifty.back());
  auto saved = saved_items();
  ASSERT_EQ(saved.size(), 50u);
  EXPECT_EQ(saved[0].id, "v2000");
}

// A capture whose path is not valid UTF-8 (made before the folders were checked, or a HOME with such a
// name) neither stops captures.json from being saved nor blanks the state the windows get.
TEST_F(LibraryOps, OneCaptureWithAPathThatIsNotUtf8NeverStopsTheIndexOrTheState) {
  auto odd = capture("i1", "Bild\xff.png", CaptureKind::image);
  odd.file_name = "Bild\xef\xbf\xbd.png";  // as the program names it for the views
  odd.share_url = "https://klavora.test/b/odd";
  odd.thumb = dir() / "thumbs\xfe.jpg";
  auto plain = capture("v2", "plain.mp4");
  load({plain, odd});

  LogCapture log;
  library::add_item(app, capture("v3", "new.mp4"));
  auto saved = saved_items();
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved[0].id, "v3");
  EXPECT_EQ(saved[2].id, "i1");
  EXPECT_EQ(saved[2].share_url, odd.share_url) << "the link is kept";
  EXPECT_EQ(saved[2].path, dir() / "Bild\xef\xbf\xbd.png");
  EXPECT_EQ(saved[2].thumb, dir() / "thumbs\xef\xbf\xbd.jpg");
  auto warned = log.find(Level::warn, "capture path is not valid UTF-8; stored with its bad bytes replaced");
  ASSERT_FALSE(warned.empty());
  EXPECT_EQ(warned[0].field("id"), "i1");
  EXPECT_EQ(items()[2].path, odd.path) << "memory keeps the real path";

  auto view = call("get_state");
  ASSERT_TRUE(view) << view.error();
  ASSERT_EQ((*view)["items"].size(), 3u);
  EXPECT_EQ((*view)["items"][2]["id"], "i1");
  EXPECT_EQ((*view)["items"][2]["share_url"], "https://klavora.test/b/odd");
}

// At start, what interrupted screenshots left in the screenshots folder goes: the hidden file a picture
// is written to before it takes its name, and an empty "Screenshot ….png" the library does not list.
// Anything else there, whatever it is called, stays as it is.
TEST_F(LibraryOps, StartupRemovesWhatInterruptedScreenshotsLeftAndNothingElse) {
  const fs::path outside = dir() / "elsewhere";
  fs::create_directories(outside);
  write_file(outside / "empty.png", "");
  enum class Kind { file, empty_file, folder, link };
  const struct {
    const char* name;
    Kind kind;
    bool listed;
    bool removed;
  } cases[] = {
      {".Screenshot 2026-01-02 at 10.11.12.png.i19b7e2a1c04.tmp", Kind::file, false, true},  // a kill mid-write
      {".Screenshot 2026-01-02 at 10.11.13.png.i19b7e2a1c05.tmp", Kind::empty_file, false, true},
      {"Screenshot 2026-01-02 at 10.11.14.png", Kind::empty_file, false, true},  // an older version's claim
      {"Screenshot 2026-01-02 at 10.11.15 (2).png", Kind::empty_file, false, true},
      {"Screenshot 2026-01-02 at 10.11.16.png", Kind::empty_file, true, false},  // the library names it
      {"Screenshot 2026-01-02 at 10.11.17.png", Kind::file, false, false},       // a picture, unlisted
      {".Screenshot 2026-01-02 at 10.11.18.png.i19b7e2a1c06.tmp", Kind::folder, false, false},
      {".Screenshot 2026-01-02 at 10.11.19.png.i19b7e2a1c07.tmp", Kind::link, false, false},
      {"Screenshot 2026-01-02 at 10.11.20.png", Kind::link, false, false},  // to an empty file elsewhere
      {".notes.tmp", Kind::file, false, false},                             // the user's own hidden files
      {".Screenshot 2026-01-02 at 10.11.21.png.tmp", Kind::file, false, false},
      {".Screenshot 2026-01-02 at 10.11.22.png.v19b7e2a1c08.tmp", Kind::file, false, false},
      {".Recording 2026-01-02 at 10.11.23.mp4.i19b7e2a1c09.tmp", Kind::file, false, false},
      {".Screenshot 2026-01-02 at 10.11.24.png.i19b7e2a1c0A.tmp", Kind::file, false, false},
      {"Recording 2026-01-02 at 10.11.25.mp4", Kind::empty_file, false, false},  // recovery's business
      {"screenshot 2026-01-02 at 10.11.26.png", Kind::empty_file, false, false},
      {"Screenshot 2026-01-02 at 10.11.27.jpg", Kind::empty_file, false, false},
  };
  std::vector<CaptureItem> library;
  for (const auto& c : cases) {
    const fs::path path = dir() / c.name;
    switch (c.kind) {
      case Kind::file: write_file(path, "picture bytes"); break;
      case Kind::empty_file: write_file(path, ""); break;
      case Kind::folder: fs::create_directories(path / "inside"); break;
      case Kind::link: fs::create_symlink(outside / "empty.png", path); break;
    }
    if (c.listed) {
      CaptureItem item = capture("i" + std::to_string(library.size() + 1), c.name, CaptureKind::image);
      write_file(path, "");  // empty, as the interrupted write left it
      library.push_back(item);
    }
  }
  // A listed picture whose thumbnail the start-up thread makes after the clean-up: once it is there,
  // the clean-up is over.
  auto shot = capture("i100", "Screenshot 2026-01-02 at 10.11.30.png", CaptureKind::image);
  ASSERT_TRUE(klavora::testing::write_still_fixture(shot.path, klavora::testing::StillFormat::png, 64, 64));
  library.push_back(shot);
  load(library);
  state().settings.with([&](Settings& s) { s.pictures_dir = dir(); });

  LogCapture logs;
  library::spawn_startup_sweep(app);
  ASSERT_TRUE(eventually([&] { return fs::exists(state().thumbs_dir / "i100.jpg"); }))
      << "the start-up thread never made the thumbnail";

  for (const auto& c : cases) {
    const fs::path path = dir() / c.name;
    std::error_code ec;
    EXPECT_EQ(!fs::exists(fs::symlink_status(path, ec)), c.removed) << c.name;
  }
  EXPECT_TRUE(fs::exists(dir() / cases[6].name / "inside")) << "the folder's contents were touched";
  EXPECT_TRUE(fs::exists(outside / "empty.png")) << "a link's target was touched";
  EXPECT_TRUE(fs::exists(shot.path));
  EXPECT_EQ(logs.find(Level::info, "screenshot temporary file removed").size(), 2u);
  EXPECT_EQ(logs.find(Level::info, "empty screenshot file removed").size(), 2u);
  EXPECT_EQ(items().size(), library.size());
}
