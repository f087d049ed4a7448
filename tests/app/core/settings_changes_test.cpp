// Settings changes end to end on the core: the `set_settings` and `pick_folder` commands through the
// dispatcher, settings.json in a temporary HOME, analytics through a recording poster, and what
// `apply_settings` makes of the record (recording options, start at login, shortcuts).
#include <gtest/gtest.h>

#include <future>

#include "wiring/dispatch.h"
#include "wiring/settings_changes.h"
#include "core/track.h"
#include "core_app_fixture.h"
#include "klavora/base/files.h"
#include "klavora/base/json.h"

namespace klavora::coretest {
namespace {

using app::Settings;
using app::SettingsChange;

// `set` and `call` block until a command has answered, so a test can compare the record in memory,
// the file, the fake shell, the logs and the sent events straight after the call returns. Emitted
// events, logs and autostart calls add up over a test, which is why later checks compare with a
// count taken earlier or with a running total.
class SettingsChangesTest : public CoreFixture {
 protected:
  // The promise lives behind a shared pointer because the callback can still run after this method
  // has given up waiting: a late answer then finds a live promise. A promise is also move-only,
  // while a captured shared pointer leaves the callback copyable.
  Result<Json> call(const std::string& name, Json args) {
    auto done = std::make_shared<std::promise<Result<Json>>>();
    auto answer = done->get_future();
    app::dispatch_command(app, {"prefs", "app://localhost", name, std::move(args)},
                          [done](Result<Json> r) { done->set_value(std::move(r)); });
    // A command that never answers becomes an error result after 20 seconds, so the test fails
    // with a message instead of hanging the run.
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return fail("no answer");
    return answer.get();
  }

  // Sends the whole record, never a difference: a field the test leaves alone goes out with its
  // default and overwrites what was stored before. Tests that want to keep earlier values start
  // from a copy of the earlier record.
  Result<Json> set(const Settings& s) { return call("set_settings", Json{{"settings", app::settings_to_json(s)}}); }

  // A file that cannot be read gives a marker text, so a before-and-after comparison also notices
  // a file that appears or vanishes.
  std::string file_text() { return files::read_all(settings_path()).value_or("<missing>"); }

  // Counts the broadcasts since the fixture started. The shell's lock is held while the list is
  // walked, as commands may append to it from another thread.
  size_t state_events() {
    auto lock = shell.lock();
    size_t n = 0;
    for (const auto& e : shell.emitted) n += e.event == "state";
    return n;
  }
};

// Reduces events to key and value, keeping their order. An event with another name fails the
// expectation but still lands in the list, so the caller's comparison shows it too.
std::vector<std::pair<std::string, Json>> pref_events(const std::vector<SentEvent>& events) {
  std::vector<std::pair<std::string, Json>> out;
  for (const auto& e : events) {
    EXPECT_EQ(e.name, "app_pref_changed");
    out.emplace_back(e.properties.value("key", ""), e.properties.value("value", Json()));
  }
  return out;
}

TEST_F(SettingsChangesTest, ServiceAddressIsTrimmedDefaultedOrRefused) {
  // Asked of the app rather than spelled out, so the two rows without an address keep passing if
  // the default changes.
  const std::string fallback = app::default_service_url();
  struct Case {
    const char* given;
    std::optional<std::string> stored;  // none: refused
    const char* error = app::kServiceAddressError;
  } cases[] = {
      {" https://h// ", "https://h"},
      {"\thttp://127.0.0.1:8080/v/ \n", "http://127.0.0.1:8080/v"},
      {"http://localhost:9", "http://localhost:9"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"", fallback},
      {"  ///  ", fallback},
      {"HTTPS://h", std::nullopt},
      {"ftp://h", std::nullopt},
      {"https://", std::nullopt},
      {"https:/h", std::nullopt},
      // Plain http anywhere but this computer would fail every upload for ever.
      {"http://example.com", std::nullopt, app::kPlainHttpError},
      {"http://192.168.1.4:8080/api", std::nullopt, app::kPlainHttpError},
      {"http://127.0.0.1.example.com", std::nullopt, app::kPlainHttpError},
      {"http://localhost@example.com", std::nullopt, app::kPlainHttpError},
      {"http://[::1].example.com", std::nullopt, app::kPlainHttpError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    // A known starting point, on disk and in memory.
    Settings start;
    start.service_url = "https://before.example";
    // Saving this also brings the recording frame rate back to 30 after an accepted row left it at
    // 60. The check on a refused row depends on that.
    ASSERT_TRUE(set(start));
    const std::string before = file_text();
    // Taken after the starting record was saved, because that save broadcasts as well.
    const size_t broadcasts = state_events();

    Settings next = start;
    next.service_url = c.given;
    // A second, valid change travels with the address, to show that a refusal covers the whole
    // record and not just the bad field.
    next.fps = 60;
    auto r = set(next);
    if (c.stored) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_TRUE(r->is_null());
      EXPECT_EQ(state->settings.get().service_url, *c.stored);
      // Read back from the file, so the cleaned address is what a later start would load, not
      // merely what memory holds.
      EXPECT_EQ(app::load_settings(settings_path()).service_url, *c.stored);
      EXPECT_EQ(state_events(), broadcasts + 1);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      EXPECT_EQ(state->settings.get(), start);
      EXPECT_EQ(file_text(), before);
      EXPECT_EQ(state->record_options.get().fps, 30u) << "a refused record must not be applied";
      EXPECT_EQ(state_events(), broadcasts);
    }
  }
  // Refused calls report nothing; the accepted ones reported the address only as "changed".
  for (const auto& e : events_until_marker()) {
    // This covers all rows at once, the saves of the starting record included. Frame rate changes
    // are among the events too, so the value is checked for the address key alone.
    EXPECT_EQ(e.name, "app_pref_changed");
    if (e.properties.value("key", "") == "service_url") {
      EXPECT_EQ(e.properties.value("value", Json()), "changed");
    }
  }
}

// Seven fields are set and four are reported: the token, the camera position and the onboarded
// flag are stored without an event. The comparison is exact, so an event for one of those three
// would fail it.
TEST_F(SettingsChangesTest, ChangesAreReportedInKeyOrderAndTheWholeRecordIsStored) {
  Settings next;
  next.sounds = false;
  next.fps = 60;
  next.auto_upload = true;
  // The blanks and the line end around the token must be gone in the stored record.
  next.client_token = "  secret-key \n";
  next.camera_pos = app::CameraPos{812, 40};
  next.onboarded = true;
  next.camera_size = 240;
  ASSERT_TRUE(set(next));

  auto events = pref_events(events_until_marker());
  std::vector<std::pair<std::string, Json>> expected = {
      {"auto_upload", true}, {"camera_size", 240}, {"fps", 60}, {"sounds", false}};
  EXPECT_EQ(events, expected);

  Settings stored = state->settings.get();
  EXPECT_EQ(stored.client_token, "secret-key");
  EXPECT_EQ(stored.camera_pos, (app::CameraPos{812, 40}));
  EXPECT_TRUE(stored.onboarded);
  // Loading the file has to give back every field, including the three that were not reported.
  EXPECT_EQ(app::load_settings(settings_path()), stored);
  // The file holds the token, so its mode must be 0600: read and write for the owner, nothing for
  // group or others.
  EXPECT_EQ(std::filesystem::status(settings_path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(file_text().find("secret-key \n"), std::string::npos);

  auto saved = logs.find("settings saved");
  // Stops the test before the entry is indexed, and shows that one save writes one log line.
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].field("service"), app::default_service_url());
  EXPECT_EQ(saved[0].field("auto_upload"), "true");
}

// Calls `settings_changes` directly on two serialized records, without dispatcher or file. Twelve
// fields differ and nine come out. Folders, device, address and shortcuts are reduced to fixed
// words, such as "custom" for /home/u/Shots, while quality and camera shape keep their own text.
TEST_F(SettingsChangesTest, AnalyticsValuesNeverCarryPathsOrIds) {
  Settings before;
  before.movies_dir = "/home/u/Old";
  before.keep_local_days = 30;
  Settings after = before;
  after.quality = "native";
  after.camera_shape = "portrait";
  // An empty optional has a word of its own: a folder taken away reads "default", a retention
  // period taken away reads "forever".
  after.movies_dir.reset();
  after.pictures_dir = "/home/u/Shots";
  after.keep_local_days.reset();
  after.shortcut_pause = "";
  after.shortcut_record = "Control+Alt+Shift+R";
  after.microphone_device_id = "alsa:usb-mic";
  after.service_url = "https://other.example";
  after.client_token = "k";
  after.camera_pos = app::CameraPos{1, 2};
  after.onboarded = true;

  auto changes = app::settings_changes(app::settings_to_json(before), app::settings_to_json(after));
  // The expected list is in key order, not in the order of the assignments above. Token, camera
  // position and onboarded flag are missing from it on purpose.
  std::vector<SettingsChange> expected = {
      {"camera_shape", "portrait"}, {"keep_local_days", "forever"}, {"microphone_device_id", "changed"},
      {"movies_dir", "default"},    {"pictures_dir", "custom"},     {"quality", "native"},
      {"service_url", "changed"},   {"shortcut_pause", "unbound"},  {"shortcut_record", "bound"},
  };
  EXPECT_EQ(changes, expected);

  // The other way round: numbers and texts as they are, a device cleared is still only "changed".
  Settings back = after;
  back.keep_local_days = 7;
  back.quality = "720p";
  back.microphone_device_id.reset();
  back.shortcut_pause = "Control+Alt+P";
  auto reverse = app::settings_changes(app::settings_to_json(after), app::settings_to_json(back));
  // Only the four fields set differently in `back` may appear. The retention period is now the
  // number 7 rather than a word, and the pause shortcut went from empty to a combination, so it
  // reads "bound".
  std::vector<SettingsChange> expected_reverse = {
      {"keep_local_days", 7}, {"microphone_device_id", "changed"}, {"quality", "720p"}, {"shortcut_pause", "bound"}};
  EXPECT_EQ(reverse, expected_reverse);

  // A key the old object lacks counts as changed; keys come out in byte order.
  auto added = app::settings_changes(Json{{"fps", 30}}, Json{{"sounds", true}, {"fps", 30}, {"Zed", 1}});
  // "Z" is byte 0x5A and "s" is 0x73, so "Zed" comes before "sounds". The frame rate is 30 on both
  // sides and is left out.
  EXPECT_EQ(added, (std::vector<SettingsChange>{{"Zed", 1}, {"sounds", true}}));
}

// The new value of the switch decides whether a call reports its changes: turning it off silences
// that same call, and turning it on lets the switch itself through.
TEST_F(SettingsChangesTest, SwitchingShareUsageOffSendsNothingAndOnSendsItself) {
  Settings off;
  off.share_usage = false;
  off.fps = 60;  // changed in the same call, still not sent
  ASSERT_TRUE(set(off));
  app::track(app, "while_off", Json::object());  // dropped too

  // Copied from the record just saved, so the switch is the only difference and the only event to
  // expect.
  Settings on = off;
  on.share_usage = true;
  ASSERT_TRUE(set(on));
  auto got = sent.wait_for(1);
  ASSERT_FALSE(got.empty());
  // One event in total means that what happened while sharing was off was dropped, not held back
  // and sent once it was on again.
  EXPECT_EQ(pref_events(events_until_marker()), (std::vector<std::pair<std::string, Json>>{{"share_usage", true}}));
}

// A record equal to the one in memory is not skipped. There is no file at the start, so saving
// plain defaults has to create it.
TEST_F(SettingsChangesTest, UnchangedRecordStillSavesAppliesAndBroadcasts) {
  ASSERT_FALSE(std::filesystem::exists(settings_path()));
  ASSERT_TRUE(set(Settings{}));
  EXPECT_TRUE(std::filesystem::exists(settings_path()));
  EXPECT_EQ(logs.find("settings saved").size(), 1u);
  EXPECT_EQ(state_events(), 1u);
  // The record, screenshot and pause shortcuts are registered, which shows the record was applied
  // and not merely written.
  EXPECT_EQ(shell.shortcuts.size(), 3u);
  // No key differs from the defaults already in memory, so there is nothing to report.
  EXPECT_TRUE(events_until_marker().empty());
}

TEST_F(SettingsChangesTest, ChangeResumesThePausedUploadQueue) {
  state->needs_signin = true;
  {
    // The lock ends with this block, before the command runs: the command changes the same queue
    // and could otherwise wait on a mutex held here.
    std::lock_guard lock(state->queue->mutex);
    state->queue->queue.paused = true;
    // The waiting time is some 3,169 years in milliseconds, so the entry cannot fall due by itself
    // during the test; only a reset brings it to 0.
    state->queue->queue.entries.push_back({.id = "v1", .seq = 1, .retry_at_ms = 99'999'999'999'999});
  }
  // Plain defaults are enough: resuming the queue does not depend on a setting having a new value.
  ASSERT_TRUE(set(Settings{}));
  EXPECT_FALSE(state->needs_signin.load());
  std::lock_guard lock(state->queue->mutex);
  EXPECT_FALSE(state->queue->queue.paused);
  // The entry must survive with its wait cleared. A queue emptied on resume would lose the upload.
  ASSERT_EQ(state->queue->queue.entries.size(), 1u);
  EXPECT_EQ(state->queue->queue.entries[0].retry_at_ms, 0u) << "back-off waits are dropped";
}

TEST_F(SettingsChangesTest, BadArgumentChangesNothing) {
  // Saved once first, so there is a real file text to compare with after the refusal.
  ASSERT_TRUE(set(Settings{}));
  const std::string before = file_text();
  Json bad = app::settings_to_json(Settings{});
  // The rest of the record is valid, which leaves the frame rate given as text as the one reason
  // to refuse. The text "60" is not turned into a number.
  bad["fps"] = "60";
  auto r = call("set_settings", Json{{"settings", bad}});
  ASSERT_FALSE(r);
  // Searching backwards from position 0 matches at the very start or not at all, so this is a test
  // for the beginning of the message. The detail after it is left open.
  EXPECT_EQ(r.error().rfind("invalid args `settings` for command `set_settings`: ", 0), 0u) << r.error();
  EXPECT_EQ(file_text(), before);
  EXPECT_EQ(state->settings.get(), Settings{});
}

// A frame rate of 60 is kept, while 25 and 120 both record at 30. Only the exact text "native"
// gives the native scale: "Native" with a capital, "720p" and "1080p" all end at a longest edge of
// 1920.
TEST_F(SettingsChangesTest, FrameRateAndQualityMapIntoTheRecordingOptions) {
  // Options that no setting controls are filled in first, to prove that applying a record edits
  // the existing options instead of building new ones.
  state->record_options.with([](capture::RecordOptions& o) {
    o.show_cursor = false;
    o.exclude_bundle_ids = {"com.orvendel.klavora"};
  });
  struct Case {
    std::uint32_t fps;
    const char* quality;
    std::uint32_t want_fps;
    capture::ScaleMode want_scale;
  } cases[] = {
      {60, "native", 60, capture::ScaleMode::native()},
      {25, "720p", 30, capture::ScaleMode::maxedge(1920)},
      {30, "Native", 30, capture::ScaleMode::maxedge(1920)},
      {120, "1080p", 30, capture::ScaleMode::maxedge(1920)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quality);
    Settings s;
    s.fps = c.fps;
    s.quality = c.quality;
    ASSERT_TRUE(set(s));
    auto o = state->record_options.get();
    EXPECT_EQ(o.fps, c.want_fps);
    EXPECT_EQ(o.scale, c.want_scale);
    EXPECT_FALSE(o.show_cursor) << "other options stay";
    EXPECT_EQ(o.exclude_bundle_ids, std::vector<std::string>{"com.orvendel.klavora"});
    EXPECT_EQ(state->settings.get().fps, c.fps) << "the setting keeps the user's value";
  }
}

// The running total of calls tells the story: 1 turned on, still 1 when saved again, 2 turned off,
// 3 refused, 4 tried again.
TEST_F(SettingsChangesTest, StartAtLoginFollowsTheSettingAndIsRetriedAfterAFailure) {
  Settings on;
  on.launch_at_login = true;
  ASSERT_TRUE(set(on));
  EXPECT_TRUE(shell.autostart);
  EXPECT_EQ(shell.autostart_calls, 1);

  ASSERT_TRUE(set(on));  // already starts at login: nothing is called
  EXPECT_EQ(shell.autostart_calls, 1);

  ASSERT_TRUE(set(Settings{}));
  EXPECT_FALSE(shell.autostart);
  EXPECT_EQ(shell.autostart_calls, 2);

  shell.refuse_autostart = true;
  ASSERT_TRUE(set(on)) << "a start-at-login failure does not fail the call";
  auto warned = logs.find("launch at login could not be enabled");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, log::Level::warn);
  EXPECT_EQ(warned[0].field("error"), "autostart folder is read-only");
  // The wish stays stored although the system refused it. That is what gives the next application
  // something to retry.
  EXPECT_TRUE(state->settings.get().launch_at_login);

  shell.refuse_autostart = false;
  // The setting is already true here, so a comparison with the previous setting would find nothing
  // to do. The retry happens because start at login is still off in the shell.
  app::apply_settings(app, state->settings.get());  // tried again at the next application
  EXPECT_TRUE(shell.autostart);
  EXPECT_EQ(shell.autostart_calls, 4);

  // Start at login is on again by now, so going back to the defaults has to call the shell, and
  // its refusal is logged with the other wording.
  shell.refuse_autostart = true;
  ASSERT_TRUE(set(Settings{}));
  EXPECT_EQ(logs.find("launch at login could not be disabled").size(), 1u);
}

TEST_F(SettingsChangesTest, AFolderThatCannotBeMadeRefusesTheRecordAndTheOldOneStays) {
  Settings start;
  ASSERT_TRUE(set(start));
  const std::string before = file_text();
  const size_t broadcasts = state_events();

  // A folder below a plain file can never exist.
  const auto blocker = home() / "a-file";
  // Creating a folder below a plain file fails whatever rights the user has, so the test also
  // holds when run as root.
  ASSERT_TRUE(files::write_atomic(blocker, "x", 0600));
  Settings next = start;
  next.movies_dir = blocker / "Clips";
  // If parts of a refused record were applied, the recording frame rate would show 60 further
  // down.
  next.fps = 60;
  auto r = set(next);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("The folder " + (blocker / "Clips").string() + " cannot be created", 0), 0u) << r.error();
  EXPECT_EQ(state->settings.get(), start);
  EXPECT_EQ(file_text(), before);
  EXPECT_EQ(state->record_options.get().fps, 30u) << "nothing of a refused record is applied";
  EXPECT_EQ(state_events(), broadcasts);

  // A new folder that can exist is made at once.
  next.movies_dir = home() / "New" / "Clips";
  // Neither "New" nor "Clips" exists yet, so the missing parent folder has to be made as well.
  ASSERT_TRUE(set(next));
  EXPECT_TRUE(std::filesystem::is_directory(*next.movies_dir));
  EXPECT_EQ(app::load_settings(settings_path()).movies_dir, next.movies_dir);
}

TEST_F(SettingsChangesTest, AShortcutTheSystemRefusesIsNotKept) {
  Settings start;
  ASSERT_TRUE(set(start));
  {
    auto lock = shell.lock();
    // Put in place after the first save, so the three default shortcuts are already held when the
    // refusal comes.
    shell.refuse_shortcuts.push_back(shell::parse_key_combo("Control+Alt+J").value());
  }
  Settings next = start;
  next.shortcut_screenshot = "Control+Alt+J";
  auto r = set(next);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Another app already owns Control+Alt+J. Choose another combination.");
  EXPECT_EQ(state->settings.get(), start);
  auto s = shell::parse_key_combo("Control+Alt+S").value();
  auto lock = shell.lock();
  // A count of exactly 1 rules out both ways of going wrong: the old combination lost during the
  // attempt, or registered twice while being restored.
  EXPECT_EQ(std::count(shell.shortcuts.begin(), shell.shortcuts.end(), s), 1) << "the old shortcut is held again";
}

TEST_F(SettingsChangesTest, ClearingAShortcutUnregistersIt) {
  Settings s;
  s.shortcut_pause = "";
  ASSERT_TRUE(set(s));
  auto p = shell::parse_key_combo("Control+Alt+P").value();
  {
    auto lock = shell.lock();
    EXPECT_EQ(std::count(shell.shortcuts.begin(), shell.shortcuts.end(), p), 0);
    // Record and screenshot remain, so clearing one shortcut leaves the other two registered.
    EXPECT_EQ(shell.shortcuts.size(), 2u);
  }
  // The binding is cleared along with the registration; otherwise a press of the old combination
  // would still be taken for pause.
  EXPECT_FALSE(state->bindings.get().pause);
  EXPECT_EQ(pref_events(events_until_marker()),
            (std::vector<std::pair<std::string, Json>>{{"shortcut_pause", "unbound"}}));
}

TEST_F(SettingsChangesTest, PickFolderAnswersThePathNullOrARefusal) {
  // No folder picked stands for a cancelled dialog. The command then succeeds with null, so
  // cancelling is not shown as an error.
  shell.picked_folder.reset();
  auto cancelled = call("pick_folder", Json{{"start", nullptr}});
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_TRUE(cancelled->is_null());

  shell.picked_folder = home() / "Vidéos à moi";
  auto chosen = call("pick_folder", Json{{"start", home().string()}});
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(*chosen, Json((home() / "Vidéos à moi").string()));

  // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, so this path cannot be written as JSON
  // text. The accented name above is valid and passes unchanged.
  shell.picked_folder = home() / std::string("bad\xff\xfe name");
  auto refused = call("pick_folder", Json{{"start", nullptr}});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("cannot be saved"), std::string::npos) << refused.error();
  EXPECT_FALSE(std::filesystem::exists(settings_path())) << "choosing stores nothing";
}

// The chooser is the preferences window's dialog, titled for the setting chosen, and opens in the
// folder that setting uses now: the one given, else the chosen one, else the default.
TEST_F(SettingsChangesTest, PickFolderOpensAsThePreferencesDialogInTheFolderInUse) {
  Settings s;
  // Only the screenshot folder is chosen. Recordings have none, so their row must open in the
  // default folder.
  s.pictures_dir = home() / "Shots";
  ASSERT_TRUE(set(s));
  const struct {
    Json args;
    std::filesystem::path start;
    const char* title;
  } cases[] = {
      {Json{{"start", nullptr}, {"folder", "movies_dir"}}, state->default_movies_dir, "Choose a Folder for Recordings"},
      {Json{{"start", nullptr}, {"folder", "pictures_dir"}}, home() / "Shots", "Choose a Folder for Screenshots"},
      {Json{{"start", (home() / "Given").string()}, {"folder", "movies_dir"}}, home() / "Given",
       "Choose a Folder for Recordings"},
      {Json{{"start", (home() / "Given").string()}}, home() / "Given", "Choose a Folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    shell.picked_folder.reset();
    auto answer = call("pick_folder", c.args);
    ASSERT_TRUE(answer) << answer.error();
    auto lock = shell.lock();
    ASSERT_FALSE(shell.folder_requests.empty());
    // Requests pile up over the rows, so the last one belongs to the call just made.
    const shell::FolderRequest& asked = shell.folder_requests.back();
    EXPECT_EQ(asked.start, c.start);
    EXPECT_EQ(asked.title, c.title);
    EXPECT_EQ(asked.parent, "prefs");
  }
  // A folder name outside the known settings is refused with the argument named, rather than
  // opening a dialog with the general title.
  auto unknown = call("pick_folder", Json{{"start", nullptr}, {"folder", "downloads"}});
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("invalid args `folder`"), std::string::npos) << unknown.error();
}

}  // namespace
}  // namespace klavora::coretest
