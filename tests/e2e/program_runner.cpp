/*
 * Runs a program as a child process and watches it from outside: command-line tools report on X
 * windows, D-Bus names and pixels, and the text they print is searched for what a test needs.
 * Nearly everything rests on run_command for one look and wait_until for repeating it. Window ids
 * travel between the helpers as the strings xwininfo printed, with "" for no window. The tools and
 * the child inherit the environment, so DISPLAY and HOME have to be set before these calls.
 * ProgramRunner keeps the child's pid from start until wait or stop has reaped it.
 */
#include "program_runner.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <regex>
#include <sstream>
#include <thread>

#include "klavora/base/files.h"
#include "klavora/testing/child_process.h"
#include "klavora/testing/program_end.h"
#include "klavora/testing/temp_dir.h"

namespace klavora::testing {

// The status stays -1 when the shell could not be started or was ended by a signal, so comparing
// with 0 covers those cases too. Standard error is not captured; command lines that expect noise
// there redirect it themselves.
CommandOutput run_command(const std::string& command_line) {
  CommandOutput r;
  FILE* p = popen(command_line.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // Reached only at end of output: closing earlier could cut off a command that is still writing.
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // One last look after the deadline: the condition may have come true during the final sleep, and
  // even a zero deadline gets one check.
  return condition();
}

std::vector<std::string> window_ids() {
  std::vector<std::string> ids;
  // A window that goes while xwininfo walks the tree ends it with an error, half way: such a listing
  // could miss any window, so it is taken again.
  CommandOutput tree;
  // A failed listing is retried at once, up to 50 times; after that the last output is used as it
  // is.
  for (int tries = 0; tries < 50 && (tree = run_command("xwininfo -root -tree 2>/dev/null")).status != 0; ++tries) {
  }
  std::istringstream in(tree.out);
  std::string line;
  while (std::getline(in, line)) {
    // The first hexadecimal number on a line is the window's id. The root window's own lines carry
    // one too, so callers pick by role or state.
    auto p = line.find("0x");
    if (p == std::string::npos) continue;
    auto end = line.find(' ', p);
    ids.push_back(line.substr(p, end - p));
  }
  return ids;
}

std::string window_with_role(const std::string& role) {
  for (const auto& id : window_ids()) {
    auto prop = run_command("xprop -id " + id + " WM_WINDOW_ROLE 2>/dev/null").out;
    // The quotes are part of the search, so "select" does not match a longer role that merely
    // contains it.
    if (prop.find("\"" + role + "\"") != std::string::npos) return id;
  }
  return "";
}

std::size_t windows_with_role(const std::string& role) {
  std::size_t n = 0;
  for (const auto& id : window_ids())
    n += run_command("xprop -id " + id + " WM_WINDOW_ROLE 2>/dev/null").out.find("\"" + role + "\"") !=
         std::string::npos;
  return n;
}

std::string window_info(const std::string& id) { return run_command("xwininfo -id " + id).out; }
bool viewable(const std::string& id) { return window_info(id).find("IsViewable") != std::string::npos; }

WindowGeometry window_geometry(const std::string& id) {
  auto info = window_info(id);
  // Takes the first number after the label, minus sign included, since a window may lie partly off
  // the screen. "Width:" with its capital does not match xwininfo's "Border width:" line.
  auto number = [&](const char* label) {
    std::smatch m;
    return std::regex_search(info, m, std::regex(std::string(label) + R"(\s+(-?\d+))")) ? std::stoi(m[1]) : -1;
  };
  return {number("Absolute upper-left X:"), number("Absolute upper-left Y:"), number("Width:"), number("Height:")};
}

WindowGeometry viewable_with_role(const std::string& role) {
  const std::string id = window_with_role(role);
  // The default geometry is all -1, so a hidden window and a missing one look the same to the
  // caller.
  return id.empty() || !viewable(id) ? WindowGeometry{} : window_geometry(id);
}

std::string geometry_text(const WindowGeometry& g) {
  return std::to_string(g.width) + "x" + std::to_string(g.height) + "+" + std::to_string(g.x) + "+" +
         std::to_string(g.y);
}

std::ostream& operator<<(std::ostream& os, const Rgb& p) {
  return os << "rgb(" << p.r << "," << p.g << "," << p.b << ")";
}

std::vector<Rgb> rgb_pixels(const std::string& raw) {
  std::vector<Rgb> px;
  px.reserve(raw.size() / 3);
  // Stops before an incomplete last pixel: 8 bytes give the pixels at 0 and 3, and the 2 bytes
  // left over are dropped. The casts keep bytes above 127 from turning negative where char is
  // signed.
  for (size_t i = 0; i + 2 < raw.size(); i += 3)
    px.push_back({static_cast<unsigned char>(raw[i]), static_cast<unsigned char>(raw[i + 1]),
                  static_cast<unsigned char>(raw[i + 2])});
  return px;
}

std::vector<Rgb> screen_pixels(const WindowGeometry& g) {
  return rgb_pixels(run_command("import -window root -crop " + std::to_string(g.width) + "x" +
                                std::to_string(g.height) + "+" + std::to_string(g.x) + "+" + std::to_string(g.y) +
                                " -depth 8 rgb:- 2>/dev/null")
                        .out);
}

long accent_pixels(int top, int rows) {
  long n = 0;
  // The limits leave room around the accent colour: #ec008c is (236, 0, 140) and passes all three,
  // white fails on green and pure red on blue. The width is fixed at 1280, the screen the tests
  // create.
  for (const Rgb& p : screen_pixels({0, top, 1280, rows})) n += p.r > 180 && p.g < 90 && p.b > 90;
  return n;
}

// Connects to the display named by DISPLAY at this moment, so the test's X server must be exported
// before the object is made.
OtherClientWindows::OtherClientWindows() : display_(XOpenDisplay(nullptr)) {}

OtherClientWindows::~OtherClientWindows() {
  // Closing the connection also makes the X server destroy the windows this client created.
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

bool OtherClientWindows::add(int x, int y, int width, int height, unsigned long rgb, const char* type) {
  auto* dpy = static_cast<Display*>(display_);
  if (!dpy) return false;
  XSetWindowAttributes a{};
  a.background_pixel = rgb;
  Window win =
      XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                    CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &a);
  if (!win) return false;
  // A desktop window, say: the window manager keeps it at the bottom, undecorated, where it asks to be.
  Atom wtype = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
  Atom value = XInternAtom(dpy, type, False);
  // Format 32 means an array of C longs to Xlib, whatever their size, and Atom is one, so the
  // value's address can be passed directly.
  XChangeProperty(dpy, win, wtype, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
  XSizeHints hints{};
  // Marks the position as chosen by the user, which window managers generally respect instead of
  // placing the window themselves.
  hints.flags = USPosition;
  hints.x = x;
  hints.y = y;
  XSetWMNormalHints(dpy, win, &hints);
  // Mapped last, because a window manager reads the type and the hints when the window asks to be
  // shown.
  XMapWindow(dpy, win);
  // Nothing here runs an event loop that would flush Xlib's buffer, so this sends the requests and
  // waits until the server has processed them.
  XSync(dpy, False);
  return true;
}

Backdrop::Backdrop(unsigned long rgb, int width, int height) {
  ok_ = windows_.add(0, 0, width, height, rgb, "_NET_WM_WINDOW_TYPE_DESKTOP");
}

std::string tray_name(pid_t pid) {
  auto names = run_command("gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
                           "--method org.freedesktop.DBus.ListNames")
                   .out;
  // The "-1" after the pid also ends the number: 412 looks for "-412-1", which the name of process
  // 4123, "-4123-1", does not contain.
  std::string want = "org.kde.StatusNotifierItem-" + std::to_string(pid) + "-1";
  return names.find(want) != std::string::npos ? want : "";
}

std::filesystem::path write_program_settings(const TempHome& home, const std::string& settings_json) {
  const auto data = home.data_home() / "com.orvendel.klavora";
  std::error_code error;
  std::filesystem::create_directories(data, error);
  if (error || !klavora::files::write_atomic(data / "settings.json", settings_json)) return {};
  return data;
}

std::string wait_for_overlay() {
  std::string overlay;
  // On a time-out the variable may still hold the id of a window that exists but is not viewable,
  // hence the explicit "".
  if (!wait_until([&] { return !(overlay = window_with_role("select")).empty() && viewable(overlay); })) return "";
  return overlay;
}

std::string wait_for_saved_recording(const std::filesystem::path& log_file) {
  // The dot does not cross line ends, so message and path must be on one log line. Group 1 is the
  // optional opening quote, group 2 the path: path="/tmp/a.mp4" yields /tmp/a.mp4. The search
  // finds the first such line in the log.
  static const std::regex saved_line(R"(recording saved.*path=("?)([^"\n]+\.mp4))");
  std::string path;
  wait_until(
      [&] {
        const std::string log = read_file(log_file);
        std::smatch saved;
        if (!std::regex_search(log, saved, saved_line)) return false;
        path = saved[2].str();
        return true;
      },
      std::chrono::seconds(60));
  return path;
}

bool wait_for_page(const std::filesystem::path& log_file, const std::string& window, std::size_t from,
                   std::chrono::milliseconds deadline) {
  // The window name may be logged with or without quotes; the space or line end required after it
  // keeps "select" from matching a longer name.
  const std::regex called("page command window=\"?" + window + "\"?[ \n]");
  return wait_until(
      [&] {
        const std::string log = read_file(log_file);
        // Until the log has grown past `from` there is nothing new to search, and the check keeps
        // the start iterator inside the string.
        return from < log.size() && std::regex_search(log.begin() + static_cast<long>(from), log.end(), called);
      },
      deadline);
}

std::string wait_for_selection_view(const std::filesystem::path& log_file, std::size_t from) {
  const std::string overlay = wait_for_overlay();
  return !overlay.empty() && wait_for_page(log_file, "select", from) ? overlay : "";
}

bool record_whole_screen(const std::string& overlay, const std::filesystem::path& log_file) {
  if (run_command("xdotool windowfocus --sync " + overlay + " mousemove 640 400 click 1 2>/dev/null").status != 0)
    return false;
  // The click is answered once more than 800 accent pixels show in the top 70 rows; only then is
  // Return sent.
  return wait_until([] { return accent_pixels(0, 70) > 800; }, std::chrono::seconds(60)) &&
         record_with_return(overlay, log_file);
}

bool record_with_return(const std::string& overlay, const std::filesystem::path& log_file) {
  if (run_command("xdotool windowfocus --sync " + overlay + " key Return 2>/dev/null").status != 0) return false;
  return wait_until([&] { return read_file(log_file).find("recording started") != std::string::npos; },
                    std::chrono::seconds(60));
}

int click_tray_item(const std::string& tray, int item_id) {
  // The arguments of Event are the item's id, the event's name, its data as a variant (unused for
  // a click) and a timestamp.
  return run_command("gdbus call --session --dest " + tray +
                     " --object-path /MenuBar --method "
                     "com.canonical.dbusmenu.Event " +
                     std::to_string(item_id) + " clicked '<int32 0>' 0 >/dev/null")
      .status;
}

ProgramRunner::~ProgramRunner() { stop(); }

bool ProgramRunner::start(const std::vector<std::string>& args, const std::filesystem::path& output_file) {
  // Kept so that wait and stop can show the program's output when it ends badly.
  output_ = output_file;
  // Made before the fork: the child may only make async-signal-safe calls.
  std::string exe = executable_;
  // execvp wants writable char pointers, so the arguments are copied. The pointers in argv lead
  // into these strings, which must stay unchanged until the fork.
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  argv.push_back(exe.data());
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Ends with the test process, however that ends (child_process.h).
  pid_ = fork_bound_child([&] {
    // Both streams share one descriptor opened for appending, so their output keeps its order and
    // a second run adds to the file. If it cannot be opened, the child writes to the test's own
    // output.
    int fd = open(output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    execvp(exe.c_str(), argv.data());
  });
  // True says only that the fork worked; a program that cannot be executed shows up later, through
  // wait, stop or a condition that never holds.
  return pid_ > 0;
}

int ProgramRunner::wait(std::chrono::milliseconds deadline) {
  if (pid_ <= 0) return -1;
  auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    int st;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // The process is reaped and its pid may be reused, so it is forgotten here; the destructor's
      // stop() then does nothing. After a time-out the pid stays, and stop() can still end the
      // program.
      pid_ = -1;
      if (WIFSIGNALED(st)) ADD_FAILURE() << ended_as_asked(st, 0, executable_, output_).message();
      // Follows the shell's convention: SIGSEGV, signal 11, becomes 139.
      return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

void ProgramRunner::stop() {
  if (pid_ <= 0) return;
  bool killed = false;
  const int status = terminate_and_reap(pid_, std::chrono::seconds(30), &killed);
  // Makes a second call harmless, such as the destructor's after an explicit stop().
  pid_ = -1;
  if (status == -1) {
    ADD_FAILURE() << executable_ << " could not be reaped";
  } else if (killed) {
    ADD_FAILURE() << executable_ << " did not end on SIGTERM within 30 s; its output:\n" << read_file(output_);
  } else {
    EXPECT_TRUE(ended_as_asked(status, SIGTERM, executable_, output_));
  }
}

::testing::AssertionResult start_window_manager(ProgramRunner& window_manager,
                                                const std::filesystem::path& output_file) {
  if (!window_manager.start({"--sm-disable"}, output_file))
    return ::testing::AssertionFailure() << "openbox did not run";
  if (!wait_until([] {
        // A window manager that follows EWMH sets this property on the root window; xprop prints
        // "window id" only once it exists.
        return run_command("xprop -root _NET_SUPPORTING_WM_CHECK").out.find("window id") != std::string::npos;
      }))
    return ::testing::AssertionFailure() << "openbox did not start";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult start_in_tray(ProgramRunner& program, const std::filesystem::path& output_file,
                                         const std::filesystem::path& log_file, std::string& tray) {
  if (!program.start({}, output_file)) return ::testing::AssertionFailure() << "the program did not run";
  // The bus name contains the pid, so this finds the tray item of the process just started and not
  // another one's.
  if (!wait_until([&] { return !(tray = tray_name(program.pid())).empty(); }))
    return ::testing::AssertionFailure() << "no tray item\n" << read_file(output_file);
  if (!wait_until([&] { return read_file(log_file).find("Klavora is in the tray") != std::string::npos; }))
    return ::testing::AssertionFailure() << "never in the tray\n" << read_file(log_file);
  return ::testing::AssertionSuccess();
}

}  // namespace klavora::testing
