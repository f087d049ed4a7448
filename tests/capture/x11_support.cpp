/*
 * Drives a live X display for tests: it puts up windows from a child process or from this one,
 * starts desktop programs, moves windows and the pointer, and reads PNG files back as RGB pixels.
 * Constructors block until what they start shows itself or a time limit passes, and destructors
 * take it down again. Waits on display state share one polling loop, eventually. The one-off
 * window and pointer changes open their own connection and end with a request that needs a reply,
 * so the server has handled the change before they return.
 */
#include "x11_support.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <png.h>

#include "klavora/testing/child_process.h"

namespace klavora::capture::test {
namespace {

void wait_viewable(xcb_connection_t* c, xcb_window_t window) {
  // With the 20 ms pause in eventually, 25 polls make the map request repeat about every half
  // second.
  int polls = 0;
  eventually([&] {
    // A window manager that is still starting may drop the map request: ask again now and then.
    if (++polls % 25 == 0) xcb_map_window(c, window);
    auto* attrs = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    // Viewable also needs the ancestors mapped, so a window whose frame is still hidden keeps
    // waiting.
    bool viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attrs);
    return viewable;
  });
}

}  // namespace

ForeignWindow::ForeignWindow(int x, int y, int width, int height, const std::string& fill, const std::string& klass,
                             const std::string& title) {
  int in[2], out[2];
  // O_CLOEXEC drops the raw pipe ends at exec, while the dup2 copies on 0 and 1 stay open. Without
  // it the helper would hold its own write end of its input and never see that input end.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> args = {KLAVORA_TEST_WINDOW,
                                   std::to_string(x),
                                   std::to_string(y),
                                   std::to_string(width),
                                   std::to_string(height),
                                   fill,
                                   klass,
                                   title};
  // These pointers lead into the strings of args, so args must stay unchanged until the child has
  // called execv, which also needs the closing null.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = testing::fork_bound_child([&] {
    dup2(in[0], 0);
    dup2(out[1], 1);
    execv(KLAVORA_TEST_WINDOW, argv.data());
  });
  close(in[0]);
  // The parent's copy of the write end has to go, or the read below would not see end of file when
  // the helper exits early.
  close(out[1]);
  stdin_fd_ = in[1];
  if (pid_ <= 0) {
    close(out[0]);
    throw std::runtime_error("cannot start the test window helper");
  }
  std::string line;
  pollfd p{out[0], POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    // The 200 ms limit lets the loop look at the 20 second deadline even when the helper stays
    // silent.
    if (poll(&p, 1, 200) <= 0) continue;
    char ch;
    // Reads one byte at a time up to the newline: "4194305\n" leaves "4194305" in line, which
    // becomes id_.
    if (read(out[0], &ch, 1) != 1 || ch == '\n') break;
    line.push_back(ch);
  }
  close(out[0]);
  if (line.empty()) throw std::runtime_error("the test window helper did not start");
  id_ = static_cast<std::uint32_t>(std::stoul(line));
}

ForeignWindow::~ForeignWindow() {
  // Closing the pipe comes before the wait: it ends the helper's input, and waiting first would
  // keep that input open for as long as the wait lasts.
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (pid_ > 0) {
    int status;
    waitpid(pid_, &status, 0);
  }
}

OwnWindow::OwnWindow(int x, int y, int width, int height, std::uint32_t rgb, const std::string& title) {
  conn_ = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(conn_)) throw std::runtime_error("cannot connect to the X display");
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
  id_ = xcb_generate_id(conn_);
  // The value goes to the server as a raw pixel of the root visual, with no colour lookup.
  uint32_t values[] = {rgb};
  xcb_create_window(conn_, XCB_COPY_FROM_PARENT, id_, screen->root, static_cast<int16_t>(x), static_cast<int16_t>(y),
                    static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL, values);
  if (!title.empty()) {
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(title.size()), title.data());
  }
  xcb_map_window(conn_, id_);
  xcb_flush(conn_);
  wait_viewable(conn_, id_);
}

// The server destroys a client's windows when its connection closes, so no separate destroy
// request is needed.
OwnWindow::~OwnWindow() { xcb_disconnect(conn_); }

void OwnWindow::unmap() {
  xcb_unmap_window(conn_, id_);
  // The focus itself is not used. The server handles one connection's requests in order, so this
  // reply means the unmap is done.
  std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
}

DesktopProgram::DesktopProgram(const std::string& program, Kind kind) {
  std::string name = program;
  char* argv[] = {name.data(), nullptr};
  pid_ = testing::fork_bound_child([&] {
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execvp(name.c_str(), argv);
  });
  if (pid_ <= 0) {
    // No child means nothing to signal later, and running_ stays false.
    pid_ = -1;
    return;
  }
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const std::string atom_name = kind == Kind::window_manager ? "_NET_SUPPORTING_WM_CHECK" : "_NET_WM_CM_S0";
  auto* atom = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(atom_name.size()), atom_name.c_str()), nullptr);
  xcb_atom_t sign = atom ? atom->atom : 0;
  std::free(atom);
  running_ = eventually([&] {
    if (kind == Kind::window_manager) {
      auto* prop =
          xcb_get_property_reply(c, xcb_get_property(c, 0, screen->root, sign, XCB_ATOM_WINDOW, 0, 1), nullptr);
      // One window id is 32 bits, so a property that is set gives 4 bytes and an absent one gives
      // 0.
      bool set = prop && xcb_get_property_value_length(prop) == 4;
      std::free(prop);
      return set;
    }
    auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, sign), nullptr);
    bool owned = owner && owner->owner != XCB_NONE;
    std::free(owner);
    return owned;
  });
  xcb_disconnect(c);
}

DesktopProgram::~DesktopProgram() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status;
    // Waiting after the signal reaps the child, and a program started next does not meet this one
    // still on the display.
    waitpid(pid_, &status, 0);
  }
}

Picture read_png(const std::filesystem::path& path) {
  Picture out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  unsigned char header[26] = {0};
  size_t n = std::fread(header, 1, sizeof header, f);
  std::fclose(f);
  // The colour type follows the 8 byte signature, 4 of chunk length, 4 of chunk type, 4 each of
  // width and height, and 1 of bit depth: 8+4+4+4+4+1 = 25. It is read here because the decoding
  // below converts to RGB whatever the file holds. A shorter file leaves it at -1.
  if (n == sizeof header) out.colour_type = header[25];
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
  image.format = PNG_FORMAT_RGB;
  // The size depends on image.format, so the format must be set first. A failure from here on
  // returns a picture of width 0 with no pixels.
  std::vector<png_byte> buffer(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, buffer.data(), 0, nullptr)) return out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(static_cast<size_t>(image.width) * image.height);
  // Rows are packed without padding, three bytes a pixel: in a picture 4 wide, (1, 2) is pixel 9,
  // at bytes 27 to 29.
  for (size_t i = 0; i < out.pixels.size(); ++i) out.pixels[i] = {buffer[i * 3], buffer[i * 3 + 1], buffer[i * 3 + 2]};
  return out;
}

int run(const std::vector<std::string>& args) {
  // exec takes writable strings, hence the copy. The list must not be empty, as its first entry
  // names the program.
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = testing::fork_bound_child([&] {
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    execvp(argv[0], argv.data());
  });
  if (pid <= 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // An exit with 3 gives 3, while a child ended by a signal gives -1, the same as one that could
  // not be started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void raise_window(std::uint32_t id) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  uint32_t values[] = {XCB_STACK_MODE_ABOVE};
  xcb_configure_window(c, id, XCB_CONFIG_WINDOW_STACK_MODE, values);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
}

void move_window(std::uint32_t id, int x, int y) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  // Values follow the order of the mask bits, x before y. A negative x survives the cast, since
  // the server reads the low 16 bits as signed.
  uint32_t values[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
  xcb_configure_window(c, id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
}

void warp_pointer(int x, int y) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  // No source window means the move is unconditional, and the root as target makes x and y screen
  // positions.
  xcb_warp_pointer(c, XCB_NONE, screen->root, 0, 0, 0, 0, static_cast<int16_t>(x), static_cast<int16_t>(y));
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
}

bool eventually(const std::function<bool()>& check, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // The check comes before the clock, so it runs at least once even with a zero timeout.
    if (check()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace klavora::capture::test
