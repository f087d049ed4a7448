// settings.json: the file form byte for byte, the all-or-nothing reader, the 0600 mode, and the JSON
// forms used by the state snapshot and `set_settings`.
#include "core/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "klavora/base/json.h"
#include "klavora/testing/log_capture.h"
#include "klavora/testing/temp_dir.h"

namespace {

using klavora::app::CameraPos;
using klavora::app::Settings;
using klavora::json::Json;
using klavora::log::Level;
using klavora::testing::LogCapture;
using klavora::testing::read_file;
using klavora::testing::TempDir;
using klavora::testing::write_file;

// Masks off the file type, leaving the permission bits to compare with an octal literal.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// A record in which every field differs from its default except camera_device_id and pictures_dir,
// which stay null. A field that is lost or reset on the way to the file and back therefore shows
// up in a comparison. It must stay in step with kChangedFile, which is the same record as text.
Settings changed_settings() {
  Settings s;
  s.service_url = "https://share.example";
  s.client_token = "ck_123";
  s.auto_upload = true;
  s.microphone_device_id = "mic-1";
  s.camera_size = 240;
  s.camera_pos = CameraPos{812.0, 40.25};
  s.camera_shape = "rounded";
  s.keep_local_days = 14;
  s.launch_at_login = true;
  s.show_countdown = false;
  s.fps = 60;
  s.quality = "native";
  s.screenshot_points = true;
  s.sounds = false;
  s.open_after_upload = true;
  s.upload_progress = true;
  s.auto_update = false;
  s.annotate_after_shot = true;
  s.movies_dir = "/home/u/Vidéos";
  s.shortcut_record = "Control+Shift+F9";
  // An empty shortcut is a value of its own: it must come back as "" and not as the default
  // Control+Alt+S.
  s.shortcut_screenshot = "";
  s.shortcut_pause = "Super+Space";
  s.onboarded = true;
  s.notify_views = false;
  s.share_usage = false;
  return s;
}

// The exact bytes expected for changed_settings(): declared key order, two-space indent, null for
// unset fields, a decimal point even on whole coordinates, plain UTF-8 for the é, and no line
// break after the closing brace. Several tests also use it as a known good file to damage.
constexpr const char* kChangedFile = R"({
  "service_url": "https://share.example",
  "client_token": "ck_123",
  "auto_upload": true,
  "microphone_device_id": "mic-1",
  "camera_device_id": null,
  "camera_size": 240,
  "camera_pos": [
    812.0,
    40.25
  ],
  "camera_shape": "rounded",
  "keep_local_days": 14,
  "launch_at_login": true,
  "show_countdown": false,
  "fps": 60,
  "quality": "native",
  "screenshot_points": true,
  "sounds": false,
  "open_after_upload": true,
  "upload_progress": true,
  "auto_update": false,
  "annotate_after_shot": true,
  "movies_dir": "/home/u/Vidéos",
  "pictures_dir": null,
  "shortcut_record": "Control+Shift+F9",
  "shortcut_screenshot": "",
  "shortcut_pause": "Super+Space",
  "onboarded": true,
  "notify_views": false,
  "share_usage": false
})";

// A function and not a constant because the service address comes from default_service_url(). The
// literal is cut inside that value: the first piece ends with its opening quote and the last one
// starts with its closing quote.
std::string default_file() {
  return std::string(R"({
  "service_url": ")") +
         klavora::app::default_service_url() + R"(",
  "client_token": "",
  "auto_upload": false,
  "microphone_device_id": null,
  "camera_device_id": null,
  "camera_size": 180,
  "camera_pos": null,
  "camera_shape": "circle",
  "keep_local_days": null,
  "launch_at_login": false,
  "show_countdown": true,
  "fps": 30,
  "quality": "1080p",
  "screenshot_points": false,
  "sounds": true,
  "open_after_upload": false,
  "upload_progress": false,
  "auto_update": true,
  "annotate_after_shot": false,
  "movies_dir": null,
  "pictures_dir": null,
  "shortcut_record": "Control+Alt+R",
  "shortcut_screenshot": "Control+Alt+S",
  "shortcut_pause": "Control+Alt+P",
  "onboarded": false,
  "notify_views": true,
  "share_usage": true
})";
}

TEST(SettingsFile, SavesGoldenBytesAndReadsThemBack) {
  TempDir dir;
  auto path = dir / "settings.json";

  klavora::app::save_settings(path, Settings{});
  EXPECT_EQ(read_file(path), default_file());
  EXPECT_EQ(klavora::app::load_settings(path), Settings{});

  klavora::app::save_settings(path, changed_settings());
  EXPECT_EQ(read_file(path), kChangedFile);
  EXPECT_EQ(klavora::app::load_settings(path), changed_settings());
  // Checked after the second save, so the mode holds for a file that was replaced and not only for
  // a new one.
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST(SettingsFile, MissingFileGivesDefaultsAndCreatesNothing) {
  TempDir dir;
  auto path = dir / "data" / "settings.json";
  EXPECT_EQ(klavora::app::load_settings(path), Settings{});
  // The path lies one folder deeper than the temporary one, so this also shows that loading does
  // not create the parent folder.
  EXPECT_FALSE(std::filesystem::exists(dir / "data"));

  // Saving into a folder that does not exist yet creates it.
  klavora::app::save_settings(path, Settings{});
  EXPECT_EQ(read_file(path), default_file());
}

TEST(SettingsFile, ExistingWideModeBecomesOwnerOnly) {
  TempDir dir;
  auto path = dir / "settings.json";
  // An empty object is a file the reader accepts, so this save is a plain replacement and only the
  // mode is in question.
  write_file(path, "{}");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  klavora::app::save_settings(path, changed_settings());
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(read_file(path), kChangedFile);
}

// The files beside `path` whose names start with its own and a dot (what a save set aside).
std::vector<std::filesystem::path> set_aside_beside(const std::filesystem::path& path) {
  // directory_iterator gives entries in no fixed order, so a caller expecting more than one file
  // has to sort before comparing.
  std::vector<std::filesystem::path> out;
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
    if (entry.path().filename().string().rfind(path.filename().string() + ".unreadable-", 0) == 0)
      out.push_back(entry.path());
  return out;
}

// kChangedFile with the value of `key` replaced by `value` (the text of a JSON value).
std::string changed_file_with(const std::string& key, const std::string& value) {
  std::string text = kChangedFile;
  const std::string at = "\"" + key + "\": ";
  auto from = text.find(at);
  EXPECT_NE(from, std::string::npos) << key;
  from += at.size();
  // A plain value ends at the first comma or line break; the line break serves share_usage, the
  // last key, which has no comma after it. camera_pos holds a comma and line breaks itself, so its
  // end is the bracket found with "],", where the + 1 takes in the bracket and leaves the comma.
  // For fps and "60" in quotes, 60 alone is replaced and the comma stays. This works because no
  // text value in kChangedFile contains a comma.
  auto to = key == "camera_pos" ? text.find("],", from) + 1 : text.find_first_of(",\n", from);
  return text.replace(from, to - from, value);
}

// One value that cannot be used takes its default alone: every other setting keeps what the file
// holds, the log names the field, and the next save still moves the file aside before writing.
TEST(SettingsFile, AValueThatCannotBeUsedTakesItsDefaultAlone) {
  struct Case {
    const char* key;
    std::string value;
  };
  // The edges of each type. A whole number written with a fraction part is refused, so 60.0 is not
  // 60. 4294967296 is 2^32, one more than 32 unsigned bits can hold. null is refused for fps,
  // though keep_local_days accepts it, and camera_pos needs exactly two numbers.
  const Case cases[] = {
      {"keep_local_days", R"("7")"},
      {"keep_local_days", "7.5"},
      {"keep_local_days", "-1"},
      {"fps", R"("60")"},
      {"fps", "null"},
      {"fps", "30.5"},
      {"fps", "60.0"},
      {"camera_size", "4294967296"},
      {"show_countdown", "null"},
      {"sounds", "0"},
      {"quality", "null"},
      {"microphone_device_id", "5"},
      {"camera_pos", "[812, 40, 1]"},
      {"camera_pos", R"([812, "40"])"},
      {"onboarded", R"("yes")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value);
    TempDir dir;
    auto path = dir / "settings.json";
    const std::string bytes = changed_file_with(c.key, c.value);
    write_file(path, bytes);
    // A mode that a save would not leave, so the check after loading can tell whether the load
    // rewrote the file.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);

    LogCapture log;
    const Settings loaded = klavora::app::load_settings(path);
    // The expected record is put together as JSON because a field can be picked there by its key:
    // kChangedFile with this one key taken from a default Settings. For fps that means 30 while
    // all the rest stays as changed.
    auto expected = Json::parse(kChangedFile);
    expected[c.key] = klavora::app::settings_to_json(Settings{})[c.key];
    EXPECT_EQ(loaded, *klavora::app::settings_from_json(expected));
    auto warned = log.find(Level::warn, "settings value not usable; its default is used");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].field("field"), c.key);
    // The one warning found above must be the only one, so no neighbouring field was reported as
    // well.
    EXPECT_EQ(log.warnings().size(), 1u);
    EXPECT_EQ(read_file(path), bytes);
    EXPECT_EQ(mode_of(path), 0644u);

    // The file as it was is kept aside by the next save.
    ASSERT_TRUE(klavora::app::save_settings(path, loaded));
    auto aside = set_aside_beside(path);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside[0]), bytes);
    EXPECT_EQ(klavora::app::load_settings(path), loaded);
  }
}

// Usage sharing is on only when the file says so: a value that cannot be used, a key given twice or
// missing, or a file that gives nothing, leaves it off (with no file at all it starts on).
TEST(SettingsFile, UsageSharingIsNeverTurnedOnByADefault) {
  // A default Settings has share_usage on, so each of these would come out true if the reader
  // simply fell back to the defaults. In "twice" the last value is true, so letting the later key
  // win would also turn it on. "cut short" states false but is not valid JSON, so nothing in it
  // counts.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a text", changed_file_with("share_usage", R"("false")")},
      {"a number", changed_file_with("share_usage", "0")},
      {"null", changed_file_with("share_usage", "null")},
      {"twice", R"({"sounds": false, "share_usage": false, "share_usage": true})"},
      {"missing", R"({"sounds": false})"},
      {"an empty object", "{}"},
      {"not an object", "[]"},
      {"cut short", R"({"share_usage": false, "sounds": fal)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / "settings.json", c.bytes);
    EXPECT_FALSE(klavora::app::load_settings(dir / "settings.json").share_usage);
  }
  TempDir dir;
  EXPECT_TRUE(klavora::app::load_settings(dir / "settings.json").share_usage) << "no file: a first start";
  write_file(dir / "settings.json", R"({"share_usage": true})");
  EXPECT_TRUE(klavora::app::load_settings(dir / "settings.json").share_usage);
}

// A settings key given twice takes its default (which value was meant is unknown); the rest is read.
TEST(SettingsFile, AKeyGivenTwiceTakesItsDefault) {
  TempDir dir;
  auto path = dir / "settings.json";
  // Neither 60 nor 24 may win: fps becomes 30, and the warning carries that default as its value.
  // share_usage is stated because leaving it out would turn it off and the comparison with
  // expected would fail.
  write_file(path, R"({"fps": 60, "sounds": false, "fps": 24, "share_usage": true})");
  LogCapture log;
  Settings expected;
  expected.sounds = false;
  EXPECT_EQ(klavora::app::load_settings(path), expected);
  auto warned = log.find(Level::warn, "settings value not usable; its default is used");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("field"), "fps");
  EXPECT_EQ(warned[0].field("value"), "30");
}

// A file that is not one settings object gives the defaults (usage sharing off) and stays as it is
// until the next save, which moves it aside (never over another set-aside file) before writing the
// settings in memory.
TEST(SettingsFile, AFileThatGivesNothingGivesDefaultsAndIsSetAsideByTheNextSave) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Most of these hold a readable fps of 60, yet none of it may be used. The bytes ff and fe never
  // occur in UTF-8, and c3 must be followed by a continuation byte, which 28 is not. Such bytes
  // spoil the file even under an unknown key, whose value is otherwise ignored.
  const Case cases[] = {
      {"second object after the first", R"({"fps": 60} {"fps": 30})"},
      {"trailing garbage", "{\"fps\": 60}\nx"},
      {"invalid UTF-8 in a value", "{\"client_token\": \"a\xff\xfe\", \"fps\": 60}"},
      {"invalid UTF-8 in an unknown key's value", "{\"other\": \"\xc3\x28\", \"fps\": 60}"},
      {"truncated", R"({"fps": 60, "sounds": fal)"},
      {"array instead of object", R"([{"fps": 60}])"},
      {"empty file", ""},
  };
  Settings defaults;
  defaults.share_usage = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto path = dir / "settings.json";
    write_file(path, c.bytes);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    LogCapture log;
    EXPECT_EQ(klavora::app::load_settings(path), defaults);
    EXPECT_EQ(log.find(Level::warn, "settings file unusable; defaults used").size(), 1u);
    EXPECT_EQ(read_file(path), c.bytes);
    EXPECT_EQ(mode_of(path), 0644u);

    // Loading has left the file alone, so this save is the step that must preserve the old bytes
    // before kChangedFile takes their place.
    klavora::app::save_settings(path, changed_settings());
    EXPECT_EQ(read_file(path), kChangedFile);
    const auto aside = set_aside_beside(path);
    if (c.bytes.empty()) {
      EXPECT_TRUE(aside.empty()) << "an empty file holds nothing to keep";
      continue;
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside[0]), c.bytes);
    // Read back fine now: the next save writes over it and sets nothing more aside.
    klavora::app::save_settings(path, Settings{});
    EXPECT_EQ(read_file(path), default_file());
    // Still one: the file replaced here was a good one, so it is overwritten and not kept.
    EXPECT_EQ(set_aside_beside(path).size(), 1u);
  }
}

TEST(SettingsFile, SetAsideNeverReplacesAnEarlierOne) {
  TempDir dir;
  auto path = dir / "settings.json";
  // There is no load before these saves, so the save has to find out by itself that the file on
  // disk is unusable. The two rounds follow each other at once, so a name built from the time
  // alone could repeat and the second file would replace the first.
  for (const std::string bytes : {"{\"fps\": 6", "[1, 2"}) {
    write_file(path, bytes);
    klavora::app::save_settings(path, changed_settings());
  }
  auto aside = set_aside_beside(path);
  ASSERT_EQ(aside.size(), 2u);
  std::vector<std::string> kept{read_file(aside[0]), read_file(aside[1])};
  // Sorted because the folder listing has no fixed order; "[" comes before "{" in ASCII.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"[1, 2", "{\"fps\": 6"}));
  EXPECT_EQ(read_file(path), kChangedFile);
}

TEST(SettingsFile, AFolderInThePlaceOfTheFileIsSetAsideToo) {
  TempDir dir;
  auto path = dir / "settings.json";
  std::filesystem::create_directories(path / "inside");
  // A file inside a subfolder shows that the folder is moved with all it holds and not emptied or
  // deleted to make room.
  write_file(path / "inside" / "note", "kept");
  klavora::app::save_settings(path, changed_settings());
  EXPECT_EQ(read_file(path), kChangedFile);
  auto aside = set_aside_beside(path);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside[0] / "inside" / "note"), "kept");
}

// Files that read whole. A key left out takes its default (usage sharing: off, see above).
TEST(SettingsFile, AcceptedFiles) {
  Settings no_sharing;
  no_sharing.share_usage = false;
  Settings fps60 = no_sharing;
  fps60.fps = 60;
  Settings pos = no_sharing;
  pos.camera_pos = CameraPos{812.0, 40.0};
  Settings reordered;
  reordered.share_usage = false;
  reordered.fps = 24;
  reordered.service_url = "https://x.example";

  struct Case {
    const char* what;
    std::string bytes;
    Settings expected;
  };
  // Unlike a known key, an unknown one may appear twice. Keys are matched by exact case: "Fps"
  // counts as unknown, so its text value neither disturbs fps nor causes a refusal. Stating
  // share_usage as true, with nothing else, gives exactly the default record.
  const Case cases[] = {
      {"empty object", "{}", no_sharing},
      {"only usage sharing", R"({"share_usage": true})", Settings{}},
      {"only fps", R"({"fps": 60})", fps60},
      {"followed by white space", "{\"fps\": 60}\n \t\r\n", fps60},
      {"unknown keys, one of them twice, with any value",
       R"({"zoom": 3, "fps": 60, "zoom": [1, {"a": null}], "Fps": "x"})", fps60},
      {"integers for camera_pos", R"({"camera_pos": [812, 40]})", pos},
      {"keep_local_days null", R"({"keep_local_days": null})", no_sharing},
      {"keys in reverse order", R"({"share_usage": false, "fps": 24, "service_url": "https://x.example"})", reordered},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto path = dir / "settings.json";
    write_file(path, c.bytes);
    EXPECT_EQ(klavora::app::load_settings(path), c.expected);
  }
}

TEST(SettingsFile, UnknownKeysAreGoneAfterTheNextSave) {
  TempDir dir;
  auto path = dir / "settings.json";
  write_file(path, R"({"legacy_theme": "dark", "camera_pos": [812, 40]})");
  auto s = klavora::app::load_settings(path);
  klavora::app::save_settings(path, s);
  auto text = read_file(path);
  EXPECT_EQ(text.find("legacy_theme"), std::string::npos);
  // The coordinates were read as the integers 812 and 40, but are held as floating point and so
  // are written back as 812.0 and 40.0.
  EXPECT_NE(text.find("  \"camera_pos\": [\n    812.0,\n    40.0\n  ],\n"), std::string::npos);
}

TEST(SettingsFile, UnencodablePathLeavesTheFileAsItWas) {
  TempDir dir;
  auto path = dir / "settings.json";
  klavora::app::save_settings(path, changed_settings());
  Settings bad = changed_settings();
  // A Linux path may hold any bytes except NUL, but JSON text must be UTF-8, and ff and fe are
  // not. Encoding therefore fails as a whole, and the save has to leave the good file in place.
  bad.pictures_dir = std::filesystem::path("/home/u/\xff\xfe");
  EXPECT_FALSE(klavora::app::encode_settings_file(bad));
  klavora::app::save_settings(path, bad);  // must not throw
  EXPECT_EQ(read_file(path), kChangedFile);
}

TEST(SettingsFile, NonFiniteCameraPositionIsStoredAsNone) {
  TempDir dir;
  auto path = dir / "settings.json";
  Settings s = changed_settings();
  // JSON has no NaN. Here the save goes on, unlike with a path that cannot be encoded: the whole
  // position becomes null, including the usable 40.0, and the other settings are written.
  s.camera_pos = CameraPos{std::nan(""), 40.0};
  klavora::app::save_settings(path, s);
  Settings expected = changed_settings();
  expected.camera_pos.reset();
  EXPECT_EQ(klavora::app::load_settings(path), expected);  // the rest of the record survives
}

TEST(SettingsJson, SnapshotFormIsCompactInDeclaredOrder) {
  auto text = klavora::json::dump_compact(klavora::app::settings_to_json(changed_settings()));
  ASSERT_TRUE(text);
  // No value in changed_settings() contains a space, so any space or line break found here would
  // come from the formatting.
  EXPECT_EQ(text->find_first_of(" \n"), std::string::npos);
  // rfind with position 0 can match only at the very start, which makes this a test of the prefix.
  EXPECT_EQ(text->rfind("{\"service_url\":\"https://share.example\",\"client_token\":\"ck_123\",", 0), 0u);
  EXPECT_NE(text->find("\"camera_pos\":[812.0,40.25],"), std::string::npos);
  EXPECT_TRUE(text->ends_with(",\"share_usage\":false}"));
  auto keys = klavora::app::settings_to_json(Settings{});
  // Unset fields count too: a default record has several nulls, and their keys must be present and
  // not left out.
  EXPECT_EQ(keys.size(), 27u);
}

// This reader is stricter than the one for the file: a single bad value refuses the whole
// argument, with a reason that names the field, where load_settings would use that field's default
// and go on.
TEST(SettingsJson, CommandArgumentRoundTripsAndReportsReasons) {
  auto value = klavora::app::settings_to_json(changed_settings());
  auto back = klavora::app::settings_from_json(value);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, changed_settings());

  struct Case {
    const char* what;
    Json value;
    const char* reason_has;
  };
  // The reasons are matched in part, by the field name in backquotes, so the rest of the wording
  // is free except for the two paths. c0 af is an overlong form of "/", which UTF-8 forbids
  // although its bit pattern looks like a two-byte character.
  const Case cases[] = {
      {"not an object", Json::array(), "object"},
      {"fps as text", Json{{"fps", "60"}}, "`fps`"},
      {"negative camera_size", Json{{"camera_size", -5}}, "`camera_size`"},
      {"null onboarded", Json{{"onboarded", nullptr}}, "`onboarded`"},
      {"camera_pos of one", Json{{"camera_pos", Json::array({1.0})}}, "`camera_pos`"},
      {"movies_dir not UTF-8", Json{{"movies_dir", "/media/\xc0\xaf"}}, "`movies_dir` is not valid UTF-8"},
      {"pictures_dir not UTF-8", Json{{"pictures_dir", "/p/\xff"}}, "`pictures_dir` is not valid UTF-8"},
  };
  EXPECT_FALSE(klavora::app::path_is_storable("/media/\xc0\xaf"));
  EXPECT_TRUE(klavora::app::path_is_storable("/home/u/Vidéos"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = klavora::app::settings_from_json(c.value);
    // Has to stop the test when it fails, since the next line reads error(), which exists only on
    // a refused result.
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.reason_has), std::string::npos) << r.error();
  }
}

}  // namespace
