// The background self-update in the application core, with the recording shell and a stand-in updater
// facility: the quiet-moment test, the wait and its giving up, the marker written before install, the
// restart, and the notice the next launch shows.
#include <atomic>
#include <future>

#include "core/extensions.h"
#include "core_app_fixture.h"
#include "klavora/base/json.h"
#include "klavora/updater/updater.h"
#include "update/auto_update.h"
#include "update/update_marker.h"

using namespace klavora;
using namespace klavora::app;
using namespace klavora::coretest;
namespace fs = std::filesystem;
namespace kt = klavora::testing;

namespace {

// The updater facility is replaced by a stub with scripted results and counters, and the fixture
// supplies a hidden popover, fast polling and an idle time the test can change. run_once checks,
// downloads, waits for a quiet moment, writes the marker file, installs and restarts; because it
// blocks while waiting, tests that hold it there run it on a second thread. The fake restart
// arrives as an exception, which start_run_once turns into an Outcome. One table of blockers
// serves both the direct test of quiet_moment and the full runs. The marker links the two halves:
// run_once writes it, and announce_if_updated reads it at the next launch.
class StubUpdater : public updater::Updater {
 public:
  std::string current_version() const override { return "0.5.20"; }
  bool turned_on() const override { return on; }
  // The call is counted before the scripted error is looked at, so failed checks count too. An
  // empty offer means that nothing newer exists.
  Result<std::optional<updater::AvailableUpdate>> check() override {
    ++checks;
    if (check_error) return fail(*check_error);
    return offer;
  }
  Result<std::string> download(const updater::AvailableUpdate&) override {
    ++downloads;
    if (download_error) return fail(*download_error);
    // The literal is split because a hex escape takes in as many hex digits as follow; unsplit,
    // the E of ELF would become part of it.
    return std::string("\x7f"
                       "ELF new program");
  }
  Result<void> install(const updater::AvailableUpdate& u, const std::string& package) override {
    ++installs;
    installed_version = u.version;
    // Looked up at the moment of the call and before a scripted failure returns, which proves the
    // order of marker and install even when the install fails.
    marker_at_install = fs::exists(marker_dir / auto_update::kMarkerName);
    if (install_error) return fail(*install_error);
    return ok();
  }

  bool on = true;
  std::optional<updater::AvailableUpdate> offer;
  // An unset error lets its step succeed; a set one stays in force until the test resets it.
  std::optional<std::string> check_error, download_error, install_error;
  // Atomic because the thread of run_once or the background loop counts while the test thread
  // reads. The plain fields below have no such protection, so tests read them only after the run's
  // future has delivered.
  std::atomic<int> checks{0}, downloads{0}, installs{0};
  std::string installed_version;
  fs::path marker_dir;
  bool marker_at_install = false;
};

// How run_once ended: its result, or the restart it asked for.
struct Outcome {
  // After a restart run_once never returns a value, so result keeps its initial ok; look at
  // restarted first.
  bool restarted = false;
  Result<void> result = ok();
};

class AutoUpdate : public CoreFixture {
 protected:
  AutoUpdate() {
    stub->offer = updater::AvailableUpdate{"0.6.0", "Faster uploads\n- Fewer crashes", std::nullopt,
                                           "https://x.example/k", "sig"};
    stub->marker_dir = state->data_dir;
    fs::create_directories(state->data_dir);
    // The shell and the fixture share ownership, so a test can keep scripting the stub after it is
    // installed, or put another facility in the shell without losing it.
    shell.updater_facility = stub;
    // The popover exists and is hidden, as after start-up.
    shell::WindowOptions tray;
    tray.label = "tray";
    tray.visible = false;
    EXPECT_TRUE(shell.create_window(tray));
    // A run notices within about 10 ms that a condition has let go, which keeps the waiting tests
    // short.
    pace.quiet_poll = std::chrono::milliseconds(10);
    // This is called from the thread of run_once while the test thread may be in set_idle, so both
    // sides take idle_mutex.
    pace.idle = [this] {
      std::lock_guard lock(idle_mutex);
      return idle;
    };
  }

  // A future from std::async waits for its thread when it is destroyed, so a test that starts a
  // run must also let it finish, by releasing the blocker or switching updates off.
  std::future<Outcome> start_run_once() {
    return std::async(std::launch::async, [this] {
      Outcome o;
      try {
        o.result = auto_update::run_once(app, pace);
      } catch (const std::runtime_error& e) {
        // The fake shell's restart is recognised by the exception's text.
        o.restarted = std::string(e.what()) == "restart";
      }
      return o;
    });
  }

  fs::path marker() const { return state->data_dir / auto_update::kMarkerName; }

 public:
  // These helpers are public because the lambdas in the blocker table are not members of the
  // fixture and could not reach its protected fields.
  AppState& state_ref() { return *state; }
  shell::FakeShell& shell_ref() { return shell; }
  // An empty value stands for an idle time that cannot be read.
  void set_idle(std::optional<double> seconds) {
    std::lock_guard lock(idle_mutex);
    idle = seconds;
  }
  void open_window(const std::string& label) {
    shell::WindowOptions o;
    o.label = label;
    EXPECT_TRUE(shell.create_window(o));
  }
  void close(const std::string& label) { EXPECT_TRUE(shell.close_window(label)); }

 protected:
  std::shared_ptr<StubUpdater> stub = std::make_shared<StubUpdater>();
  std::mutex idle_mutex;
  // Above the limit of 300 seconds used in the tests, so the fixture starts out quiet as far as
  // input is concerned.
  std::optional<double> idle = 400.0;
  auto_update::Timing pace;
};

// One condition of the quiet moment held false, and how to let it go.
struct Blocker {
  const char* name;
  auto_update::QuietCheck expected;
  // Both functions receive the fixture of the running test. release must bring back a quiet state,
  // since the direct test walks the whole table on one fixture.
  std::function<void(AutoUpdate&)> hold;
  std::function<void(AutoUpdate&)> release;
};

}  // namespace

// The parameter is an index into blockers(), not the entry itself.
class QuietMomentTable : public AutoUpdate, public ::testing::WithParamInterface<int> {};

// The list is built on the first call, so it is ready when test registration asks for its size,
// whatever the order of static initialisation.
const std::vector<Blocker>& blockers() {
  using Q = auto_update::QuietCheck;
  // The limit for idle time is inclusive: 299.9 seconds holds the update back and 300.0 lets it
  // go. Not-a-number has its own entry because it compares false with everything, so a check that
  // only asked whether the value is below the limit would let it pass.
  static const std::vector<Blocker> list = {
      {"(b) a recording runs", Q::recording,
       [](AutoUpdate& t) { t.state_ref().active_recording.set(ActiveRecording{}); },
       [](AutoUpdate& t) { t.state_ref().active_recording.set(std::nullopt); }},
      {"(c) a recording waits for its countdown", Q::pending,
       [](AutoUpdate& t) { t.state_ref().pending_record.set(PendingRecord{}); },
       [](AutoUpdate& t) { t.state_ref().pending_record.set(std::nullopt); }},
      {"(d) a capture is queued", Q::uploads,
       [](AutoUpdate& t) {
         // The failed upload is there as a decoy: only the queued one blocks, and release leaves
         // the failed one in place to prove it.
         t.state_ref().upload_status.set({{"a", UploadFailed{"gone", std::nullopt}}, {"b", UploadQueued{}}});
       },
       [](AutoUpdate& t) {
         t.state_ref().upload_status.set({{"a", UploadFailed{"gone", std::nullopt}}});
       }},
      {"(d) a capture is uploading", Q::uploads,
       [](AutoUpdate& t) {
         t.state_ref().upload_status.set({{"a", UploadUploading{10, 100}}});
       },
       [](AutoUpdate& t) { t.state_ref().upload_status.set({}); }},
      {"(e) the selection overlay is open", Q::select, [](AutoUpdate& t) { t.open_window("select"); },
       [](AutoUpdate& t) { t.close("select"); }},
      {"(f) the countdown is open", Q::countdown, [](AutoUpdate& t) { t.open_window("countdown"); },
       [](AutoUpdate& t) { t.close("countdown"); }},
      {"(g) the popover is visible", Q::popover, [](AutoUpdate& t) { (void)t.shell_ref().show_window("tray"); },
       [](AutoUpdate& t) { (void)t.shell_ref().hide_window("tray"); }},
      {"(h) the user touched the mouse 299.9 s ago", Q::idle, [](AutoUpdate& t) { t.set_idle(299.9); },
       [](AutoUpdate& t) { t.set_idle(300.0); }},
      {"(h) the idle time is not a number", Q::idle, [](AutoUpdate& t) { t.set_idle(std::nan("")); },
       [](AutoUpdate& t) { t.set_idle(1e6); }},
      {"(h) the idle time can't be read", Q::idle, [](AutoUpdate& t) { t.set_idle(std::nullopt); },
       [](AutoUpdate& t) { t.set_idle(301.0); }},
  };
  return list;
}

TEST_F(AutoUpdate, EachQuietMomentConditionFailingAloneIsReported) {
  using Q = auto_update::QuietCheck;
  // Without a quiet start, a check below could report a condition other than the one being held.
  EXPECT_EQ(auto_update::quiet_moment(app, pace.idle, 300.0), Q::passed) << "the baseline is quiet";
  for (const auto& b : blockers()) {
    SCOPED_TRACE(b.name);
    b.hold(*this);
    EXPECT_EQ(auto_update::quiet_moment(app, pace.idle, 300.0), b.expected);
    b.release(*this);
    // Passing again shows that the held condition was the only obstacle, and readies the fixture
    // for the next entry.
    EXPECT_EQ(auto_update::quiet_moment(app, pace.idle, 300.0), Q::passed);
  }
  // Only failed uploads, and no popover window at all, are quiet too.
  state->upload_status.set({{"a", UploadFailed{"x", 5}}, {"b", UploadFailed{"y", std::nullopt}}});
  close("tray");
  EXPECT_EQ(auto_update::quiet_moment(app, pace.idle, 300.0), Q::passed);
  // (a) comes first: with automatic updates off nothing else is asked.
  state->settings.with([](Settings& s) { s.auto_update = false; });
  // The open overlay would by itself be reported as select; getting settings_off instead shows
  // which check comes first.
  open_window("select");
  EXPECT_EQ(auto_update::quiet_moment(app, pace.idle, 300.0), Q::settings_off);
}

// The whole run: each condition held alone keeps the downloaded update waiting (no marker, no
// install); once it lets go, the marker is written, the event sent, the package installed and the
// program restarted.
TEST_P(QuietMomentTable, AHeldConditionKeepsTheUpdateWaitingUntilItLetsGo) {
  const Blocker& b = blockers()[size_t(GetParam())];
  SCOPED_TRACE(b.name);
  // Held before the run starts; otherwise run_once could find a quiet moment at once and install.
  b.hold(*this);
  auto run = start_run_once();
  // This log line is the signal that the download is over and polling begins, so the checks below
  // do not race with the earlier steps.
  ASSERT_EQ(logs.wait_for("update downloaded; waiting for a quiet moment").size(), 1u);
  // At one poll per 10 ms this leaves room for about twelve, each of which must find the condition
  // still held.
  std::this_thread::sleep_for(std::chrono::milliseconds(120));  // several polls
  EXPECT_EQ(stub->installs.load(), 0);
  EXPECT_FALSE(fs::exists(marker()));
  b.release(*this);
  auto outcome = run.get();
  EXPECT_TRUE(outcome.restarted);
  EXPECT_EQ(stub->installs.load(), 1);
  EXPECT_EQ(stub->installed_version, "0.6.0");
  EXPECT_TRUE(stub->marker_at_install) << "the marker is written before the install";
  // The marker holds the version, a line feed and then the release notes unchanged, including
  // their own line breaks.
  EXPECT_EQ(kt::read_file(marker()), "0.6.0\nFaster uploads\n- Fewer crashes");
  auto events = events_until_marker();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "app_update_auto_installed");
  EXPECT_EQ(events.back().properties["to"], "0.6.0");
  EXPECT_EQ(logs.find("update installed; restarting").at(0).field("version"), "0.6.0");
}

// Range leaves out its end value, so the indices run from 0 to the last entry.
INSTANTIATE_TEST_SUITE_P(EachCondition, QuietMomentTable, ::testing::Range(0, int(blockers().size())),
                         [](const ::testing::TestParamInfo<int>& info) {
                           // Test names must be unique, and several entries share a check: the two
                           // upload entries have indices 2 and 3, the three idle ones 7 to 9. The
                           // index at the end keeps them apart.
                           return std::string(auto_update::quiet_check_name(blockers()[size_t(info.param)].expected)) +
                                  "_" + std::to_string(info.param);
                         });

TEST_F(AutoUpdate, SwitchingAutomaticUpdatesOffWhileWaitingGivesUpWithoutAMarker) {
  // Ten seconds is below the limit, so the run stays in its wait until the setting changes.
  set_idle(10.0);
  auto run = start_run_once();
  ASSERT_EQ(logs.wait_for("update downloaded; waiting for a quiet moment").size(), 1u);
  state->settings.with([](Settings& s) { s.auto_update = false; });
  auto outcome = run.get();
  EXPECT_FALSE(outcome.restarted);
  // Giving up is not an error: the run ends with ok, although the package was already downloaded.
  EXPECT_TRUE(outcome.result);
  EXPECT_EQ(stub->installs.load(), 0);
  EXPECT_FALSE(fs::exists(marker()));
  for (const auto& e : events_until_marker()) EXPECT_NE(e.name, "app_update_auto_installed");
}

TEST_F(AutoUpdate, NothingNewerOrAFailingFacilityEndsTheRunWithoutInstalling) {
  stub->offer.reset();
  // Called on the test's own thread, since a run that ends before the wait cannot block.
  EXPECT_TRUE(auto_update::run_once(app, pace));
  EXPECT_EQ(stub->downloads.load(), 0) << "nothing newer: nothing is downloaded";

  stub->offer = updater::AvailableUpdate{"0.6.0", std::nullopt, std::nullopt, "https://x.example/k", "sig"};
  stub->download_error = "the update package's signature does not verify";
  // Errors of the facility come back word for word, without a prefix.
  EXPECT_EQ(auto_update::run_once(app, pace).error(), "the update package's signature does not verify");
  stub->download_error.reset();
  stub->check_error = "the update feed is not JSON: x";
  EXPECT_EQ(auto_update::run_once(app, pace).error(), "the update feed is not JSON: x");
  EXPECT_EQ(stub->installs.load(), 0);
  EXPECT_FALSE(fs::exists(marker()));

  // A failed install comes after the marker: the marker stays and is announced next time.
  stub->check_error.reset();
  stub->install_error = "the update could not replace the program: Read-only file system";
  // Going through the helper means that an unexpected restart would show up in the outcome instead
  // of leaving the test as an exception.
  auto outcome = start_run_once().get();
  EXPECT_FALSE(outcome.restarted);
  EXPECT_EQ(outcome.result.error(), "the update could not replace the program: Read-only file system");
  EXPECT_EQ(kt::read_file(marker()), "0.6.0\n") << "no notes: the version and a line feed";

  // With no facility at all, run_once answers with an error of its own and does not touch a null
  // pointer.
  shell.updater_facility = nullptr;
  EXPECT_EQ(auto_update::run_once(app, pace).error(), "self-update is off in this build");
}

TEST(UpdateMarker, ParsingRules) {
  struct Case {
    const char* text;
    // No value means that the text has no usable version, so there is nothing to announce.
    std::optional<std::pair<const char*, const char*>> expected;  // version, note
  };
  // The first line, trimmed, is the version; if it is blank the marker is refused, even when a
  // version follows. The note is the first later line that is not blank, trimmed and freed of
  // leading "- " bullets. For "1.2.3\n\n- - Faster uploads\n- Fewer crashes\n" the empty line is
  // skipped, two bullets are removed and "Faster uploads" remains. Trimming comes before the
  // bullets: "- " shrinks to "-", which has no space after it and is kept, as are "-Dash stays"
  // and "--  Not a bullet".
  const Case cases[] = {
      {"1.2.3\n\n- - Faster uploads\n- Fewer crashes\n", {{"1.2.3", "Faster uploads"}}},
      {"1.2.3\n", {{"1.2.3", ""}}},
      {"1.2.3", {{"1.2.3", ""}}},
      {"  1.2.3 \t\r\nNotes here\r\n", {{"1.2.3", "Notes here"}}},
      {"\n1.2.3\nnotes", std::nullopt},
      {"   \nnotes", std::nullopt},
      {"", std::nullopt},
      {"1.2.3\n   \n\t\n-Dash stays\n", {{"1.2.3", "-Dash stays"}}},
      {"1.2.3\n- \nSecond", {{"1.2.3", "-"}}},
      {"1.2.3\r\n  - Indented bullet  \r\n", {{"1.2.3", "Indented bullet"}}},
      {"1.2.3\n- - - Three\n", {{"1.2.3", "Three"}}},
      {"1.2.3\n--  Not a bullet\n", {{"1.2.3", "--  Not a bullet"}}},
      {"1.2.3\r\r\nx", {{"1.2.3", "x"}}},
  };
  for (const auto& c : cases) {
    // PrintToString writes line breaks and tabs as escapes, so the failing case can be recognised
    // in the output.
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    auto got = auto_update::parse_marker(c.text);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(got->version, c.expected->first);
    EXPECT_EQ(got->note, c.expected->second);
  }
}

TEST_F(AutoUpdate, TheNextLaunchAnnouncesTheMarkerOnceAndDeletesIt) {
  auto_update::Timing fast;
  fast.announce_delay = std::chrono::milliseconds(20);
  // The pace has to be in place before announce_if_updated is called, or the notice would follow
  // the default delay.
  app.extensions().update_pace = fast;
  // Collects copies of the notices under the shell's lock, since the delayed notice is emitted
  // while the test is already polling.
  auto huds = [&] {
    std::vector<Json> out;
    auto lock = shell.lock();
    for (const auto& e : shell.emitted)
      if (e.event == "hud") out.push_back(e.payload);
    return out;
  };

  kt::write_file(marker(), "1.2.3\n\n- - Faster uploads\n- Fewer crashes\n");
  auto_update::announce_if_updated(app);
  // The file is gone as soon as the call returns, ahead of the delayed notice, so a later launch
  // cannot announce the same update again.
  EXPECT_FALSE(fs::exists(marker()));
  // Waits up to 1000 times 10 ms, about ten seconds, and stops at the first notice.
  for (int i = 0; i < 1000 && huds().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(huds().empty());
  EXPECT_EQ(huds()[0]["title"], "Updated to 1.2.3");
  EXPECT_EQ(huds()[0]["body"], "Faster uploads");
  EXPECT_EQ(huds()[0]["item_id"], nullptr);
  EXPECT_EQ(huds()[0]["progress"], false);

  // A blank first line: deleted, nothing shown. Not UTF-8: left alone, nothing shown.
  kt::write_file(marker(), "  \nnotes");
  auto_update::announce_if_updated(app);
  EXPECT_FALSE(fs::exists(marker()));
  kt::write_file(marker(), "1.2.\xff\n");
  auto_update::announce_if_updated(app);
  EXPECT_TRUE(fs::exists(marker()));
  auto_update::announce_if_updated(app);  // no marker at all: nothing
  // Ten times the announce delay, so a notice sent by mistake would have arrived before the count
  // is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(huds().size(), 1u);
}

// A build without an update key says so once at start and runs no update rounds at all; with a key
// the rounds run on their pace.
TEST_F(AutoUpdate, ABuildWithoutAnUpdateKeySaysUpdatesAreOffOnceAtStart) {
  auto_update::Timing fast;
  fast.first_wait = std::chrono::milliseconds(0);
  // With no first wait and 1 ms between rounds, several checks fit into a short test.
  fast.every = std::chrono::milliseconds(1);
  app.extensions().update_pace = fast;
  // Without an offer each round ends after the check, so the loop below never downloads, installs
  // or asks for a restart.
  stub->offer.reset();

  // The real facility, made without a key, as in a build that has none.
  shell.updater_facility =
      updater::make_updater({{"http://127.0.0.1:9/releases/latest.json"}, "", "0.5.20", home() / "klavora"});
  auto_update::spawn(app);
  auto off = logs.wait_for("automatic updates are off", std::chrono::seconds(10));
  ASSERT_EQ(off.size(), 1u);
  EXPECT_EQ(off[0].level, log::Level::info);
  EXPECT_EQ(off[0].field("reason"), "self-update is off in this build");
  EXPECT_EQ(state->background_loops.running(), 0u) << "no rounds that could only fail";
  // The line just found starts with the same words, so this holds only because find compares whole
  // messages.
  EXPECT_TRUE(logs.find("automatic update").empty());

  // With a key the loop runs and checks the feed again and again.
  shell.updater_facility = stub;
  // The same call now meets a facility that is turned on, so it starts a loop where the first call
  // started none.
  auto_update::spawn(app);
  EXPECT_EQ(state->background_loops.running(), 1u);
  EXPECT_TRUE(kt::eventually([&] { return stub->checks.load() >= 3; }, std::chrono::seconds(20)));
  // The loop uses the application and the stub, so it is stopped before the last check and before
  // the fixture is taken down.
  state->background_loops.stop();
  EXPECT_EQ(logs.find("automatic updates are off").size(), 1u);
}
