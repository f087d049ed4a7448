#pragma once
// Helpers of the X11 capture tests: windows of another process and of this one, PNG reading, commands.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>
#include <xcb/xcb.h>

#include "pattern.h"

namespace klavora::capture::test {

// A window made by a helper process (so not ours), filled with the pattern or one colour.
class ForeignWindow {
 public:
  ForeignWindow(int x, int y, int width, int height, const std::string& fill, const std::string& klass,
                const std::string& title = "");
  ~ForeignWindow();
  ForeignWindow(const ForeignWindow&) = delete;
  ForeignWindow& operator=(const ForeignWindow&) = delete;
  std::uint32_t id() const { return id_; }

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::uint32_t id_ = 0;
};

// A window of this process, one colour, on its own connection.
class OwnWindow {
 public:
  OwnWindow(int x, int y, int width, int height, std::uint32_t rgb, const std::string& title = "");
  ~OwnWindow();
  OwnWindow(const OwnWindow&) = delete;
  OwnWindow& operator=(const OwnWindow&) = delete;
  std::uint32_t id() const { return id_; }
  void unmap();

 private:
  xcb_connection_t* conn_ = nullptr;
  std::uint32_t id_ = 0;
};

// A program running beside the test on the display named by DISPLAY (a window manager, a compositing
// manager), until the object goes. `running()` says whether it came up: a window manager names its check
// window on the root, a compositing manager owns the _NET_WM_CM_S0 selection.
class DesktopProgram {
 public:
  enum class Kind { window_manager, compositing_manager };
  DesktopProgram(const std::string& program, Kind kind);
  ~DesktopProgram();
  DesktopProgram(const DesktopProgram&) = delete;
  DesktopProgram& operator=(const DesktopProgram&) = delete;
  bool running() const { return running_; }

 private:
  pid_t pid_ = -1;
  bool running_ = false;
};

struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int colour_type = -1;  // as stored in the file's header (2 = RGB)
  std::vector<Rgb> pixels;
  Rgb at(std::uint32_t x, std::uint32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};
Picture read_png(const std::filesystem::path& path);

// Runs a program with arguments (no shell); its exit status.
int run(const std::vector<std::string>& argv);

// Puts a window above its siblings.
void raise_window(std::uint32_t id);

// Moves a window to (x, y) of its parent; returns once the X server has done it.
void move_window(std::uint32_t id, int x, int y);

// Moves the pointer on the display named by DISPLAY.
void warp_pointer(int x, int y);

// Calls `check` until it is true or `timeout` has passed; its last answer.
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace klavora::capture::test
