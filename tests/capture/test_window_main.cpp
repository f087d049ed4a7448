// A window from another process, for the capture tests:
//   klavora_capture_test_window X Y WIDTH HEIGHT FILL CLASS [TITLE]
// FILL is "pattern" (see pattern.h) or a colour "rrggbb". The window's background holds the picture, so
// the X server paints it without help. Prints the window id once the window is on screen, then lives until
// its standard input closes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include <xcb/xcb.h>

#include "pattern.h"

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr, "usage: %s X Y WIDTH HEIGHT FILL CLASS [TITLE]\n", argv[0]);
    return 2;
  }
  const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
  const int width = std::atoi(argv[3]), height = std::atoi(argv[4]);
  const std::string fill = argv[5], klass = argv[6];
  const std::string title = argc > 7 ? argv[7] : "";

  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 3;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;

  xcb_pixmap_t pixmap = xcb_generate_id(c);
  xcb_create_pixmap(c, screen->root_depth, pixmap, screen->root, static_cast<uint16_t>(width),
                    static_cast<uint16_t>(height));
  xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, pixmap, 0, nullptr);
  const int rows_per_request = std::max(1, 50000 / width);
  for (int top = 0; top < height; top += rows_per_request) {
    int rows = std::min(rows_per_request, height - top);
    std::vector<uint8_t> data(static_cast<size_t>(width) * rows * 4);
    for (int row = 0; row < rows; ++row) {
      for (int col = 0; col < width; ++col) {
        uint8_t* p = &data[(static_cast<size_t>(row) * width + col) * 4];
        klavora::capture::test::Rgb rgb{};
        if (fill == "pattern") {
          rgb = klavora::capture::test::pattern_at(static_cast<uint32_t>(col), static_cast<uint32_t>(top + row));
        } else {
          unsigned long v = std::strtoul(fill.c_str(), nullptr, 16);
          rgb = {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        }
        p[0] = rgb.b;
        p[1] = rgb.g;
        p[2] = rgb.r;
        p[3] = 0;
      }
    }
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<uint16_t>(width), static_cast<uint16_t>(rows),
                  0, static_cast<int16_t>(top), 0, screen->root_depth, static_cast<uint32_t>(data.size()), data.data());
  }

  xcb_window_t window = xcb_generate_id(c);
  uint32_t values[] = {pixmap};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, static_cast<int16_t>(x), static_cast<int16_t>(y),
                    static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXMAP, values);
  std::string wm_class = "klavora-test";
  wm_class.push_back('\0');
  wm_class += klass;
  wm_class.push_back('\0');
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(wm_class.size()), wm_class.data());
  if (!title.empty()) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(title.size()), title.data());
  }
  xcb_map_window(c, window);
  xcb_flush(c);
  for (int tries = 0; tries < 1000; ++tries) {
    // A window manager that is still starting may drop the map request: ask again now and then.
    if (tries > 0 && tries % 50 == 0) {
      xcb_map_window(c, window);
      xcb_flush(c);
    }
    xcb_get_window_attributes_reply_t* attrs =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    bool viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attrs);
    if (viewable) break;
    usleep(10000);
  }
  std::printf("%u\n", window);
  std::fflush(stdout);
  char buf[64];
  while (read(0, buf, sizeof buf) > 0) {
  }
  xcb_disconnect(c);
  return 0;
}
