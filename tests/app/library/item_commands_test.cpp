// The library's item commands through the dispatcher: rename, delete, move, the suggested title, and
// reveal / open / copy / open link / open folder, with their answers, events and effects on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "account/brands.h"
#include "core/extensions.h"
#include "core/ops.h"
#include "klavora/base/json.h"
#include "klavora/testing/fake_service.h"
#include "library/item_commands.h"
#include "library/service_calls.h"
#include "library_app_fixture.h"
#include "library_test_support.h"
#include "klavora/testing/log_capture.h"

namespace fs = std::filesystem;
using klavora::json::Json;
using klavora::log::Level;
using klavora::testing::LogCapture;
using klavora::testing::read_file;
using klavora::testing::SentEvent;
using klavora::testing::write_file;
using namespace klavora::app;

namespace {

using ItemCommands = klavora::testing::LibraryApp;

// Keeps the order of sending, so a comparison checks sequence as well as content.
std::vector<std::string> names_of(const std::vector<SentEvent>& events) {
  std::vector<std::string> out;
  for (auto& e : events) out.push_back(e.name);
  return out;
}

// The home Trash of the shared temporary HOME.
fs::path trash_dir() { return klavora::testing::shared_home().data_home() / "Trash"; }

// Finds the .trashinfo file that records the original path, since the name inside the Trash may
// differ when it was already taken. The path is compared as plain text, so this suits only paths
// that the Trash format writes without percent-encoding.
std::optional<fs::path> trash_entry_for(const fs::path& original) {
  // The folder may not exist before the first file is trashed, and directory_iterator would throw
  // on it.
  if (!fs::exists(trash_dir() / "info")) return std::nullopt;
  for (auto& e : fs::directory_iterator(trash_dir() / "info")) {
    std::ifstream in(e.path());
    std::string line;
    while (std::getline(in, line))
      if (line == "Path=" + original.string()) return e.path();
  }
  return std::nullopt;
}

// Fails every move, to show what a delete does when the Trash says no.
class RefusingTrash final : public library::Trash {
 public:
  klavora::Result<void> move_to_trash(const fs::path&) override { return klavora::fail("the trash is full"); }
};

}  // namespace

TEST_F(ItemCommands, RenameTable) {
  // Forbidden and control characters are dropped here, not turned into spaces as in new capture
  // names. The file's own extension is added unless the typed name already ends with it in any
  // case: "clip.MP4" stays, "clip.mov" becomes "clip.mov.mp4". The NUL case passes its length, 12,
  // because the text would otherwise end at the NUL.
  struct Case {
    std::string file;    // current file name
    std::string typed;   // the name the user typed
    std::string result;  // the file name afterwards
  } cases[] = {
      {"x.mp4", "a/b:c\\d", "abcd.mp4"},
      {"x.mp4", "  spaced out \t", "spaced out.mp4"},
      {"x.mp4", "clip.MP4", "clip.MP4"},
      {"x.mp4", "clip.mov", "clip.mov.mp4"},
      {"x.png", "Shot", "Shot.png"},
      {"noext", "plain", "plain"},
      // Names that would hide or break the file lose what does that.
      {"x.mp4", "..hidden", "hidden.mp4"},
      {"x.mp4",
       std::string("nul\0and\x01"
                   "ctl\x7f",
                   12),
       "nulandctl.mp4"},
      {"x.mp4", "line\nbreak", "linebreak.mp4"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // Each case gets its own id and folder, so a file left by an earlier case cannot block a
    // rename.
    const std::string id = "v" + std::to_string(++n);
    fs::create_directories(dir() / id);
    auto item = capture(id, id + "/" + c.file);
    load({item});
    auto answer = call("rename_item", {{"id", id}, {"name", c.typed}});
    ASSERT_TRUE(answer) << answer.error();
    const fs::path renamed = dir() / id / c.result;
    EXPECT_EQ((*answer)["file_name"], c.result);
    EXPECT_EQ((*answer)["path"], renamed.string());
    EXPECT_TRUE(fs::exists(renamed));
    // The old path must be gone: the file is moved, not copied.
    EXPECT_FALSE(fs::exists(item.path));
    ASSERT_EQ(saved_items().size(), 1u);
    EXPECT_EQ(saved_items()[0].path, renamed);
    EXPECT_EQ(saved_items()[0].file_name, c.result);
  }
  auto sent = events();
  // The events were not read inside the loop, so one for each successful rename has gathered here.
  ASSERT_EQ(sent.size(), std::size(cases));
  EXPECT_EQ(sent[0].name, "app_item_renamed");
  // The event carries the kind alone; neither the old nor the new name is sent.
  EXPECT_EQ(sent[0].properties, (Json{{"kind", "video"}}));
}

TEST_F(ItemCommands, RenameCutsLongNamesOnACharacterKeepingTheExtension) {
  auto item = capture("v1", "x.mp4");
  load({item});
  std::string typed;
  for (int i = 0; i < 200; ++i) typed += "é";  // 400 bytes
  auto answer = call("rename_item", {{"id", "v1"}, {"name", typed}});
  ASSERT_TRUE(answer) << answer.error();
  const std::string name = (*answer)["file_name"];
  EXPECT_LE(name.size(), 255u);
  EXPECT_TRUE(name.ends_with(".mp4"));
  // The extension takes 4 of the 255 bytes. The other 251 hold 125 two-byte characters, so the
  // name has 4 + 250 = 254 bytes; a cut at 255 would split a character.
  EXPECT_EQ(name.size(), 4 + 2 * ((255 - 4) / 2));  // whole characters only
  EXPECT_TRUE(fs::exists(dir() / name));
}

TEST_F(ItemCommands, RenameRefusals) {
  auto item = capture("v1", "x.mp4");
  auto other = capture("v2", "taken.mp4");
  load({item, other});
  // Taken after the load, so that the comparison at the end covers the refused commands only.
  const auto before = broadcasts();

  // A name with nothing left after cleaning is refused as empty. "taken" and "taken.mp4" both lead
  // to taken.mp4 and meet the same refusal. The last two cases fail on the arguments themselves,
  // and the text names the argument and the command.
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {{{"id", "nope"}, {"name", "y"}}, "unknown capture"},
      {{{"id", "v1"}, {"name", "  \t "}}, "a name is needed"},
      {{{"id", "v1"}, {"name", "/:\\"}}, "a name is needed"},
      {{{"id", "v1"}, {"name", "taken"}}, "a file with that name already exists"},
      {{{"id", "v1"}, {"name", "taken.mp4"}}, "a file with that name already exists"},
      {{{"id", "v1"}}, "invalid args `name` for command `rename_item`: command rename_item missing required key name"},
      {{{"id", "v1"}, {"name", 7}},
       "invalid args `name` for command `rename_item`: invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto answer = call("rename_item", c.args);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
  // Each file still holds its own name as text, so neither was overwritten by the other.
  EXPECT_EQ(read_file(item.path), "x.mp4");
  EXPECT_EQ(read_file(other.path), "taken.mp4");
  EXPECT_EQ(items()[0].path, item.path);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(broadcasts(), before);
  // The load does not write the captures file, so its absence shows that no refusal saved
  // anything.
  EXPECT_FALSE(fs::exists(state().captures_path));
}

TEST_F(ItemCommands, RenameToTheCurrentNameChangesNothing) {
  auto item = capture("v1", "x.mp4");
  load({item});
  // All three end up as x.mp4: the ends are trimmed and the extension is added where it is absent.
  // The file already there is the capture's own, so this must not be refused as a taken name.
  for (const char* typed : {"x", "x.mp4", " x "}) {
    auto answer = call("rename_item", {{"id", "v1"}, {"name", typed}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, *item_to_json(item));
  }
  EXPECT_FALSE(fs::exists(state().captures_path));  // nothing saved
  EXPECT_EQ(broadcasts(), 0u);
  EXPECT_TRUE(events().empty());
}

TEST_F(ItemCommands, RenameKeepsShareLinkStageAndSuggestion) {
  auto item = capture("v1", "x.mp4");
  item.share_url = "https://klavora.test/b/g1";
  item.title_suggestion = "Weekly demo";
  load({item});
  // Upload status is keyed by the capture's id, not by its path, so a rename must leave the entry
  // in place.
  state().upload_status.set({{"v1", UploadQueued{}}});
  auto answer = call("rename_item", {{"id", "v1"}, {"name", "y"}});
  ASSERT_TRUE(answer) << answer.error();
  // Read back from the library, since a rename that rebuilt the item from its new path would lose
  // these fields.
  auto stored = items()[0];
  EXPECT_EQ(stored.share_url, item.share_url);
  EXPECT_EQ(stored.title_suggestion, item.title_suggestion);
  EXPECT_EQ(state().upload_status.get().count("v1"), 1u);
}

TEST_F(ItemCommands, DeleteMovesTheFileToTheTrashAndForgetsTheCapture) {
  auto kept = capture("v2", "kept.mp4");
  auto item = capture("v1", "clip.mp4");
  item.share_url = "https://klavora.test/b/g1";
  // A real thumbnail file, so that the check below can tell whether the delete touched it.
  write_file(state().thumbs_dir / "v1.jpg", "jpeg");
  item.thumb = state().thumbs_dir / "v1.jpg";
  load({item, kept, item});  // the id twice: every entry with it goes
  // A second capture has its own status and queue entry, to show that the delete removes by id and
  // does not clear everything.
  state().upload_status.set({{"v1", UploadQueued{}}, {"v2", UploadQueued{}}});
  {
    // The queue is shared state guarded by this mutex. The block ends before the command is
    // called, so the lock is free when the command drops v1 from the queue.
    std::lock_guard lock(state().queue->mutex);
    state().queue->queue.enqueue({"v1", 1, 0, 0, false, false});
    state().queue->queue.enqueue({"v2", 2, 0, 0, false, false});
  }

  auto answer = call("delete_item", {{"id", "v1"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json(nullptr));

  EXPECT_FALSE(fs::exists(item.path));
  auto info = trash_entry_for(item.path);
  ASSERT_TRUE(info) << "no .trashinfo records " << item.path;
  EXPECT_EQ(info->extension(), ".trashinfo");
  // The Trash pairs files/NAME with info/NAME.trashinfo, so the stem of the info file is the name
  // of the trashed file. Its content proves that the capture itself was moved.
  EXPECT_EQ(read_file(trash_dir() / "files" / info->stem()), "clip.mp4");
  EXPECT_TRUE(fs::exists(state().thumbs_dir / "v1.jpg"));  // the thumbnail stays

  ASSERT_EQ(items().size(), 1u);
  EXPECT_EQ(items()[0].id, "v2");
  // The saved list must agree with the one in memory, or the capture would be back after the next
  // start.
  ASSERT_EQ(saved_items().size(), 1u);
  EXPECT_EQ(saved_items()[0].id, "v2");
  EXPECT_EQ(state().upload_status.get().count("v1"), 0u);
  EXPECT_EQ(state().upload_status.get().count("v2"), 1u);
  {
    std::lock_guard lock(state().queue->mutex);
    EXPECT_EQ(state().queue->queue.waiting_ids(), std::vector<std::string>{"v2"});
  }
  // One broadcast for the whole delete, although two entries with the id went.
  EXPECT_EQ(broadcasts(), 1u);
  auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "app_item_deleted");
  // "shared" is true because the item had a share link; the link itself is not sent.
  EXPECT_EQ(sent[0].properties, (Json{{"kind", "video"}, {"shared", true}}));
}

TEST_F(ItemCommands, DeleteOfAFileAlreadyGoneOnlyForgetsIt) {
  auto item = capture("i1", "shot.png", CaptureKind::image);
  // The file goes before the command runs, so there is nothing to trash. That must not count as a
  // failure, or the entry could not be removed.
  fs::remove(item.path);
  load({item});
  ASSERT_TRUE(call("delete_item", {{"id", "i1"}}));
  EXPECT_TRUE(items().empty());
  EXPECT_FALSE(trash_entry_for(item.path));
  auto sent = events();
  // The event is sent as for any other delete. "shared" is false as this item has no link.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].properties, (Json{{"kind", "image"}, {"shared", false}}));
}

// captures.json is a file anyone can edit: an entry naming a folder, a FIFO or a device leaves the
// library, but what it names is left where it is (the answer and the log say so); an entry naming a
// symbolic link sends the link itself to the Trash, never what it points to.
TEST_F(ItemCommands, DeleteMovesOnlyACaptureFileAndLeavesAnythingElseAlone) {
  LogCapture logs;
  const fs::path folder = dir() / "Projects";
  write_file(folder / "thesis.txt", "years of work");
  const fs::path fifo = dir() / "pipe.mp4";
  // A FIFO has no content to compare, and opening one to read would wait for a writer, so the test
  // later checks its type instead.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path target = dir() / "elsewhere.mp4";
  write_file(target, "not this one");
  const fs::path file_link = dir() / "link.mp4";
  fs::create_symlink(target, file_link);
  const fs::path folder_link = dir() / "folder-link.mp4";
  // A link to a folder must be judged as a link. Following it would make it look like a folder and
  // leave it in place.
  fs::create_symlink(folder, folder_link);

  struct Case {
    const char* name;
    fs::path path;
    // For the refused cases this is the wording used both in the answer and in the log's reason
    // field.
    std::string what;  // empty: moved to the Trash
  };
  const std::vector<Case> cases = {
      {"folder", folder, "a folder"},        {"fifo", fifo, "a FIFO"},
      {"device", "/dev/null", "a device"},   {"link to a file", file_link, ""},
      {"link to a folder", folder_link, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto item = capture("v1", "kept.mp4");
    // Starts from an ordinary capture and then changes only the path, as an edited captures.json
    // would.
    item.path = c.path;
    auto other = capture("v2", "other.mp4");
    load({item, other});
    // Each case counts its own warnings, so those of earlier cases have to go.
    logs.clear();
    auto answer = call("delete_item", {{"id", "v1"}});
    if (c.what.empty()) {
      ASSERT_TRUE(answer) << answer.error();
      // symlink_status looks at the link itself. A check that followed it would report on the
      // target.
      EXPECT_FALSE(fs::symlink_status(c.path).type() == fs::file_type::symlink) << "the link stayed";
      EXPECT_TRUE(trash_entry_for(c.path)) << "no .trashinfo records the link";
      EXPECT_TRUE(logs.find(Level::warn, "capture file left alone").empty());
    } else {
      ASSERT_FALSE(answer) << "a delete that left the file alone must not read as moved to the Trash";
      // The command answers with an error although the entry has been removed, so a caller must
      // not take a failed answer to mean that the library is unchanged.
      EXPECT_EQ(answer.error(), "Removed from the library. " + c.path.string() + " was left where it is: it is " +
                                    c.what + ", not a capture file.");
      EXPECT_FALSE(trash_entry_for(c.path));
      auto warned = logs.find(Level::warn, "capture file left alone");
      ASSERT_EQ(warned.size(), 1u);
      EXPECT_EQ(warned[0].field("path"), c.path.string());
      EXPECT_EQ(warned[0].field("reason"), c.what);
    }
    // Holds on both branches: v1 leaves the library in memory and on disk whether or not its file
    // was moved.
    ASSERT_EQ(items().size(), 1u);
    EXPECT_EQ(items()[0].id, "v2");
    ASSERT_EQ(saved_items().size(), 1u);
    EXPECT_EQ(saved_items()[0].id, "v2");
  }
  // Whatever the entries named is untouched: the folder with its file, the FIFO, the links' targets.
  EXPECT_EQ(read_file(folder / "thesis.txt"), "years of work");
  // The plain status is enough here, as the FIFO's path is not a link.
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
  EXPECT_EQ(read_file(target), "not this one");
  EXPECT_EQ(fs::status("/dev/null").type(), fs::file_type::character);
}

TEST_F(ItemCommands, DeleteRefusedByTheTrashKeepsEverything) {
  auto item = capture("v1", "clip.mp4");
  load({item});
  state().upload_status.set({{"v1", UploadQueued{}}});
  {
    std::lock_guard lock(state().queue->mutex);
    state().queue->queue.enqueue({"v1", 1, 0, 0, false, false});
  }
  RefusingTrash trash;
  // Called directly, not through the dispatcher, so that the refusing Trash can be passed in.
  auto answer = library::delete_item(app, "v1", trash);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "the trash is full");
  EXPECT_EQ(read_file(item.path), "clip.mp4");  // never deleted instead
  // The file must be moved before the entry, the status and the queue are touched. In the other
  // order a refusal would leave a file on disk that the library no longer knows.
  EXPECT_EQ(items().size(), 1u);
  EXPECT_EQ(state().upload_status.get().count("v1"), 1u);
  {
    std::lock_guard lock(state().queue->mutex);
    // The upload is still waiting, so a failed delete does not cancel it.
    EXPECT_EQ(state().queue->queue.waiting_ids(), std::vector<std::string>{"v1"});
  }
  EXPECT_EQ(broadcasts(), 0u);
  EXPECT_TRUE(events().empty());

  auto unknown = call("delete_item", {{"id", "nope"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown capture");
  EXPECT_EQ(broadcasts(), 0u);
}

TEST_F(ItemCommands, Move) {
  // A move accepts only a brand in this list, so "acme" has to be set before the command is
  // called.
  state().brands.set({fallback_brand(), Brand{"acme", "Acme", "#112233", false}});
  load({capture("v1", "x.mp4")});

  auto unknown_brand = call("move_item", {{"id", "v1"}, {"brandId", "nope"}});
  ASSERT_FALSE(unknown_brand);
  EXPECT_EQ(unknown_brand.error(), "unknown Quib");
  // An unknown brand stops the command before it broadcasts or sends an event, unlike the unknown
  // capture further down.
  EXPECT_EQ(broadcasts(), 0u);
  EXPECT_TRUE(events().empty());

  ASSERT_TRUE(call("move_item", {{"id", "v1"}, {"brandId", "acme"}}));
  EXPECT_EQ(items()[0].brand_id, "acme");
  EXPECT_EQ(saved_items()[0].brand_id, "acme");

  // With the file removed, its return after the next call can only come from that call's own save.
  fs::remove(state().captures_path);
  auto unknown_capture = call("move_item", {{"id", "nope"}, {"brandId", "acme"}});
  ASSERT_FALSE(unknown_capture);
  EXPECT_EQ(unknown_capture.error(), "unknown capture");
  EXPECT_TRUE(fs::exists(state().captures_path));  // saved unchanged all the same
  // One broadcast for the good move and one for the unknown capture. The event list below has two
  // entries for the same reason.
  EXPECT_EQ(broadcasts(), 2u);
  auto sent = events();
  ASSERT_EQ(names_of(sent), (std::vector<std::string>{"app_item_moved", "app_item_moved"}));
  EXPECT_EQ(sent[0].properties, Json::object());

  // The argument is spelled brandId; the form with an underscore is not taken as another name for
  // it.
  auto wrong_key = call("move_item", {{"id", "v1"}, {"brand_id", "acme"}});
  ASSERT_FALSE(wrong_key);
  EXPECT_EQ(wrong_key.error(),
            "invalid args `brandId` for command `move_item`: command move_item missing required key brandId");
}

// The service's side of the suggested title, with a real HTTP server on 127.0.0.1.
class SuggestedTitle : public klavora::testing::LibraryApp {
 protected:
  // The server accepts a rename for any id, and the settings send the app's requests to it.
  // Replacing rename_bearer gives the tests an account token without signing in.
  SuggestedTitle() {
    service.on("POST", "/v1/uploads/[^/]+/rename", klavora::testing::Reply::text(204, ""));
    state().settings.with([&](Settings& s) { s.service_url = service.base_url(); });
    app.extensions().rename_bearer = [](App&) { return std::optional<std::string>("account-token"); };
  }

  // The suggestion holds ":" and "/", so the file name made from it, "Demo ab.mp4", differs from
  // the title sent to the service. The link's closing slash has to be ignored to find the id g42.
  CaptureItem suggested(bool shared) {
    auto item = capture("v1", "Recording 2026-03-07 at 09.05.02.mp4");
    if (shared) item.share_url = "https://klavora.test/b/g42/";
    item.title_suggestion = "Demo: a/b";
    return item;
  }

  // Members are built before the constructor's body runs, so base_url() is ready when the settings
  // take it.
  klavora::testing::FakeService service;
};

TEST_F(SuggestedTitle, RenamesLocallyAndOnTheSharePage) {
  load({suggested(true)});
  auto answer = call("use_suggested_title", {{"id", "v1"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["file_name"], "Demo ab.mp4");
  // The suggestion is cleared in the library after this copy was made, so the answer still shows
  // it while the stored item does not.
  EXPECT_EQ((*answer)["title_suggestion"], "Demo: a/b");  // the answer is the renamed copy
  EXPECT_TRUE(fs::exists(dir() / "Demo ab.mp4"));
  EXPECT_EQ(items()[0].title_suggestion, std::nullopt);
  EXPECT_EQ(saved_items()[0].title_suggestion, std::nullopt);

  // The id in the path is the last segment of the share link.
  auto sent = service.requests("POST", "/v1/uploads/g42/rename");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer account-token");
  EXPECT_EQ(Json::parse(sent[0].body), (Json{{"title", "Demo: a/b"}}));  // exactly as suggested
  EXPECT_EQ(broadcasts(), 3u);                                           // the rename, the cleared suggestion, the end
  // Accepting a suggestion is reported as a plain rename and has no event of its own.
  EXPECT_EQ(names_of(events()), std::vector<std::string>{"app_item_renamed"});
}

TEST_F(SuggestedTitle, NoRequestForAnUnsharedCaptureOrWithoutTheAccountToken) {
  load({suggested(false)});
  ASSERT_TRUE(call("use_suggested_title", {{"id", "v1"}}));
  EXPECT_TRUE(fs::exists(dir() / "Demo ab.mp4"));

  app.extensions().rename_bearer = [](App&) { return std::optional<std::string>(); };  // client key or signed out
  // Frees the name for the second half; otherwise that rename would be refused because the file
  // exists.
  fs::remove(dir() / "Demo ab.mp4");
  auto shared = suggested(true);
  load({shared});
  auto answer = call("use_suggested_title", {{"id", "v1"}});
  ASSERT_TRUE(answer) << answer.error();
  // The suggestion is used up even though the share page could not be told.
  EXPECT_EQ(items()[0].title_suggestion, std::nullopt);
  // Covers both halves: the capture without a link and the shared one without a token.
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(SuggestedTitle, TheAccountsOwnCredentialsDecide) {
  // With no replacement function the bearer comes from the app's own settings and tokens, which
  // this test changes in turn.
  app.extensions().rename_bearer = nullptr;  // the account services' credentials
  state().settings.with([](Settings& s) { s.client_token = "  client-key  "; });
  load({suggested(true)});
  ASSERT_TRUE(call("use_suggested_title", {{"id", "v1"}}));
  EXPECT_TRUE(service.requests().empty());  // a client key alone renames locally only

  fs::remove(dir() / "Demo ab.mp4");
  Tokens tokens;
  tokens.access_token = "signed-in-token";
  // An hour ahead, 3,600,000 ms, so the token counts as current for the whole test.
  tokens.expires_at_ms = now_ms() + 3'600'000;
  tokens.sub = "user-1";
  state().tokens.set(tokens);
  load({suggested(true)});
  ASSERT_TRUE(call("use_suggested_title", {{"id", "v1"}}));
  auto sent = service.requests("POST", "/v1/uploads/g42/rename");
  // Exactly one request in total: the earlier call sent none, and this one uses the account token
  // although the client key is still set.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer signed-in-token");
}

TEST_F(SuggestedTitle, AServiceFailureIsOnlyAWarning) {
  LogCapture logs;
  // Takes the place of the success reply set in the constructor for the same route.
  service.on("POST", "/v1/uploads/[^/]+/rename", klavora::testing::Reply::text(500, "boom"));
  load({suggested(true)});
  auto answer = call("use_suggested_title", {{"id", "v1"}});
  // The local rename is already done when the service fails, so the command still succeeds and the
  // failure goes to the log alone.
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(fs::exists(dir() / "Demo ab.mp4"));
  auto warned = logs.find(Level::warn, "share page keeps its old title");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("id"), "v1");
  // The logged error holds both the status and the body of the reply.
  EXPECT_EQ(warned[0].field("error"), "service returned 500: boom");
}

TEST_F(SuggestedTitle, Refusals) {
  auto plain = capture("v1", "x.mp4");
  auto blocked = suggested(true);
  // The helper uses v1, which the plain capture already has.
  blocked.id = "v2";
  // Occupies the very name that the suggestion "Demo: a/b" leads to.
  write_file(dir() / "Demo ab.mp4", "someone else's");
  load({plain, blocked});
  struct Case {
    const char* id;
    const char* error;
  } cases[] = {
      {"nope", "unknown capture"},
      {"v1", "this capture has no suggested title"},
      {"v2", "a file with that name already exists"},
  };
  for (const auto& c : cases) {
    auto answer = call("use_suggested_title", {{"id", c.id}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
  // The suggestion is cleared only after a rename that worked, so it can be used again once the
  // name is free. Index 1 is the blocked capture.
  EXPECT_EQ(items()[1].title_suggestion, "Demo: a/b");  // the suggestion stays
  EXPECT_EQ(read_file(dir() / "Demo ab.mp4"), "someone else's");
  // The share page is told after the local rename, so a refused rename sends nothing.
  EXPECT_TRUE(service.requests().empty());
}

TEST(GrabId, LastSegmentOfTheShareLink) {
  // Trailing slashes are dropped and the text after the last remaining slash is taken, whatever it
  // is: ".../b/" gives "b", and a bare "g42" gives itself. When nothing is left, or there is no
  // link, there is no id.
  struct Case {
    std::optional<std::string> url;
    std::optional<std::string> id;
  } cases[] = {
      {"https://klavora.test/b/g42", "g42"},
      {"https://klavora.test/b/g42///", "g42"},
      {"g42", "g42"},
      {"https://klavora.test/b/", "b"},
      {"///", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    CaptureItem item;
    item.share_url = c.url;
    EXPECT_EQ(library::grab_id_of(item), c.id) << c.url.value_or("<none>");
  }
}

TEST_F(ItemCommands, OpenersAnswerEventsAndThePopover) {
  shell.create_window({.label = "tray", .url = "index.html#tray"});
  auto video = capture("v1", "clip.mp4");
  video.share_url = "https://klavora.test/b/g1";
  auto shot = capture("i1", "shot.png", CaptureKind::image);
  load({video, shot});

  struct Case {
    const char* command;
    const char* id;
    const char* event;
    // The two commands that bring up another program's window hide the popover; revealing and
    // copying leave it open.
    bool hides_popover;
  } cases[] = {
      {"reveal_item", "v1", "app_item_revealed", false},       {"copy_item_path", "i1", "app_path_copied", false},
      {"copy_item_link", "v1", "app_link_copied", false},      {"open_item", "i1", "app_item_opened", true},
      {"open_item_link", "v1", "app_share_page_opened", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // Shown again for each case, since an earlier one may have hidden it.
    shell.windows["tray"].visible = true;
    auto answer = call(c.command, {{"id", c.id}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json(nullptr));
    EXPECT_EQ(shell.windows["tray"].visible, !c.hides_popover);
    auto sent = events();
    // Reading the events also empties the list, so each pass sees just its own.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, c.event);
    // The test's ids begin with v for the video and i for the image, which picks the expected
    // kind.
    EXPECT_EQ(sent[0].properties, (Json{{"kind", std::string(c.id[0] == 'v' ? "video" : "image")}}));
  }
  // Each list holds just what its own commands added, so opening a file did not also reveal it,
  // nor copying a link open it.
  EXPECT_EQ(shell.revealed_paths, std::vector<std::string>{video.path.string()});
  EXPECT_EQ(shell.opened_paths, std::vector<std::string>{shot.path.string()});
  EXPECT_EQ(shell.opened_urls, std::vector<std::string>{"https://klavora.test/b/g1"});
  EXPECT_EQ(shell.clipboard_text, (std::vector<std::string>{shot.path.string(), "https://klavora.test/b/g1"}));
  // None of these commands changes the library, so there is nothing to announce.
  EXPECT_EQ(broadcasts(), 0u);
}

TEST_F(ItemCommands, OpenerRefusals) {
  shell.create_window({.label = "tray", .url = "index.html#tray", .visible = true});
  auto unshared = capture("v1", "clip.mp4");
  auto gone = capture("v2", "gone.mp4");
  // The entry stays in the library while its file is gone.
  fs::remove(gone.path);
  load({unshared, gone});
  // All five look the id up first, so an unknown capture gets the same answer everywhere.
  for (const char* command : {"reveal_item", "open_item", "copy_item_path", "copy_item_link", "open_item_link"}) {
    auto answer = call(command, {{"id", "nope"}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "unknown capture") << command;
  }
  for (const char* command : {"copy_item_link", "open_item_link"}) {
    auto answer = call(command, {{"id", "v1"}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "not shared yet") << command;
  }
  // A refusal comes before the event and before the popover is hidden, so the user stays where
  // they were.
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(shell.windows["tray"].visible);

  // Revealing a file that has gone answers the file system's text after the event.
  auto reveal = call("reveal_item", {{"id", "v2"}});
  ASSERT_FALSE(reveal);
  EXPECT_EQ(reveal.error(), "No such file or directory");
  // Here the event has already gone out when the missing file is noticed, unlike the refusals
  // above.
  EXPECT_EQ(names_of(events()), std::vector<std::string>{"app_item_revealed"});
  // Its path can still be copied.
  ASSERT_TRUE(call("copy_item_path", {{"id", "v2"}}));
  // Copying needs only the stored path, not the file.
  EXPECT_EQ(shell.clipboard_text, std::vector<std::string>{gone.path.string()});
  EXPECT_TRUE(shell.revealed_paths.empty());
}

TEST_F(ItemCommands, OnlyWebLinksAreOpenedOrCopied) {
  shell.create_window({.label = "tray", .url = "index.html#tray", .visible = true});
  // Refused are other schemes, bare paths, addresses without a scheme or a host, and anything with
  // a space or line break. The space matters because text after it could be read as a further
  // option by the program that opens the link. An empty link is present but not a web address, so
  // it gets this error and not "not shared yet".
  const std::string links[] = {
      "file:///etc/passwd",
      "javascript:alert(1)",
      "/home/user/clip.mp4",
      "klavora.test/b/g1",
      "https://",
      "https:///path",
      "https://klavora.test/b/g1 --new-window",
      "ftp://klavora.test/b/g1",
      "https://klavora.test/b/\ng1",
      "",
  };
  int n = 0;
  for (const auto& link : links) {
    ++n;
    auto item = capture("v" + std::to_string(n), "clip" + std::to_string(n) + ".mp4");
    item.share_url = link;
    load({item});
    for (const char* command : {"copy_item_link", "open_item_link"}) {
      auto answer = call(command, {{"id", item.id}});
      ASSERT_FALSE(answer) << command << " " << link;
      EXPECT_EQ(answer.error(), "the share link is not a web address");
    }
  }
  // Checked once after the loop, which is enough because these lists would keep an entry from any
  // pass.
  EXPECT_TRUE(shell.opened_urls.empty());
  EXPECT_TRUE(shell.clipboard_text.empty());
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(shell.windows["tray"].visible);

  auto item = capture("v99", "ok.mp4");
  // The scheme is matched without regard to case, and a numeric host, port, query and fragment are
  // allowed. The link reaches the shell exactly as stored.
  item.share_url = "HTTP://127.0.0.1:8080/b/g1?x=1#t";
  load({item});
  ASSERT_TRUE(call("open_item_link", {{"id", "v99"}}));
  EXPECT_EQ(shell.opened_urls, std::vector<std::string>{"HTTP://127.0.0.1:8080/b/g1?x=1#t"});
}

TEST_F(ItemCommands, OpenCaptureFolderMakesAndOpensTheRecordingsFolder) {
  shell.create_window({.label = "tray", .url = "index.html#tray", .visible = true});
  // The folder must be absent first, or the check below would not show that the command makes it.
  ASSERT_FALSE(fs::exists(state().default_movies_dir));
  ASSERT_TRUE(call("open_capture_folder"));
  EXPECT_TRUE(fs::is_directory(state().default_movies_dir));
  EXPECT_FALSE(shell.windows["tray"].visible);

  // Two levels are absent, so the command has to create the parents as well.
  const fs::path chosen = dir() / "elsewhere" / "deeper";
  state().settings.with([&](Settings& s) { s.movies_dir = chosen; });
  ASSERT_TRUE(call("open_capture_folder"));
  EXPECT_TRUE(fs::is_directory(chosen));
  // The chosen folder replaces the default from the next call on, without a restart.
  EXPECT_EQ(shell.opened_paths, (std::vector<std::string>{state().default_movies_dir.string(), chosen.string()}));
  auto sent = events();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].name, "app_capture_folder_opened");
  // The event says where the command came from and leaves the folder's path out.
  EXPECT_EQ(sent[0].properties, (Json{{"via", "popover"}}));
}
