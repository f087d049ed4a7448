// Recording control on a real X display: the X11 pointer reader, and the whole program under Xvfb
// driven by its shortcuts (record, pause, record again) with the tray label read over D-Bus.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <thread>

#include "../../e2e/program_runner.h"
#include "klavora/base/json.h"
#include "klavora/testing/session_bus.h"
#include "klavora/testing/temp_dir.h"
#include "klavora/testing/window_map_watch.h"
#include "klavora/testing/xvfb.h"
#include "recording/cursor_track.h"
#include "core/state/recorder_state.h"

namespace fs = std::filesystem;
using namespace klavora;
using namespace klavora::testing;
using namespace std::chrono_literals;

namespace {

bool sh(const std::string& command) { return run_command(command + " >/dev/null 2>&1").status == 0; }

// ---- the pointer reader ----

TEST(X11Pointer, ReadsThePositionAndTheLeftAndRightButtons) {
  XvfbServer xvfb("1024x768x24");
  ASSERT_TRUE(xvfb.ok());
  xvfb.export_display();
  unsetenv("GDK_SCALE");
  auto source = app::x11_pointer_source();

  ASSERT_TRUE(sh("xdotool mousemove 321 123"));
  auto p = source->read();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->x, 321);
  EXPECT_EQ(p->y, 123);
  EXPECT_FALSE(p->button_down);

  for (int button : {1, 3}) {
    ASSERT_TRUE(sh("xdotool mousedown " + std::to_string(button)));
    auto down = source->read();
    ASSERT_TRUE(down);
    EXPECT_TRUE(down->button_down) << "button " << button;
    ASSERT_TRUE(sh("xdotool mouseup " + std::to_string(button)));
    auto up = source->read();
    ASSERT_TRUE(up);
    EXPECT_FALSE(up->button_down) << "button " << button;
  }
  // The middle button is not looked at.
  ASSERT_TRUE(sh("xdotool mousedown 2"));
  auto middle = source->read();
  ASSERT_TRUE(middle);
  EXPECT_FALSE(middle->button_down);
  ASSERT_TRUE(sh("xdotool mouseup 2"));

  // Points are pixels divided by the desktop scale.
  setenv("GDK_SCALE", "2", 1);
  auto scaled = app::x11_pointer_source();
  unsetenv("GDK_SCALE");
  auto half = scaled->read();
  ASSERT_TRUE(half);
  EXPECT_EQ(half->x, 160.5);
  EXPECT_EQ(half->y, 61.5);
}

// With the primary monitor right of another one, the pointer is read in desktop points (from the
// primary's corner), the space of the teleprompter's frame: the sampler leaves the frame out.
TEST(X11Pointer, MeasuresFromThePrimaryMonitorSoTheTeleprompterIsLeftOut) {
  XvfbServer xvfb("1600x900x24");
  ASSERT_TRUE(xvfb.ok());
  xvfb.export_display();
  unsetenv("GDK_SCALE");
  if (!sh("xrandr --setmonitor left 600/159x900/238+0+0 none") ||
      !sh("xrandr --setmonitor '*right' 1000/265x900/238+600+0 screen"))
    GTEST_SKIP() << "this X server cannot lay out RandR monitors";
  auto source = app::x11_pointer_source();
  ASSERT_TRUE(sh("xdotool mousemove 700 150"));
  auto p = source->read();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->x, 100);
  EXPECT_EQ(p->y, 150);
  ASSERT_TRUE(sh("xdotool mousemove 300 20"));
  p = source->read();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->x, -300) << "left of the primary monitor";

  // The primary monitor is recorded; the teleprompter sits at (50, 100) of it. The pointer over the
  // teleprompter counts as outside, beside it as inside.
  app::IgnoredAreas ignored;
  ignored.set({capture::Region{50, 100, 200, 100}});
  std::atomic<bool> stop{false};
  const app::TrackClock clock;
  app::CursorTrack::Samples samples;
  ASSERT_TRUE(sh("xdotool mousemove 700 150"));
  std::thread sampler([&] {
    auto pointer = app::x11_pointer_source();
    app::run_sampler(app::TrackArea{0, 0, 1000, 900}, stop, clock, samples, pointer.get(), &ignored);
  });
  auto sampled = [&] {
    std::lock_guard lock(samples.mutex);
    return samples.track.pts.size() / 3;
  };
  ASSERT_TRUE(sh("xdotool mousemove 1100 450"));
  EXPECT_TRUE(wait_until([&] { return sampled() > 0; }, 20s));
  ASSERT_TRUE(sh("xdotool mousemove 750 180"));
  EXPECT_TRUE(wait_until(
      [&] {
        std::lock_guard lock(samples.mutex);
        return !samples.track.exits.empty();
      },
      20s))
      << "moving onto the teleprompter leaves the track";
  stop = true;
  sampler.join();
  std::lock_guard lock(samples.mutex);
  ASSERT_GE(samples.track.pts.size(), 3u);
  // The first sample is beside the teleprompter: over it, nothing was taken.
  EXPECT_EQ(samples.track.pts[1], 5000) << "x of (500, 450) in a 1000-point-wide area";
  EXPECT_EQ(samples.track.pts[2], 5000);
}

TEST(X11Pointer, WithoutADisplayNothingIsRead) {
  const char* old = std::getenv("DISPLAY");
  std::string saved = old ? old : "";
  setenv("DISPLAY", ":999999", 1);
  auto source = app::x11_pointer_source();
  EXPECT_FALSE(source->read());
  if (old) setenv("DISPLAY", saved.c_str(), 1);
  else unsetenv("DISPLAY");
}

// ---- the whole program ----

// The item's label as gdbus prints it, unwrapped: "(<'● 00:03'>,)" gives "● 00:03".
std::string tray_label(const std::string& name) {
  auto out = run_command("gdbus call --session --dest " + name +
                         " --object-path /StatusNotifierItem --method org.freedesktop.DBus.Properties.Get "
                         "org.kde.StatusNotifierItem XAyatanaLabel")
                 .out;
  auto open = out.find("'");
  auto close = out.rfind("'");
  if (open == std::string::npos || close <= open) return "";
  return out.substr(open + 1, close - open - 1);
}

// The work area of a bare Xvfb screen (no window manager, no panels) is the whole screen.
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;

// The notice card: 380 x 74 at the bottom right (18 points in), hidden about 3.2 s after it showed; seen
// from its X map and unmap events, so a busy machine does not shorten or lengthen what is measured.
void expect_hud_card(WindowMapWatch& maps, std::chrono::steady_clock::time_point since) {
  WindowMapWatch::Seen last;
  const auto hud = maps.wait_for_map(
      "hud", 60s, [&](const WindowMapWatch::Seen& s) { return s.mapped_at >= since; }, &last);
  ASSERT_TRUE(hud) << "no notice card; last seen: " << last;
  EXPECT_EQ(hud->width, 380);
  EXPECT_EQ(hud->height, 74);
  EXPECT_EQ(hud->x, kScreenWidth - 380 - 18);
  EXPECT_EQ(hud->y, kScreenHeight - 74 - 18);
  const auto gone = maps.wait_for_unmap(hud->id, 60s);
  ASSERT_TRUE(gone) << "the card never hid";
  const double up = std::chrono::duration<double>(gone->unmapped_at - hud->mapped_at).count();
  EXPECT_GT(up, 2.0) << "the card hid too early";
  EXPECT_LT(up, 5.5) << "the card stayed too long";
}

// The recording's segments as the program logs them when each is done: the time from its first picture
// to the moment the pause or the stop took effect, by the program's clock ("clock_secs").
std::vector<double> segment_spans(const std::string& log) {
  static const std::regex finished(R"(segment finished path=\S.*? secs=[0-9.]+ clock_secs=([0-9.]+))");
  std::vector<double> spans;
  for (std::sregex_iterator it(log.begin(), log.end(), finished), end; it != end; ++it)
    spans.push_back(std::stod((*it)[1].str()));
  return spans;
}

TEST(RecordingProgram, ShortcutsRecordPauseAndStopTheWholeScreen) {
  XvfbServer xvfb("1280x800x24");
  ASSERT_TRUE(xvfb.ok());
  xvfb.export_display();
  (void)session_bus();
  TempHome home;
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("NO_COLOR", "1", 1);
  // No welcome window of a first run: it could open over the overlay, where the click goes.
  ASSERT_FALSE(write_program_settings(home, R"({"onboarded":true})").empty());
  // The recording's segments in the log: where the pause took effect, by the program's clock. And which
  // window's page calls the program: the selection view listening.
  setenv("KLAVORA_LOG", "info,klavora_capture::recording=debug,klavora_shell::bridge=debug", 1);
  const fs::path log_file = home.state_home() / "com.orvendel.klavora" / "klavora.log";
  const fs::path data = home.data_home() / "com.orvendel.klavora";
  // The countdown and the notice card show for seconds only: their windows are watched from the start.
  WindowMapWatch maps;
  ASSERT_TRUE(maps.ok());
  const auto test_start = std::chrono::steady_clock::now();

  ProgramRunner program;
  ASSERT_TRUE(program.start({}, home.home() / "program.out"));
  ASSERT_TRUE(wait_until([&] { return read_file(log_file).find("Klavora is in the tray") != std::string::npos; }))
      << read_file(home.home() / "program.out");
  std::string tray;
  ASSERT_TRUE(wait_until([&] { return !(tray = tray_name(program.pid())).empty(); }));
  EXPECT_EQ(tray_label(tray), "");

  ASSERT_TRUE(sh("xdotool mousemove 640 400"));
  ASSERT_TRUE(sh("xdotool key ctrl+alt+r"));
  ASSERT_TRUE(wait_until(
      [&] {
        auto log = read_file(log_file);
        return log.find("select overlay opened") != std::string::npos ||
               log.find("recording toggle failed") != std::string::npos;
      },
      30s))
      << read_file(log_file);
  if (read_file(log_file).find("recording toggle failed") != std::string::npos) {
    expect_hud_card(maps, test_start);
    FAIL() << "the record shortcut failed:\n" << read_file(log_file);
  }

  // Idle, the record shortcut opens the selection overlay; Escape closes it again. Its map and unmap
  // are seen by the watch: a search of the window tree fails whenever another window goes during it,
  // which would read as the overlay gone.
  const auto first =
      maps.wait_for_map("select", 30s, [&](const WindowMapWatch::Seen& s) { return s.mapped_at >= test_start; });
  ASSERT_TRUE(first) << read_file(log_file);
  ASSERT_TRUE(sh("xdotool key Escape"));
  EXPECT_TRUE(maps.wait_for_unmap(first->id, 30s)) << "Escape left the overlay open";
#if !KLAVORA_REAL_FRONT_END
  // Going on needs the front end's selection view to answer the overlay; the fallback page embedded
  // without the front end cannot.
  GTEST_SKIP() << "recording through the whole program needs the front end's selection view";
#endif

  // Again, and this time the whole screen is recorded: in the selection view a click (no drag)
  // takes the whole screen and Enter records it (as the setup bar's Record button does). Each once, to
  // the view once it listens, and each waits for its answer: the page may take a key before a click
  // sent just ahead of it, and a click sent again could land on the countdown, which stands where the
  // overlay was and gives up on a click.
  const std::size_t before_second = read_file(log_file).size();
  const auto second_asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(sh("xdotool key ctrl+alt+r"));
  const auto second =
      maps.wait_for_map("select", 30s, [&](const WindowMapWatch::Seen& s) { return s.mapped_at >= second_asked; });
  ASSERT_TRUE(second) << read_file(log_file);
  ASSERT_TRUE(wait_for_page(log_file, "select", before_second)) << read_file(log_file);
  const auto recording_started = [&] { return read_file(log_file).find("recording started") != std::string::npos; };
  std::ostringstream overlay;
  overlay << "0x" << std::hex << second->id;
  ASSERT_TRUE(sh("xdotool windowfocus --sync " + overlay.str() + " mousemove 640 400 click 1"));
  // The whole screen picked: the setup bar shows at the top of the screen, its Record button in the
  // accent colour.
  ASSERT_TRUE(wait_until([] { return accent_pixels(0, 70) > 800; }, 60s)) << "the click picked nothing";
  ASSERT_TRUE(sh("xdotool windowfocus --sync " + overlay.str() + " key Return"));
  ASSERT_TRUE(maps.wait_for_unmap(second->id, 60s)) << "the overlay stayed open\n" << read_file(log_file);

  // With the default settings the countdown (3, 2, 1 in its own window, away from the pointer)
  // comes first; the recording starts when it runs out.
  WindowMapWatch::Seen last;
  const auto countdown = maps.wait_for_map("countdown", 60s, {}, &last);
  ASSERT_TRUE(countdown) << "the recording started without a countdown\n" << read_file(log_file);
  ASSERT_TRUE(wait_until(recording_started, 20s)) << read_file(log_file);
  const auto countdown_gone = maps.wait_for_unmap(countdown->id, 20s);
  ASSERT_TRUE(countdown_gone) << "the countdown window stayed";
  EXPECT_GT(std::chrono::duration<double>(countdown_gone->unmapped_at - countdown->mapped_at).count(), 1.5)
      << "the countdown ran short";

  // The tray label counts up.
  ASSERT_TRUE(wait_until([&] { return tray_label(tray) == "\u25CF 00:02"; }, 20s)) << tray_label(tray);
  // A press held for a moment (the pointer is sampled every 11 ms).
  ASSERT_TRUE(sh("xdotool mousemove 320 200 mousedown 1 sleep 0.15 mouseup 1"));
  std::this_thread::sleep_for(500ms);

  // The pause shortcut freezes it.
  ASSERT_TRUE(sh("xdotool key ctrl+alt+p"));
  std::string frozen;
  ASSERT_TRUE(wait_until([&] { return (frozen = tray_label(tray)).rfind("\u23F8 ", 0) == 0; }, 10s)) << frozen;
  ASSERT_TRUE(sh("xdotool mousemove 900 600 mousedown 1 sleep 0.15 mouseup 1"));  // not seen while paused
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(tray_label(tray), frozen);
  ASSERT_TRUE(sh("xdotool key ctrl+alt+p"));
  ASSERT_TRUE(wait_until([&] { return tray_label(tray).rfind("\u25CF ", 0) == 0; }, 10s));
  ASSERT_TRUE(sh("xdotool mousemove 700 500"));
  std::this_thread::sleep_for(2s);

  // The record shortcut stops it.
  const auto stop_pressed = std::chrono::steady_clock::now();
  ASSERT_TRUE(sh("xdotool key ctrl+alt+r"));
  ASSERT_TRUE(wait_until([&] { return read_file(log_file).find("recording saved") != std::string::npos; }, 60s))
      << read_file(log_file);
  EXPECT_TRUE(wait_until([&] { return tray_label(tray).empty(); }, 30s));
  expect_hud_card(maps, stop_pressed);

  // The item and its file: the length is the program's two segments, one on each side of the pause.
  auto index = json::parse_strict(read_file(data / "captures.json"));
  ASSERT_TRUE(index) << index.error();
  ASSERT_TRUE(index->is_array() && !index->empty());
  const json::Json item = (*index)[0];
  const std::string id = item["id"].get<std::string>();
  const std::string path = item["path"].get<std::string>();
  auto probed = run_command("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'");
  ASSERT_EQ(probed.status, 0) << path;
  const double length = std::stod(probed.out);
  const std::vector<double> spans = segment_spans(read_file(log_file));
  ASSERT_EQ(spans.size(), 2u) << read_file(log_file);
  const double recorded_secs = spans[0] + spans[1];
  EXPECT_NEAR(length, recorded_secs, 0.5) << "segments of " << spans[0] << " s and " << spans[1] << " s";

  // The pointer track.
  const std::string text = read_file(data / "cursor" / (id + ".json"));
  ASSERT_FALSE(text.empty()) << "no pointer track";
  auto doc = json::parse_strict(text);
  ASSERT_TRUE(doc) << doc.error();
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"clicks", "exits", "pts", "show", "v"}));
  auto pts = (*doc)["pts"].get<std::vector<std::int64_t>>();
  auto clicks = (*doc)["clicks"].get<std::vector<std::int64_t>>();
  ASSERT_GE(pts.size(), 6u);
  for (std::size_t i = 0; i < pts.size(); i += 3) {
    EXPECT_GE(pts[i + 1], 0);
    EXPECT_LE(pts[i + 1], 10000);
    EXPECT_GE(pts[i + 2], 0);
    EXPECT_LE(pts[i + 2], 10000);
    if (i >= 3) {
      EXPECT_GE(pts[i], pts[i - 3]);
    }
    // No time inside the pause: every t fits in the recorded (unpaused) time.
    EXPECT_LE(pts[i], static_cast<std::int64_t>((recorded_secs + 0.5) * 1000));
  }
  ASSERT_EQ(clicks.size(), 3u) << text;
  EXPECT_EQ(clicks[1], 2500);  // 320 of 1280
  EXPECT_EQ(clicks[2], 2500);  // 200 of 800
}

}  // namespace
