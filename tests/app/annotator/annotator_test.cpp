// The annotator's backend in the program without a display: what save_annotation does with each kind of
// input (nothing is written until the bytes are a whole PNG within the limits; a copy never replaces
// an entry), what an overwrite sets off (a new thumbnail, a shared picture queued again), the clipboard
// command, the one "annotate" window, and the screenshot road that opens it.
#include <gtest/gtest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "annotator/annotation_save.h"
#include "core/state.h"
#include "klavora/base/json.h"
#include "klavora/testing/app_harness.h"
#include "klavora/testing/solid_png.h"
#include "klavora/testing/temp_dir.h"
#include "library/library_ops.h"

namespace fs = std::filesystem;

namespace klavora {
namespace {

using app::CaptureItem;
using app::CaptureKind;
using json::Json;
using testing::AppHarness;
using testing::eventually;
using testing::read_file;
using testing::solid_png;
using testing::write_file;

// A PNG signature and header announcing this size, then filler up to `total` bytes.
std::string announced(std::uint32_t width, std::uint32_t height, std::size_t total = 64) {
  // The signature is given with its length of 8 and followed by one header chunk: 4 length bytes,
  // 4 name bytes, 13 data bytes and 4 in the checksum's place, which makes 33 bytes before the
  // filler.
  std::string out("\x89PNG\r\n\x1a\n", 8);
  // PNG stores numbers with the highest byte first: 20000 is 0x4E20 and goes out as 00 00 4E 20.
  auto be = [&](std::uint32_t v) {
    for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>((v >> shift) & 0xff));
  };
  be(13);
  out += "IHDR";
  be(width);
  be(height);
  out += std::string("\x08\x06\x00\x00\x00\x00\x00\x00\x00", 9);
  out.resize(std::max(total, out.size()), '\0');
  return out;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  // With `ec`, a folder that can't be opened gives an empty set instead of an exception.
  // Subfolders are listed by name but not entered, and the set makes two listings comparable
  // whatever order the disk returns.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.insert(e.path().filename().string());
  return out;
}

Json bytes_json(const std::string& bytes) {
  Json out = Json::array();
  // Reading through unsigned char keeps each number in 0 to 255; a PNG's first byte 0x89 becomes
  // 137, where a signed char would give -119.
  for (unsigned char c : bytes) out.push_back(c);
  return out;
}

class Annotator : public ::testing::Test {
 protected:
  fs::path pictures() const { return h.dir() / "Pictures" / "Klavora"; }

  // A screenshot file (8 x 6) and its library item, in `folder`.
  CaptureItem add_shot(const std::string& id, const fs::path& folder, const std::string& name = "Shot.png") {
    fs::create_directories(folder);
    const std::string original = solid_png(8, 6);
    write_file(folder / name, original);
    CaptureItem item;
    item.id = id;
    item.kind = CaptureKind::image;
    item.path = folder / name;
    item.file_name = name;
    item.created_at_ms = 1'700'000'000'000;
    item.bytes = original.size();
    item.width = 8;
    item.height = 6;
    item.brand_id = "brand-7";
    app::library::add_item(h.app(), item);
    // Hands back the library's copy, so later comparisons are with what is stored and not with the
    // item as filled in here.
    return *app::library::find_item(h.app(), id);
  }

  void set_auto_upload(bool on) {
    h.state().settings.with([on](app::Settings& s) { s.auto_upload = on; });
  }

  std::vector<app::queue::Entry> queued() {
    // The queue belongs to the app and may change on other threads, so its entries are copied
    // under its lock and the test then reads the copy.
    std::lock_guard lock(h.state().queue->mutex);
    return h.state().queue->queue.entries;
  }

  std::size_t events_named(const std::string& name, const std::string& via) {
    std::size_t n = 0;
    for (const auto& e : h.sent_events())
      if (e.name == name && e.properties.value("via", "") == via) ++n;
    return n;
  }

  AppHarness h;
};

TEST_F(Annotator, SaveAnswersEachKindOfInputAndWritesOnlyAWholePng) {
  const std::string good = solid_png(30, 20, 0xff0000ff);
  const std::string big = solid_png(64, 64);
  // `error_prefix` decides the expected outcome: set, the save must fail with an error starting
  // so; null, it must succeed and `written` names the file holding the bytes. A name in `present`
  // that ends in a slash stands for a folder.
  struct Case {
    const char* name;
    std::string id_suffix;  // appended to the shot's id ("" = the shot itself)
    bool video = false;
    std::string bytes;
    bool as_copy = false;
    std::vector<std::string> present;  // other entries already in the folder
    const char* error_prefix = nullptr;
    const char* written = nullptr;  // the file that then holds the bytes
  };
  // The cut PNG keeps its signature, so it gets as far as decoding. The oversized input is
  // 67,108,864 + 1 bytes but announces a harmless 30 x 20. The one with too many pixels is 64
  // bytes long and announces 400,000,000 of them with no pixel data behind it, so its refusal as
  // too large has to come from the header, before decoding. A free lower name isn't skipped: with
  // just (annotated) 2 taken, the copy gets the plain (annotated) name.
  const std::vector<Case> cases = {
      {"unknown id", "-gone", false, good, false, {}, "unknown capture"},
      {"a recording", "", true, good, false, {}, "only screenshots can be annotated"},
      {"empty", "", false, "", false, {}, "nothing to save"},
      {"not an image", "", false, "<svg xmlns='http://www.w3.org/2000/svg'/>", false, {}, "not a PNG image"},
      {"truncated PNG", "", false, big.substr(0, big.size() - 20), true, {}, "image not decoded: "},
      {"over 64 MiB", "", false, announced(30, 20, (std::size_t{64} << 20) + 1), false, {}, "image too large: "},
      {"too many pixels", "", false, announced(20000, 20000), true, {}, "image too large: "},
      {"good, over the original", "", false, good, false, {}, nullptr, "Shot.png"},
      {"good, as a copy", "", false, good, true, {}, nullptr, "Shot (annotated).png"},
      {"copy after (annotated) and (annotated) 2",
       "",
       false,
       good,
       true,
       {"Shot (annotated).png", "Shot (annotated) 2.png"},
       nullptr,
       "Shot (annotated) 3.png"},
      {"copy beside (annotated) 2 only",
       "",
       false,
       good,
       true,
       {"Shot (annotated) 2.png"},
       nullptr,
       "Shot (annotated).png"},
      {"copy where (annotated) is a folder",
       "",
       false,
       good,
       true,
       {"Shot (annotated).png/"},
       nullptr,
       "Shot (annotated) 2.png"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder and an id for each case, so files written by an earlier case can't influence the
    // choice of a name.
    const fs::path folder = pictures() / std::to_string(++n);
    const std::string id = "i" + std::to_string(n);
    CaptureItem shot = add_shot(id, folder, c.video ? "Shot.mp4" : "Shot.png");
    if (c.video) {
      // The file under the .mp4 name still holds PNG bytes, so the refusal can't come from reading
      // its content.
      shot = *app::library::with_items(h.app(), id, [](CaptureItem& i) { i.kind = CaptureKind::video; });
    }
    for (const auto& p : c.present) {
      if (p.back() == '/') fs::create_directories(folder / p.substr(0, p.size() - 1));
      else write_file(folder / p, "theirs " + p);
    }
    // Taken once the other entries are in place and before the save, so a name that turns up
    // extra, such as a temporary file, comes from the save.
    const auto before = names_in(folder);
    const std::string original = read_file(shot.path);
    const auto items_before = h.state().items.get();

    auto saved = app::annotator::save_annotation(h.app(), id + c.id_suffix, c.bytes, c.as_copy);

    if (c.error_prefix) {
      ASSERT_FALSE(saved);
      // rfind with start 0 looks at the very beginning only, which makes it a prefix test; the
      // rest of the message, such as the reason why decoding failed, stays open.
      EXPECT_EQ(saved.error().rfind(c.error_prefix, 0), 0u) << saved.error();
      EXPECT_EQ(names_in(folder), before) << "nothing written, no temporary file left";
      EXPECT_EQ(read_file(shot.path), original);
      EXPECT_EQ(h.state().items.get().size(), items_before.size());
      EXPECT_EQ(*app::library::find_item(h.app(), id), shot);
      continue;
    }
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(read_file(folder / c.written), c.bytes) << "exactly the bytes received";
    for (const auto& p : c.present) {
      if (p.back() != '/') {
        EXPECT_EQ(read_file(folder / p), "theirs " + p) << "never replaced";
      }
    }
    auto expected_names = before;
    // For an overwrite the name is already in the set and the insert changes nothing; for a copy
    // it adds one name. Equality then also rules out leftovers.
    expected_names.insert(c.written);
    EXPECT_EQ(names_in(folder), expected_names);
    EXPECT_EQ(saved->path, folder / c.written);
    EXPECT_EQ(saved->bytes, c.bytes.size());
    EXPECT_EQ(saved->width, 30u);
    EXPECT_EQ(saved->height, 20u);
    EXPECT_EQ(saved->brand_id, "brand-7");
    if (c.as_copy) {
      EXPECT_NE(saved->id, id);
      EXPECT_EQ(saved->id[0], 'i');
      EXPECT_EQ(saved->kind, CaptureKind::image);
      EXPECT_EQ(saved->file_name, c.written);
      EXPECT_EQ(read_file(shot.path), original) << "the original stays";
      EXPECT_EQ(h.state().items.get().front().id, saved->id) << "the copy comes first";
    } else {
      EXPECT_EQ(saved->id, id);
      // An overwrite stays the same library entry: id, creation time and path are kept, while the
      // size and byte count follow the new picture.
      EXPECT_EQ(saved->created_at_ms, shot.created_at_ms);
      EXPECT_EQ(saved->path, shot.path);
    }
  }
}

// The copy's name is taken by the rename that puts the file there, so even a link of that name, or one
// pointing nowhere, is passed over rather than written through.
TEST_F(Annotator, ACopyPassesOverLinksOfItsName) {
  testing::TempDir elsewhere;
  write_file(elsewhere.path() / "target.png", "keep me");
  add_shot("i1", pictures());
  // One link leads to a real file, the other to nothing. A plain check for existence follows links
  // and would take the second name as free; writing there would create nowhere.png.
  fs::create_symlink(elsewhere.path() / "target.png", pictures() / "Shot (annotated).png");
  fs::create_symlink(elsewhere.path() / "nowhere.png", pictures() / "Shot (annotated) 2.png");
  auto saved = app::annotator::save_annotation(h.app(), "i1", solid_png(3, 3), true);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->path.filename(), "Shot (annotated) 3.png");
  EXPECT_EQ(read_file(elsewhere.path() / "target.png"), "keep me");
  EXPECT_FALSE(fs::exists(elsewhere.path() / "nowhere.png"));
}

TEST_F(Annotator, AFailedOverwriteKeepsTheOriginalAndLeavesNoTemporaryFile) {
  struct Case {
    const char* name;
    bool needs_permissions;  // only when the folder's mode is obeyed (not as root)
  } cases[] = {{"a folder where the file was", false}, {"a read-only folder", true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Root isn't held back by the folder's mode, so the save would succeed and the case would
    // prove nothing.
    if (c.needs_permissions && ::geteuid() == 0) continue;
    const fs::path folder = pictures() / std::to_string(++n);
    CaptureItem shot = add_shot("i" + std::to_string(n), folder);
    if (c.needs_permissions) {
      // Read and search rights still allow listing and reading the picture, but no file can be
      // created or renamed in the folder.
      fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    } else {
      // The picture's name is now taken by a folder with something in it, and a file can't be put
      // over a folder.
      fs::remove(shot.path);
      fs::create_directories(shot.path / "inside");
    }
    const auto before = names_in(folder);
    const std::string original = c.needs_permissions ? read_file(shot.path) : "";
    auto saved = app::annotator::save_annotation(h.app(), shot.id, solid_png(4, 4), false);
    ASSERT_FALSE(saved);
    EXPECT_EQ(names_in(folder), before);
    if (c.needs_permissions) {
      EXPECT_EQ(read_file(shot.path), original);
    }
    EXPECT_EQ(*app::library::find_item(h.app(), shot.id), shot) << "the library is unchanged";
    fs::permissions(folder, fs::perms::owner_all);
  }
}

// After an overwrite the old thumbnail goes and a new one is made from the new picture; a picture with a
// link is uploaded again (as the user's own, announced) only when automatic upload is on.
TEST_F(Annotator, AnOverwriteRemakesTheThumbnailAndRequeuesASharedPictureWithAutomaticUpload) {
  struct Case {
    const char* name;
    bool shared;
    bool auto_upload;
    bool queued;
  } cases[] = {
      {"shared, automatic upload on", true, true, true},
      {"shared, automatic upload off", true, false, false},
      {"never shared, automatic upload on", false, true, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(h.state().queue->mutex);
      h.state().queue->queue.entries.clear();
    }
    set_auto_upload(c.auto_upload);
    const std::string id = "i" + std::to_string(++n);
    add_shot(id, pictures() / id);
    const fs::path old_thumb = h.state().thumbs_dir / (id + ".jpg");
    // Plain text, so the JPEG check further down can't be met by the old file, even if the new one
    // has the same path.
    write_file(old_thumb, "old thumbnail");
    app::library::with_items(h.app(), id, [&](CaptureItem& i) {
      i.thumb = old_thumb;
      if (c.shared) i.share_url = "https://klavora.example/s/" + id;
    });

    auto answer =
        h.call("save_annotation", Json{{"id", id}, {"bytes", bytes_json(solid_png(40, 24))}, {"asCopy", false}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["width"], 40);
    EXPECT_EQ((*answer)["height"], 24);
    if (c.shared) {
      EXPECT_EQ((*answer)["share_url"], "https://klavora.example/s/" + id) << "the link stays";
    }

    // The new thumbnail: recorded on the item, a JPEG made from the new picture.
    ASSERT_TRUE(eventually([&] {
      // The thumbnail is made in the background, so the item is looked up again at each try. It
      // may have no thumbnail for a while, which is tested before reading; FF D8 FF is how a JPEG
      // begins.
      auto item = app::library::find_item(h.app(), id);
      return item && item->thumb && read_file(*item->thumb).rfind("\xFF\xD8\xFF", 0) == 0;
    })) << "no new thumbnail";

    auto entries = queued();
    if (c.queued) {
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0].id, id);
      EXPECT_TRUE(entries[0].manual);
      EXPECT_TRUE(entries[0].announce);
    } else {
      EXPECT_TRUE(entries.empty());
    }
  }
}

TEST_F(Annotator, ACopyKeepsTheBrandHasNoLinkAndIsUploadedOnlyWithAutomaticUpload) {
  for (bool auto_upload : {false, true}) {
    SCOPED_TRACE(auto_upload ? "automatic upload on" : "automatic upload off");
    set_auto_upload(auto_upload);
    const std::string id = auto_upload ? "i2" : "i1";
    add_shot(id, pictures() / id);
    // The original gets a link so that the null `share_url` of the copy shows the link isn't
    // inherited.
    app::library::with_items(h.app(), id, [](CaptureItem& i) { i.share_url = "https://klavora.example/s/x"; });

    auto answer =
        h.call("save_annotation", Json{{"id", id}, {"bytes", bytes_json(solid_png(12, 10))}, {"asCopy", true}});
    ASSERT_TRUE(answer) << answer.error();
    const std::string copy = (*answer)["id"].get<std::string>();
    EXPECT_EQ((*answer)["file_name"], "Shot (annotated).png");
    EXPECT_EQ((*answer)["brand_id"], "brand-7");
    EXPECT_EQ((*answer)["share_url"], nullptr);
    EXPECT_TRUE(eventually([&] {
      auto item = app::library::find_item(h.app(), copy);
      return item && item->thumb && fs::exists(*item->thumb);
    })) << "the copy gets its thumbnail";
    auto entries = queued();
    if (auto_upload) {
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0].id, copy);
      EXPECT_FALSE(entries[0].manual);
    } else {
      EXPECT_TRUE(entries.empty());
    }
  }
}

TEST_F(Annotator, CopyToClipboardTakesOnlyAWholePng) {
  const std::string good = solid_png(9, 7);
  struct Case {
    const char* name;
    std::string bytes;
    bool refuse = false;
    const char* error_prefix = nullptr;
  } cases[] = {
      {"empty", "", false, "nothing to copy"},
      {"not an image", "GIF89a", false, "not a PNG image"},
      {"truncated", good.substr(0, good.size() / 2), false, "image not decoded: "},
      {"the clipboard refuses", good, true, "clipboard unavailable"},
      {"a PNG", good, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    h.shell().refuse_clipboard = c.refuse;
    auto answer = h.call("copy_png_to_clipboard", Json{{"bytes", bytes_json(c.bytes)}});
    // The good PNG has to stay the last case: `clipboard_png` collects what the shell accepted
    // over the whole test, so it is empty after the four failures and holds one picture after the
    // last.
    if (c.error_prefix) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().rfind(c.error_prefix, 0), 0u) << answer.error();
      EXPECT_TRUE(h.shell().clipboard_png.empty());
    } else {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(*answer, Json(nullptr));
      ASSERT_EQ(h.shell().clipboard_png.size(), 1u);
      EXPECT_TRUE(h.shell().clipboard_png[0] == good);
    }
  }
}

TEST_F(Annotator, OneWindowThatTheNextCaptureReusesWithItsOwnId) {
  // The id is not looked up: a name of nothing opens the window all the same, percent-encoded.
  ASSERT_TRUE(h.call("open_annotator", Json{{"id", "i1 a/\xC3\xA9"}}));
  ASSERT_TRUE(h.shell().has_window("annotate"));
  const auto o = h.shell().windows["annotate"].options;
  // The space becomes %20, the slash %2F, and the two UTF-8 bytes of the accented letter become
  // %C3%A9, so an id can't break out of its place in the address.
  EXPECT_EQ(o.url, "index.html#annotate&id=i1%20a%2F%C3%A9");
  EXPECT_EQ(o.title, "Annotate");
  EXPECT_EQ(o.width, 1100);
  EXPECT_EQ(o.height, 760);
  EXPECT_EQ(o.min_width, 820);
  EXPECT_EQ(o.min_height, 560);
  EXPECT_TRUE(o.resizable && o.focused && o.accept_focus && o.visible && o.decorations && o.shadow);
  EXPECT_FALSE(o.transparent || o.always_on_top || o.position);

  (void)h.shell().hide_window("annotate");
  ASSERT_TRUE(h.call("open_annotator", Json{{"id", "i2"}}));
  // The hidden window is brought back, not built a second time. Its page is loaded with the id in
  // the query, ahead of the `#`: a changed query makes the browser load a new document, whereas a
  // changed fragment alone would stay in the old one.
  EXPECT_EQ(std::count(h.shell().created.begin(), h.shell().created.end(), "annotate"), 1);
  ASSERT_EQ(h.shell().loaded_pages.size(), 1u);
  EXPECT_EQ(h.shell().loaded_pages[0], (std::pair<std::string, std::string>{"annotate", "index.html?id=i2#annotate"}));
  EXPECT_EQ(h.shell().window_visible("annotate"), true);
  EXPECT_EQ(h.shell().unminimized, std::vector<std::string>{"annotate"});
  EXPECT_EQ(h.shell().focused, std::vector<std::string>{"annotate"});

  // A window that cannot be built is the shell's error; the opening is counted all the same.
  (void)h.shell().close_window("annotate");
  // The refusal takes effect only because of the close above; a window still there would be reused
  // and nothing would be built.
  h.shell().refuse_windows.insert("annotate");
  auto refused = h.call("open_annotator", Json{{"id", "i3"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "window refused");
  // Three calls are counted, for i1, i2 and the refused i3. The events may arrive a little later
  // than the answers, hence the wait.
  EXPECT_TRUE(eventually([&] { return events_named("app_annotate_opened", "menu") == 3; }));
}

// The screenshot road: with `annotate_after_shot` on, the main thread opens the annotator on the new
// screenshot, which the annotator can then save as a copy; with it off, nothing opens.
TEST_F(Annotator, AScreenshotOpensTheAnnotatorOnlyWhenTheSettingIsOn) {
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "on" : "off");
    h.state().settings.with([on](app::Settings& s) {
      s.annotate_after_shot = on;
      s.sounds = false;
    });
    auto shot = h.call("take_screenshot_full");
    ASSERT_TRUE(shot) << shot.error();
    // Opening the annotator is posted to the main thread. Running the posted work here makes the
    // window appear in the `on` pass and gives the `off` pass a real chance to open one before its
    // absence is checked.
    h.shell().run_posted();
    const std::string id = (*shot)["id"].get<std::string>();
    if (!on) {
      EXPECT_FALSE(h.shell().has_window("annotate"));
      continue;
    }
    ASSERT_TRUE(h.shell().has_window("annotate"));
    EXPECT_EQ(h.shell().windows["annotate"].options.url, "index.html#annotate&id=" + id);
    EXPECT_TRUE(eventually([&] { return events_named("app_annotate_opened", "after_shot") == 1; }));

    auto copy = h.call("save_annotation", Json{{"id", id}, {"bytes", bytes_json(solid_png(5, 5))}, {"asCopy", true}});
    ASSERT_TRUE(copy) << copy.error();
    const fs::path original((*shot)["path"].get<std::string>());
    EXPECT_EQ((*copy)["path"], (original.parent_path() / (original.stem().string() + " (annotated).png")).string());
  }
  EXPECT_EQ(events_named("app_annotate_opened", "after_shot"), 1u);
}

}  // namespace
}  // namespace klavora
