#pragma once
// Windows shown only once their page has painted (WindowOptions::show_when_painted, or cut to nothing
// until then: empty_until_painted): a see-through window shown before its page has drawn anything is
// black where no compositing manager runs (its own shape filled with nothing) and an empty frame of
// nothing where one does, for as long as the page takes to load, which on a busy machine is seconds.
#include <memory>

#include "gtk_shell.h"

namespace klavora::shell {

// Shows the window once a picture of its page holds something (main thread). Until then it stays
// unmapped, so its page is hidden (WebKit holds back its animations and frames) and becomes visible as
// the window maps: a page may start what it times from then. The picture it waited for is what the
// window first shows (and, when it is shaped to its page, what it is first cut to). A page that has
// loaded and still paints nothing for a while, or one that does not load, is shown all the same. Hiding
// the window gives up the wait; a later showing waits again.
void show_when_painted(const std::shared_ptr<GtkShell::WindowRecord>& record);

// Keeps the window, already cut to nothing, so until a picture of its page holds something (or the
// page is given up on, as above), then cuts it to `held_shape` (WindowOptions::empty_until_painted;
// main thread). The window is on the screen meanwhile, placed and moved as any other.
void shape_when_painted(const std::shared_ptr<GtkShell::WindowRecord>& record);

}  // namespace klavora::shell
