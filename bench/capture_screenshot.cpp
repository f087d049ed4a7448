// Screenshot speed: the capture engine's in-process screenshot of a 1920x1080 display to PNG against
// ImageMagick's `import -window root` on the same X display, in one run. Run through
// bench/capture_screenshot.sh, which starts a private Xvfb; the goal is at most half of import's time.
//
//   capture_screenshot_bench [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <xcb/xcb.h>

#include "klavora/capture/backend.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Covers the screen with something like a desktop: a gradient, flat-coloured windows with title bars,
// and lines of small dark marks standing in for text.
xcb_window_t show_desktop(xcb_connection_t* c, int width, int height) {
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      pixels[static_cast<size_t>(y) * width + x] = (static_cast<uint32_t>(40 + y * 60 / height) << 16) |
                                                   (static_cast<uint32_t>(70 + x * 80 / width) << 8) | 140u;
    }
  }
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int w = 0; w < 7; ++w) {
    int wx = static_cast<int>(next() % (width - 700)), wy = static_cast<int>(next() % (height - 500));
    int ww = 400 + static_cast<int>(next() % 300), wh = 250 + static_cast<int>(next() % 250);
    uint32_t fill = 0xf0f0f0 - (next() % 0x202020);
    for (int y = wy; y < wy + wh; ++y) {
      for (int x = wx; x < wx + ww; ++x) pixels[static_cast<size_t>(y) * width + x] = y < wy + 28 ? 0x303848 : fill;
    }
    for (int line = wy + 40; line + 10 < wy + wh; line += 18) {
      int x = wx + 12;
      while (x < wx + ww - 20) {
        int word = 3 + static_cast<int>(next() % 9);
        for (int k = 0; k < word && x + 7 < wx + ww; ++k, x += 7) {
          uint32_t glyph = next();
          for (int gy = 0; gy < 10; ++gy)
            for (int gx = 0; gx < 6; ++gx)
              if ((glyph >> ((gy * 6 + gx) % 31)) & 1) pixels[static_cast<size_t>(line + gy) * width + x + gx] = 0x202020;
        }
        x += 7;
      }
    }
  }

  xcb_pixmap_t pixmap = xcb_generate_id(c);
  xcb_create_pixmap(c, screen->root_depth, pixmap, screen->root, static_cast<uint16_t>(width), static_cast<uint16_t>(height));
  xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, pixmap, 0, nullptr);
  const int rows = 16;
  for (int top = 0; top < height; top += rows) {
    int n = std::min(rows, height - top);
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<uint16_t>(width), static_cast<uint16_t>(n), 0,
                  static_cast<int16_t>(top), 0, screen->root_depth, static_cast<uint32_t>(width * n * 4),
                  reinterpret_cast<const uint8_t*>(&pixels[static_cast<size_t>(top) * width]));
  }
  xcb_window_t window = xcb_generate_id(c);
  uint32_t values[] = {pixmap, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, static_cast<uint16_t>(width),
                    static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c, window);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  return window;
}

int run_import(const std::string& path) {
  std::vector<std::string> args = {"import", "-window", "root", path};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, "import", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "no X display (run bench/capture_screenshot.sh)\n");
    return 1;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  std::printf("screen %ux%u\n", screen->width_in_pixels, screen->height_in_pixels);
  show_desktop(c, screen->width_in_pixels, screen->height_in_pixels);

  auto made = klavora::capture::backend();
  if (!made) return 1;
  auto& backend = **made;
  auto displays = backend.displays();
  if (!displays || displays->empty()) {
    std::fprintf(stderr, "no display: %s\n", displays ? "none" : displays.error().text().c_str());
    return 1;
  }
  std::uint32_t main_id = displays->front().id;
  for (const auto& d : *displays) {
    if (d.is_main) main_id = d.id;
  }

  char tmpl[] = "/tmp/klavora-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::filesystem::path dir = tmpl;

  klavora::capture::RecordOptions options;
  options.show_cursor = false;
  options.scale = klavora::capture::ScaleMode::native();

  std::vector<double> ours, theirs;
  std::uintmax_t our_bytes = 0, their_bytes = 0;
  // Alternate the two so that both see the same machine load.
  for (int i = 0; i <= rounds; ++i) {
    auto path = dir / ("ours-" + std::to_string(i) + ".png");
    auto start = Clock::now();
    auto shot = backend.screenshot(klavora::capture::DisplayTarget{main_id}, options, path);
    double ours_ms = ms_since(start);
    if (!shot) {
      std::fprintf(stderr, "screenshot failed: %s\n", shot.error().text().c_str());
      return 1;
    }
    auto their_path = dir / ("import-" + std::to_string(i) + ".png");
    start = Clock::now();
    if (run_import(their_path) != 0) {
      std::fprintf(stderr, "import failed\n");
      return 1;
    }
    double theirs_ms = ms_since(start);
    if (i == 0) {
      std::printf("picture %ux%u\n", shot->width, shot->height);
      continue;  // warm-up round
    }
    ours.push_back(ours_ms);
    theirs.push_back(theirs_ms);
    our_bytes = std::filesystem::file_size(path);
    their_bytes = std::filesystem::file_size(their_path);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  xcb_disconnect(c);

  double our_median = median(ours), their_median = median(theirs);
  std::printf("klavora screenshot: median %.1f ms over %d rounds (%ju bytes)\n", our_median, rounds, our_bytes);
  std::printf("import -window root: median %.1f ms over %d rounds (%ju bytes)\n", their_median, rounds, their_bytes);
  std::printf("ratio: %.2fx of import's time (goal: at most 0.50x) %s\n", our_median / their_median,
              our_median / their_median <= 0.5 ? "ok" : "MISSED");
  return 0;
}
