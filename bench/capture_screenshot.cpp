// Screenshot speed, as whole processes: a screenshot of the whole display to PNG by a process that starts,
// takes it through the capture engine and exits (this program started again with `shot`), against
// ImageMagick's `import -window root` and `ffmpeg -f x11grab -frames:v 1`, on the same X display and
// desktop picture, in one run. The three take turns in a rotating order; each round's times make pairs,
// and the medians of the times and of the pairs' ratios are printed (goal: at most import's time). Run
// through bench/capture_screenshot.sh, which starts a private Xvfb.
//
//   capture_screenshot_bench [ROUNDS]
//   capture_screenshot_bench shot PATH        (one screenshot, as the timed process)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <sys/resource.h>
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
              if ((glyph >> ((gy * 6 + gx) % 31)) & 1)
                pixels[static_cast<size_t>(line + gy) * width + x + gx] = 0x202020;
        }
        x += 7;
      }
    }
  }

  xcb_pixmap_t pixmap = xcb_generate_id(c);
  xcb_create_pixmap(c, screen->root_depth, pixmap, screen->root, static_cast<uint16_t>(width),
                    static_cast<uint16_t>(height));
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

struct Ran {
  double wall_ms = 0;
  double cpu_ms = 0;
  long peak_kb = 0;
};

// Runs a program (no shell) and waits for it; false when it failed.
bool run(const std::vector<std::string>& args, Ran& out) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  out.wall_ms = ms_since(start);
  out.cpu_ms =
      (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  out.peak_kb = usage.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One screenshot of the main display through the capture engine, the way the program takes one.
int shot(const std::filesystem::path& path) {
  auto made = klavora::capture::backend();
  if (!made) return 1;
  auto displays = (*made)->displays();
  if (!displays || displays->empty()) return 1;
  std::uint32_t main_id = displays->front().id;
  for (const auto& d : *displays) {
    if (d.is_main) main_id = d.id;
  }
  klavora::capture::RecordOptions options;
  options.show_cursor = false;
  options.scale = klavora::capture::ScaleMode::native();
  auto done = (*made)->screenshot(klavora::capture::DisplayTarget{main_id}, options, path);
  if (!done) {
    std::fprintf(stderr, "screenshot failed: %s\n", done.error().text().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "shot") return shot(argv[2]);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "no X display (run bench/capture_screenshot.sh)\n");
    return 1;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ":0";
  const std::string size = std::to_string(screen->width_in_pixels) + "x" + std::to_string(screen->height_in_pixels);
  std::printf("screen %s\n", size.c_str());
  show_desktop(c, screen->width_in_pixels, screen->height_in_pixels);

  char tmpl[] = "/tmp/klavora-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::filesystem::path dir = tmpl;
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();

  struct Tool {
    const char* name;
    std::vector<std::string> args;
    std::filesystem::path out;
    std::vector<Ran> runs;
  };
  std::vector<Tool> tools = {
      {"klavora", {self, "shot", (dir / "klavora.png").string()}, dir / "klavora.png", {}},
      {"import", {"import", "-window", "root", (dir / "import.png").string()}, dir / "import.png", {}},
      {"ffmpeg",
       {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "x11grab", "-video_size", size, "-i", display, "-frames:v",
        "1", (dir / "ffmpeg.png").string()},
       dir / "ffmpeg.png",
       {}},
  };
  // Round 0 warms the page cache and is not counted; then each round starts with the next tool.
  for (int i = 0; i <= rounds; ++i) {
    for (std::size_t k = 0; k < tools.size(); ++k) {
      Tool& t = tools[(k + static_cast<std::size_t>(i)) % tools.size()];
      std::error_code ec;
      std::filesystem::remove(t.out, ec);
      Ran ran;
      if (!run(t.args, ran)) {
        std::fprintf(stderr, "%s failed\n", t.name);
        return 1;
      }
      if (i > 0) t.runs.push_back(ran);
    }
  }
  auto field = [](const Tool& t, double Ran::*f) {
    std::vector<double> v;
    for (const auto& r : t.runs) v.push_back(r.*f);
    return v;
  };
  auto ratios = [&](const Tool& a, const Tool& b, double Ran::*f) {
    std::vector<double> v;
    for (std::size_t i = 0; i < a.runs.size(); ++i) v.push_back(a.runs[i].*f / b.runs[i].*f);
    return median(v);
  };
  std::printf("%-8s %12s %12s %10s %12s\n", "", "wall ms", "cpu ms", "peak MiB", "PNG bytes");
  for (const Tool& t : tools) {
    std::vector<double> peak;
    for (const auto& r : t.runs) peak.push_back(static_cast<double>(r.peak_kb) / 1024.0);
    std::error_code ec;
    std::printf("%-8s %12.1f %12.1f %10.1f %12ju\n", t.name, median(field(t, &Ran::wall_ms)),
                median(field(t, &Ran::cpu_ms)), median(peak), std::filesystem::file_size(t.out, ec));
  }
  std::printf("medians of %d rounds, whole processes, rotating order\n", rounds);
  for (std::size_t k = 1; k < tools.size(); ++k) {
    std::printf("klavora / %-7s wall %.2fx, cpu %.2fx (medians of the rounds' ratios)%s\n", tools[k].name,
                ratios(tools[0], tools[k], &Ran::wall_ms), ratios(tools[0], tools[k], &Ran::cpu_ms),
                k == 1 ? "; goal: wall at most 1.00x" : "");
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  xcb_disconnect(c);
  return 0;
}
