// The library in the running program: adding, finding and changing items, claiming new capture
// files, thumbnails made by the media module with the start-up backfill, and the local-copy sweep.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "klavora/testing/media_fixtures.h"
#include "klavora/testing/media_inspect.h"
#include "library/library_ops.h"
#include "library/local_copies.h"
#include "library/thumbnails.h"
#include "library_app_fixture.h"
#include "library_test_support.h"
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

  state().settings.with([](Settings& s) { s.keep_local_days = 30; });
  library::sweep_local_copies(app, trash);
  EXPECT_EQ(trash.moved, std::vector<fs::path>{shared.path});
  EXPECT_EQ(broadcasts(), 1u);
  EXPECT_EQ(items().size(), 2u);  // entries stay, the index is not written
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
  state().settings.with([](Settings& s) { s.keep_local_days = 0; });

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
