#pragma once
// Starts the real klavora executable for a test, with the test's display and HOME, and small helpers
// to look at it from outside (X properties, D-Bus, its log, the screen's pixels) and to set the scene
// (a window manager, another client's windows).
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "klavora/testing/temp_dir.h"

namespace klavora::testing {

struct CommandOutput {
  int status = -1;
  std::string out;
};

// Runs a command line through /bin/sh (test fixture only), capturing standard output.
CommandOutput run_command(const std::string& command_line);

// Polls `condition` until it holds or the deadline passes.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline = std::chrono::seconds(30));

// X windows as the window system lists them (xwininfo, xprop).
std::vector<std::string> window_ids();
// The X window whose role is `role`, or "".
std::string window_with_role(const std::string& role);
// How many X windows have the role `role`.
std::size_t windows_with_role(const std::string& role);
std::string window_info(const std::string& id);
bool viewable(const std::string& id);

// Where a window is on screen and its size, as xwininfo tells them (-1 for what it does not).
struct WindowGeometry {
  int x = -1, y = -1, width = -1, height = -1;
  bool operator==(const WindowGeometry&) const = default;
};
WindowGeometry window_geometry(const std::string& id);
// The geometry of the viewable window with the role `role`, or none (all -1) when there is none.
WindowGeometry viewable_with_role(const std::string& role);
// "WxH+X+Y", as X geometries are written.
std::string geometry_text(const WindowGeometry& g);

// One pixel, 8 bits a channel.
struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Rgb& p);
// Raw 8-bit RGB bytes as pixels.
std::vector<Rgb> rgb_pixels(const std::string& raw);
// The screen's pixels in a rectangle as they are now, row by row.
std::vector<Rgb> screen_pixels(const WindowGeometry& area);
// Pixels of the accent colour (#ec008c, the Record button and switches that are on) across the screen's
// width in a band of rows.
long accent_pixels(int top, int rows);

// Another X client's windows, kept until it goes.
class OtherClientWindows {
 public:
  OtherClientWindows();
  ~OtherClientWindows();
  OtherClientWindows(const OtherClientWindows&) = delete;
  OtherClientWindows& operator=(const OtherClientWindows&) = delete;
  bool ok() const { return display_ != nullptr; }
  // Maps a window of one colour where it asks to be, of this _NET_WM_WINDOW_TYPE (e.g.
  // "_NET_WM_WINDOW_TYPE_DESKTOP"); false when it could not be made.
  bool add(int x, int y, int width, int height, unsigned long rgb, const char* type);

 private:
  void* display_;  // the client's Display
};

// Another client's window filling a `width` x `height` screen in one colour, under every other window:
// what screenshots and recordings show where nothing of ours is. (What lies under our windows is
// repainted from the windows below them; the bare root has no picture.)
class Backdrop {
 public:
  explicit Backdrop(unsigned long rgb, int width = 1280, int height = 800);
  bool ok() const { return ok_; }

 private:
  OtherClientWindows windows_;
  bool ok_ = false;
};

// The StatusNotifierItem bus name of the program with this process id, or "".
std::string tray_name(pid_t pid);
// Chooses the tray menu's item with this dbusmenu id (1 is the first item); the command's status.
int click_tray_item(const std::string& tray, int item_id);
// The program's data folder in the temporary `home`, made and holding these settings ("settings.json");
// empty when it cannot be written.
std::filesystem::path write_program_settings(const TempHome& home, const std::string& settings_json);
// The selection overlay's window once it shows, or "" when it does not within 30 s.
std::string wait_for_overlay();
// The program's log filter (KLAVORA_LOG) for tests that work a window's page: the default one, with the
// "page command" lines that name the window of each call a page makes.
inline constexpr const char* kLogPageCommands =
    "info,klavora_capture=debug,klavora_desktop_lib=debug,klavora_shell::bridge=debug";
// Waits until the page of the window labelled `window` has called the program, in the log after its
// first `from` bytes: its view is up, and input sent to the window from then on reaches the view (the
// view makes its first calls as it starts listening). Needs kLogPageCommands. False when that does not
// happen within the deadline.
bool wait_for_page(const std::filesystem::path& log_file, const std::string& window, std::size_t from = 0,
                   std::chrono::milliseconds deadline = std::chrono::seconds(60));
// The selection overlay's window once it shows and its view listens (wait_for_page after `from`), or "".
std::string wait_for_selection_view(const std::filesystem::path& log_file, std::size_t from = 0);
// The file of the recording the program's log says it saved, or "" when none is saved within 60 s.
std::string wait_for_saved_recording(const std::filesystem::path& log_file);
// Presses Return once in the selection overlay (its view listening, an area picked) and waits until the
// program's log says the recording started; false when it does not within 60 s.
bool record_with_return(const std::string& overlay, const std::filesystem::path& log_file);
// In the selection overlay of a recording (its view listening, nothing picked yet): a click in the
// middle of the screen picks the whole screen, which the setup bar at the top of the screen answers,
// then record_with_return. (Sent together, the page may take the key before the click.)
bool record_whole_screen(const std::string& overlay, const std::filesystem::path& log_file);

// Every end is checked: a program that crashes (or leaves with a sanitizer's report) fails the test, which
// is shown its output.
class ProgramRunner {
 public:
  // Runs klavora, or another program found on PATH.
  explicit ProgramRunner(std::string executable = KLAVORA_EXECUTABLE) : executable_(std::move(executable)) {}
  ~ProgramRunner();  // stop()s it
  // Starts the program with extra arguments; its output goes to `output_file`.
  bool start(const std::vector<std::string>& args, const std::filesystem::path& output_file);
  // Waits for the process to end on its own; its exit status (128 + the signal that ended it), or -1 on
  // a time-out. An end by a signal fails the test (the test sent none); the test checks the status.
  int wait(std::chrono::milliseconds deadline);
  pid_t pid() const { return pid_; }
  // Ends the program with SIGTERM (SIGKILL after 30 s) unless it has ended already, and fails the test
  // unless it ended with exit status 0 or by that SIGTERM.
  void stop();

 private:
  std::string executable_;
  std::filesystem::path output_;
  pid_t pid_ = -1;
};

// Starts openbox (`window_manager` runs "openbox") and waits until it manages the screen.
::testing::AssertionResult start_window_manager(ProgramRunner& window_manager,
                                                const std::filesystem::path& output_file);
// Starts klavora and waits for its tray item and its "Klavora is in the tray" line in `log_file`; the
// tray item's bus name goes to `tray`.
::testing::AssertionResult start_in_tray(ProgramRunner& program, const std::filesystem::path& output_file,
                                         const std::filesystem::path& log_file, std::string& tray);

}  // namespace klavora::testing
