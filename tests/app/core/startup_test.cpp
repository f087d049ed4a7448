// The first half of start-up on a temporary HOME with the recording shell: folders, the migration
// from the older identifier's folder, the stored files, the record brand and the tray.
#include <gtest/gtest.h>

#include "core/app.h"
#include "wiring/setup.h"
#include "wiring/snapshot.h"
#include "core/state.h"
#include "klavora/base/json.h"
#include "klavora/shell/fake_shell.h"
#include "klavora/testing/temp_dir.h"

namespace fs = std::filesystem;
using namespace klavora;
using klavora::testing::read_file;
using klavora::testing::write_file;

namespace {

// Starts the program's state on a temporary data folder with a fake shell, then compares the
// AppState, the files on disk and the JSON snapshot with fixed expectations. A test first writes
// files into data() or older(), then calls start(), because build_state reads the folders only
// while it runs. What start() returns belongs to the fixture's application, and the tray it made
// is read back from the fixture's shell. The constants hold file contents; @PATH@ has to be
// replaced by the path of an existing file before a capture counts as present.
const char* kOneCapture = R"([
  {
    "id": "v1",
    "kind": "video",
    "path": "@PATH@",
    "file_name": "a.mp4",
    "created_at_ms": 1,
    "duration_secs": 2.0,
    "bytes": 10,
    "width": 2,
    "height": 2,
    "share_url": null,
    "expires_at_ms": null,
    "brand_id": null,
    "uploaded_at_ms": null,
    "thumb": null,
    "title_suggestion": null,
    "on_disk": true
  }
])";

// The default brand stands second on purpose: a result of b2 can then only come from is_default,
// and b1 only from being chosen by id or by position.
const char* kTwoBrands =
    R"([{"id":"b1","name":"One","accent":"#000000","is_default":false},{"id":"b2","name":"Two","accent":"#111111","is_default":true}])";

// Member order matters: home is constructed first, so the temporary folders are in place before
// application is built, and it is destroyed last. The shell has to outlive application, which
// draws its tray through it.
struct StartupFixture : ::testing::Test {
  klavora::testing::TempHome home;
  shell::FakeShell shell;
  app::App application{shell, *config::build_app_context()};
  fs::path data() { return home.data_home() / "com.orvendel.klavora"; }
  fs::path older() { return home.data_home() / "com.orvendel.tessil"; }
  // Call it once per test, after the files are written. It uses EXPECT_TRUE because the ASSERT
  // macros cannot be used in a function that returns a value; on failure the error text is printed
  // and the test goes on.
  app::AppState& start() {
    auto r = app::build_state(application);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return application.state();
  }
};

}  // namespace

TEST_F(StartupFixture, FirstStartWritesNothingAndStartsFromDefaults) {
  auto& state = start();
  EXPECT_FALSE(fs::exists(data() / "settings.json"));
  EXPECT_FALSE(fs::exists(data() / "captures.json"));
  EXPECT_TRUE(state.items.get().empty());
  // With no brands.json the list is not empty but holds one built-in brand, and the record brand
  // resolves to that brand's id.
  ASSERT_EQ(state.brands.get().size(), 1u);
  EXPECT_EQ(state.brands.get()[0].id, "personal");
  EXPECT_EQ(state.record_brand_id.get(), "personal");
  EXPECT_EQ(state.settings.get(), app::Settings{});
  EXPECT_FALSE(state.tokens.get());
  EXPECT_TRUE(state.upload_status.get().empty());
  EXPECT_TRUE(state.queue->queue.entries.empty());
  EXPECT_TRUE(state.remote.get().empty());
  EXPECT_TRUE(state.trails && state.hide_notifications);
  // The flags are joined into one check, so a failure says that at least one of them is set but
  // not which.
  EXPECT_FALSE(state.highlight || state.camera_on || state.signing_in || state.needs_signin);
  auto options = state.record_options.get();
  EXPECT_EQ(options.exclude_bundle_ids, std::vector<std::string>{"com.orvendel.klavora"});
  EXPECT_EQ(options.fps, 30u);
  EXPECT_EQ(state.thumbs_dir, data() / "thumbs");
  EXPECT_EQ(state.account_path, data() / "account.json");
  // The tray item with its menu in order.
  ASSERT_TRUE(shell.tray);
  EXPECT_EQ(shell.tray->id, "main");
  // The ids are collected in menu order and compared as one list, so a moved, missing or extra
  // entry fails. Entries with an empty id count too.
  std::vector<std::string> ids;
  for (const auto& m : shell.tray->menu) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"record", "record_area", "prompter", "", "shot", "shot_full", "", "open",
                                           "check_updates", "", "quit"}));
}

TEST_F(StartupFixture, OldLibraryIsCopiedWhenThisOneHasNone) {
  // The library keeps captures whose file is there.
  auto video = home.home() / "Videos/a.mp4";
  write_file(video, "video");
  std::string captures = kOneCapture;
  // The placeholder is six characters long, hence the 6. The path goes into the JSON text
  // unescaped, which holds as long as it has no quote or backslash.
  captures.replace(captures.find("@PATH@"), 6, video.string());
  write_file(older() / "captures.json", captures);
  write_file(older() / "brands.json", kTwoBrands);
  // This folder already has brands but no captures.json. The copy is decided by the captures file
  // alone, so these brands do not hold it back.
  write_file(data() / "brands.json", R"([{"id":"new","name":"New","accent":"#222222","is_default":true}])");
  auto& state = start();
  // The comparison is byte for byte: the file is copied as it stands, and start-up does not write
  // it again in another layout.
  EXPECT_EQ(read_file(data() / "captures.json"), captures);
  EXPECT_EQ(read_file(data() / "brands.json"), kTwoBrands);  // the older brands.json replaces the newer
  ASSERT_EQ(state.items.get().size(), 1u);
  EXPECT_EQ(state.items.get()[0].id, "v1");
  EXPECT_EQ(state.record_brand_id.get(), "b2");  // the default brand
}

TEST_F(StartupFixture, NothingIsCopiedWhenCapturesExist) {
  // An empty list is still a library. The presence of captures.json decides, not whether it holds
  // anything, and then the older brands stay behind as well.
  write_file(data() / "captures.json", "[]");
  write_file(older() / "captures.json", kOneCapture);
  write_file(older() / "brands.json", kTwoBrands);
  auto& state = start();
  EXPECT_EQ(read_file(data() / "captures.json"), "[]");
  EXPECT_FALSE(fs::exists(data() / "brands.json"));
  EXPECT_TRUE(state.items.get().empty());
}

// An index that does not read is set aside, not taken for a folder that never held one: the older
// identifier's library is not brought over it, neither at this start nor at the next ones, also when
// the empty index that stands in its place has gone.
TEST_F(StartupFixture, AnUnreadableIndexNeverBringsBackTheOlderLibrary) {
  const std::string mine = R"([{"id":"b9","name":"Mine","accent":"#333333","is_default":true}])";
  // The text breaks off inside the first object, so it cannot be parsed, though the file does
  // exist.
  write_file(data() / "captures.json", "[{\"id\": \"v1\", \"kind\"");
  write_file(data() / "brands.json", mine);
  write_file(older() / "captures.json", kOneCapture);
  write_file(older() / "brands.json", kTwoBrands);

  auto& state = start();
  EXPECT_TRUE(state.items.get().empty());
  EXPECT_EQ(read_file(data() / "captures.json"), "[]") << "an empty index stands in its place";
  EXPECT_EQ(read_file(data() / "brands.json"), mine);

  // The order of the passes matters: the first start finds the empty index left by the start
  // above, and the second one removes it before starting. Each pass builds a new App and shell on
  // the same folder, as a restart of the program would.
  for (const bool empty_index_gone : {false, true}) {
    SCOPED_TRACE(empty_index_gone ? "without the empty index" : "with the empty index");
    // Now captures.json is missing just as in the test where the older library is copied, so the
    // absence of the index alone must not be enough to start the copy.
    if (empty_index_gone) fs::remove(data() / "captures.json");
    shell::FakeShell next_shell;
    app::App next{next_shell, *config::build_app_context()};
    ASSERT_TRUE(app::build_state(next));
    EXPECT_TRUE(next.state().items.get().empty());
    EXPECT_EQ(read_file(data() / "brands.json"), mine);
    EXPECT_NE(read_file(data() / "captures.json"), kOneCapture);
  }
}

TEST_F(StartupFixture, RecordBrandFileAndSignInMarker) {
  write_file(data() / "brands.json", kTwoBrands);
  // The id matches b1 only once the white space around it is trimmed. The default is b2, so a
  // result of b1 shows that the file wins over the default.
  write_file(data() / "record-quib", "  b1\n");
  // The marker is empty because its existence is what counts. There is no account.json here, and a
  // readable one would cancel the need to sign in.
  write_file(data() / "session-ended", "");
  auto& state = start();
  EXPECT_EQ(state.record_brand_id.get(), "b1");
  EXPECT_TRUE(state.needs_signin);
}

TEST_F(StartupFixture, UnknownRecordBrandFallsBackAndTheSnapshotIsComplete) {
  write_file(
      data() / "brands.json",
      R"([{"id":"a","name":"A","accent":"#000000","is_default":false},{"id":"b","name":"B","accent":"#000000","is_default":false}])");
  write_file(data() / "record-quib", "gone");
  auto& state = start();
  EXPECT_EQ(state.record_brand_id.get(), "a");  // no default brand: the first
  auto view = app::snapshot(application, state).value();
  // Keys are gathered in the order the snapshot holds them, so the check covers names, order and
  // completeness. A field added to the snapshot has to be added here at the same place.
  std::vector<std::string> keys;
  for (auto it = view.begin(); it != view.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"permission",
                                            "recording",
                                            "items",
                                            "shortcuts",
                                            "options",
                                            "trails",
                                            "highlight",
                                            "hide_notifications",
                                            "brands",
                                            "record_brand_id",
                                            "account",
                                            "signing_in",
                                            "sync",
                                            "site_url",
                                            "settings",
                                            "uploads",
                                            "upload_status",
                                            "needs_signin",
                                            "camera_on",
                                            "microphone_permission",
                                            "camera_permission",
                                            "remote"}));
  // The snapshot of an idle program keeps every recording field: the counters are zero and
  // started_at_ms is null rather than left out.
  EXPECT_EQ(view["recording"].dump(), R"({"active":false,"paused":false,"elapsed_ms":0,"started_at_ms":null})");
  EXPECT_TRUE(view["account"].is_null());
  EXPECT_EQ(view["remote"], json::Json::array());
  EXPECT_EQ(view["shortcuts"].dump(), R"({"record":"⌃⌥R","screenshot":"⌃⌥S"})");
}

TEST_F(StartupFixture, ACapturesFileMadeLongOutsideTheProgramShowsItsFirst50) {
  // 10,000 captures of one existing file: all are kept, but the windows are shown the first 50 only
  // (the library's limit), so a long file costs no more on every state than a full library.
  const fs::path file = home.home() / "clip.mp4";
  write_file(file, "x");
  std::string one = kOneCapture;
  one.replace(one.find("@PATH@"), 6, file.string());
  // The template is parsed once and the object copied for each entry, so only id and created_at_ms
  // differ and all entries point to the same file.
  const json::Json capture = json::Json::parse(one)[0];
  json::Json list = json::Json::array();
  for (int i = 0; i < 10'000; ++i) {
    json::Json item = capture;
    item["id"] = "v" + std::to_string(i);
    // Times fall as the index grows: v0 gets 10,000, v49 gets 9,951 and v9999 gets 1. List order
    // and newest first therefore agree, and the first 50 are v0 to v49.
    item["created_at_ms"] = 10'000 - i;
    list.push_back(item);
  }
  write_file(data() / "captures.json", list.dump());
  auto& state = start();
  EXPECT_EQ(state.items.get().size(), 10'000u) << "nothing is dropped from the list at start";

  auto view = app::snapshot(application, state).value();
  ASSERT_EQ(view["items"].size(), 50u);
  EXPECT_EQ(view["items"][0]["id"], "v0");
  EXPECT_EQ(view["items"][49]["id"], "v49");
  EXPECT_EQ(view["items"][49]["on_disk"], true);
  // The limit applies when the snapshot is made. Neither the list in memory nor the stored file
  // may be shortened by it, or captures would be lost.
  EXPECT_EQ(json::Json::parse(read_file(data() / "captures.json")).size(), 10'000u) << "the file is left as it was";
}
