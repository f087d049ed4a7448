// A recording made the way a user makes one, in the real program under Xvfb with a window manager
// (openbox) and a private PulseAudio server whose default microphone plays a 440 Hz tone: the tray's
// "Record screen" opens the overlay, an area is dragged out, the setup bar's microphone switch is
// turned off and on again, Enter records; then the toolbar's buttons: Restart throws the first take into the Trash
// and starts again, Pause and Resume leave the paused time out of the file, Stop saves the capture.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "klavora/base/files.h"
#include "klavora/testing/media_inspect.h"
#include "klavora/testing/pulse_server.h"
#include "klavora/testing/small_disk.h"
#include "klavora/testing/temp_dir.h"
#include "klavora/testing/window_map_watch.h"
#include "klavora/testing/xvfb.h"
#include "program_runner.h"

using namespace klavora::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Before main: the program runs on a small disk in one test, and the thread that forks the programs a
// test starts (child_process.h) must see its mount too.
[[maybe_unused]] const bool kOwnMounts = own_mount_namespace();

using Geometry = WindowGeometry;

// The horizontal extents of what is drawn in light colours across the middle rows of a window: the
// toolbar's time (with the blinking dot beside it) and buttons, each a run of columns, told apart by
// the gaps between.
// (Found on screen rather than at fixed places, so the test does not depend on the fonts.)
std::vector<std::pair<int, int>> ink_runs(const Geometry& g) {
  const int rows = 14, top = g.y + g.height / 2 - rows / 2;
  const auto px = screen_pixels({g.x, top, g.width, rows});
  if (px.size() != static_cast<size_t>(g.width) * rows) return {};
  std::vector<bool> ink(g.width, false);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < g.width; ++x) {
      const Rgb& p = px[static_cast<size_t>(y) * g.width + x];
      if (std::max({p.r, p.g, p.b}) > 120) ink[x] = true;
    }
  }
  // Letters, and an icon beside its word, lie closer than 14 px; neighbouring buttons farther apart.
  std::vector<std::pair<int, int>> runs;
  for (int x = 0; x < g.width; ++x) {
    if (!ink[x]) continue;
    if (!runs.empty() && x - runs.back().second < 14) runs.back().second = x;
    else runs.push_back({x, x});
  }
  return runs;
}

// The toolbar as drawn: the time, Pause (or Resume), Stop, Restart, mic, audio.
enum Control { kTime, kPauseResume, kStop, kRestart, kMic, kAudio, kControls };

struct Toolbar {
  std::string id;
  Geometry at;
  std::vector<std::pair<int, int>> runs;
  void click(Control c) const {
    const int x = at.x + (runs[c].first + runs[c].second) / 2, y = at.y + at.height / 2;
    run_command("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
  }
};

// Waits for the toolbar window to show its pill with all its controls.
bool find_toolbar(Toolbar& t) {
  return wait_until(
      [&] {
        t.id = window_with_role("toolbar");
        if (t.id.empty() || !viewable(t.id)) return false;
        t.at = window_geometry(t.id);
        t.runs = ink_runs(t.at);
        return t.runs.size() == kControls;
      },
      30s);
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
  return out;
}

// The log after the n-th "recording started" line (from 1), or "" before it.
std::string log_after_start(const std::string& log, int n) {
  size_t at = std::string::npos;
  for (int i = 0; i < n; ++i) {
    at = log.find("recording started", at == std::string::npos ? 0 : at + 1);
    if (at == std::string::npos) return "";
  }
  return log.substr(at);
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

}  // namespace

TEST(ProgramRecording, MicrophoneFromTheSetupBarAndTheToolbarsRestartPauseResumeAndStop) {
  XvfbServer xvfb("1280x800x24");
  ASSERT_TRUE(xvfb.ok());
  xvfb.export_display();
  PulseServer pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.log();
  pulse.export_env();
  TempHome home;
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("NO_COLOR", "1", 1);
  // The recording's segments in the log: where the pause and the resume took effect, by the program's clock.
  // The sound's placement too, for a failure's log.
  // And which window's page calls the program: the selection view listening.
  setenv("KLAVORA_LOG", "info,klavora_capture::recording=debug,klavora_capture::x11=debug,klavora_shell::bridge=debug",
         1);
  const auto data = write_program_settings(home, R"({"show_countdown":false,"onboarded":true,"sounds":false})");
  ASSERT_FALSE(data.empty());

  ProgramRunner openbox("openbox");
  ASSERT_TRUE(start_window_manager(openbox, home.home() / "openbox.out"));

  const auto log_file = home.state_home() / "com.orvendel.klavora" / "klavora.log";
  ProgramRunner program;
  std::string tray;
  ASSERT_TRUE(start_in_tray(program, home.home() / "klavora.out", log_file, tray));

  // The tray's "Record screen" opens the overlay; drag out an area, and the setup bar shows under it:
  // its top 12 px under the area's bottom (500), so its middle near y = 530.
  ASSERT_EQ(click_tray_item(tray, 1), 0);
  const std::string overlay = wait_for_selection_view(log_file);
  ASSERT_FALSE(overlay.empty()) << read_file(log_file);
  const int bar_top = 512 - 4, bar_rows = 44;
  long bar_accent = 0;
  // One drag, to the view once it listens; the bar showing is its answer.
  run_command("xdotool windowfocus --sync " + overlay);
  for (const char* step : {"mousemove 200 150", "mousedown 1", "mousemove 500 300", "mousemove 800 500", "mouseup 1"}) {
    run_command(std::string("xdotool ") + step);
    std::this_thread::sleep_for(150ms);
  }
  ASSERT_TRUE(wait_until([&] { return (bar_accent = accent_pixels(bar_top, bar_rows)) > 800; }, 60s))
      << "no Record button under the area";
  // The bar has finished drawing: the same count of accent pixels twice in a row, a poll apart.
  bar_accent = -1;
  ASSERT_TRUE(wait_until(
      [&] {
        const long now = accent_pixels(bar_top, bar_rows);
        const bool settled = now == bar_accent;
        bar_accent = now;
        return settled;
      },
      30s));
  // The bar's controls in keyboard order: the account note's button, the brand, the aspect lock, the
  // size presets, then the microphone switch. With the sound server answering, the microphone starts
  // on (drawn in the accent colour): Space turns it off, Space again on; the switch follows the
  // backend's snapshot each time. Then Enter records.
  run_command("xdotool windowfocus --sync " + overlay + " key Tab Tab Tab Tab Tab space");
  long mic_off = 0;
  ASSERT_TRUE(wait_until([&] { return (mic_off = accent_pixels(bar_top, bar_rows)) < bar_accent - 60; }, 30s))
      << "the microphone switch never showed off";
  run_command("xdotool windowfocus --sync " + overlay + " key space");
  ASSERT_TRUE(wait_until([&] { return accent_pixels(bar_top, bar_rows) > mic_off + 60; }, 30s))
      << "the microphone switch never showed on";
  ASSERT_TRUE(record_with_return(overlay, log_file)) << read_file(log_file);
  std::string log = read_file(log_file);
  ASSERT_NE(log.find("mic=true"), std::string::npos) << "the microphone switch did not reach the recording:\n" << log;

  // Restart: the take goes to the Trash, a new recording starts and its toolbar opens again.
  Toolbar toolbar;
  ASSERT_TRUE(find_toolbar(toolbar)) << "toolbar controls found: " << toolbar.runs.size();
  std::this_thread::sleep_for(1500ms);
  const auto trash = home.data_home() / "Trash" / "files";
  toolbar.click(kRestart);
  ASSERT_TRUE(wait_until([&] { return count(read_file(log_file), "recording started") == 2; }, 30s))
      << read_file(log_file);
  ASSERT_TRUE(wait_until([&] { return !files_in(trash).empty(); }, 10s)) << "the first take is not in the Trash";
  const auto trashed = files_in(trash);
  ASSERT_EQ(trashed.size(), 1u);
  EXPECT_EQ(trashed[0].extension(), ".mp4");

  // Two seconds, a pause of three, two more seconds, then Stop: each stretch counted from the moment the
  // program says the step before took effect (the take's start, the pause ending the first segment, the
  // resume starting the second).
  ASSERT_TRUE(find_toolbar(toolbar));
  auto take_log = [&] { return log_after_start(read_file(log_file), 2); };
  std::this_thread::sleep_for(2s);
  toolbar.click(kPauseResume);
  ASSERT_TRUE(wait_until([&] { return segment_spans(take_log()).size() == 1; }, 60s))
      << "the pause never ended the first segment\n"
      << read_file(log_file);
  std::this_thread::sleep_for(3s);
  // Paused, the recording dot stands still and "Resume" takes the place of "Pause".
  ASSERT_TRUE(find_toolbar(toolbar));
  toolbar.click(kPauseResume);
  ASSERT_TRUE(wait_until([&] { return count(take_log(), "segment started") == 1; }, 60s))
      << "the resume never started a second segment\n"
      << read_file(log_file);
  std::this_thread::sleep_for(2s);
  toolbar.click(kStop);
  const fs::path video = wait_for_saved_recording(log_file);
  ASSERT_FALSE(video.empty()) << read_file(log_file);
  EXPECT_TRUE(wait_until([&] { return window_with_role("toolbar").empty(); }, 10s)) << "the toolbar closes after Stop";

  // The capture is in the library, the discarded take is not.
  const auto captures = read_file(data / "captures.json");
  EXPECT_NE(captures.find(video.filename().string()), std::string::npos) << captures;
  EXPECT_EQ(captures.find(trashed[0].filename().string()), std::string::npos) << captures;

  // The file: about four seconds (the paused three left out), with the microphone's tone in its audio.
  auto info = inspect_media(video);
  ASSERT_TRUE(info) << info.error();
  ASSERT_NE(info->first("audio"), nullptr) << "no audio track";
  EXPECT_EQ(info->first("audio")->codec, "aac");
  // The file holds the two segments' time and nothing of the pause between them: a paused stretch that
  // leaked in would add its three seconds.
  const std::vector<double> spans = segment_spans(take_log());
  ASSERT_EQ(spans.size(), 2u) << "one segment before the pause, one after it\n" << read_file(log_file);
  const double recorded_s = spans[0] + spans[1];
  EXPECT_GE(spans[0], 1.9);
  EXPECT_GE(spans[1], 1.9);
  EXPECT_NEAR(info->duration_s, recorded_s, 0.4)
      << "the file against the program's own segments (" << spans[0] << " s and " << spans[1] << " s)";
  auto audio = decode_audio(video);
  ASSERT_TRUE(audio) << audio.error();
  // Heard in each half second of the file, before and after the pause (the seam where the tone's
  // phase jumps aside).
  std::string shares;
  int heard = 0, windows = 0;
  for (double t = audio->start_s + 0.1; t + 0.5 <= audio->end_s() - 0.1; t += 0.5, ++windows) {
    const double share = tone_share(*audio, PulseServer::kMicrophoneHz, t, t + 0.5);
    heard += share > 0.5;
    shares += " " + std::to_string(share).substr(0, 4);
  }
  EXPECT_GE(windows, 5);
  EXPECT_GE(heard, windows - 2) << "the microphone's 440 Hz tone is missing from the recording; shares:" << shares
                                << "\n"
                                << read_file(log_file) << pulse.log();

  program.stop();
  openbox.stop();
}

// A recording into a folder whose disk fills up while it runs: the program ends it by itself at once
// (it does not run on, silently, to the user's stop), keeps what was written in the library, and says
// why in a notice.
TEST(ProgramRecording, ADiskThatFillsEndsTheRecordingAtOnceAndKeepsItInTheLibrary) {
  XvfbServer xvfb("1280x800x24");
  ASSERT_TRUE(xvfb.ok());
  xvfb.export_display();
  TempHome home;
  // Mounted before the program starts, which sees it then (the mount is this test's own).
  SmallDisk disk(home.home() / "small", 1024 * 1024);
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  // Nearly full already: a still screen makes a few KiB a second, so this room lasts some seconds.
  ASSERT_TRUE(klavora::files::write_atomic(disk.path() / "filler", std::string(1024 * 1024 - 48 * 1024, 'x')));
  const fs::path videos = disk.path() / "Klavora";
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("NO_COLOR", "1", 1);
  const auto data = write_program_settings(
      home, R"({"show_countdown":false,"onboarded":true,"sounds":false,"movies_dir":")" + videos.string() + R"("})");
  ASSERT_FALSE(data.empty());
  const auto log_file = home.state_home() / "com.orvendel.klavora" / "klavora.log";
  WindowMapWatch maps;
  ASSERT_TRUE(maps.ok());
  ProgramRunner program;
  std::string tray;
  ASSERT_TRUE(start_in_tray(program, home.home() / "klavora.out", log_file, tray));

  // "Record screen", then a click (the whole screen) and Enter, until the recording starts.
  ASSERT_EQ(click_tray_item(tray, 1), 0);
  const std::string overlay = wait_for_overlay();
  ASSERT_FALSE(overlay.empty());
  ASSERT_TRUE(wait_until(
      [&] {
        run_command("xdotool mousemove 640 400 click 1 sleep 0.3 key Return");
        return wait_until([&] { return read_file(log_file).find("recording started") != std::string::npos; }, 1500ms);
      },
      60s))
      << read_file(log_file);
  const auto started = std::chrono::steady_clock::now();

  // The disk fills: the recording ends by itself, and is saved.
  ASSERT_TRUE(wait_until([&] { return read_file(log_file).find("recording ended early") != std::string::npos; }, 90s))
      << "the recording ran on with its disk full\n"
      << read_file(log_file);
  const fs::path video = wait_for_saved_recording(log_file);
  ASSERT_FALSE(video.empty()) << read_file(log_file);
  EXPECT_EQ(video.parent_path(), videos);
  EXPECT_TRUE(wait_until([&] { return window_with_role("toolbar").empty(); }, 10s)) << "the toolbar stayed";

  // What was written is in the library and plays.
  const auto captures = read_file(data / "captures.json");
  EXPECT_NE(captures.find(video.filename().string()), std::string::npos) << captures;
  auto info = inspect_media(video);
  ASSERT_TRUE(info) << info.error();
  EXPECT_GT(info->duration_s, 0.0);
  // The notice came up and said why.
  EXPECT_TRUE(maps.wait_for_map("hud", 20s, [&](const WindowMapWatch::Seen& s) { return s.mapped_at >= started; }))
      << "no notice";
  const std::string log = read_file(log_file);
  EXPECT_NE(log.find("No space left on device"), std::string::npos) << log;
  program.stop();
}
