#pragma once
// cairo's shared-memory pool for drawing client-side pictures onto X windows.
#include <gtk/gtk.h>

namespace klavora::shell {

// Asks cairo, on the main thread's next idle moment, to give back its shared-memory upload pools that
// nothing uses any more (several calls before then make one). cairo sends each picture it draws onto an
// X window through a pool of shared memory; the pool of a full-screen window (8 MB at 1080p, 33 MB at
// 4K) stays resident after the window has gone until cairo next finishes an upload surface while no X
// request still reads from the pool. Without shared memory (a remote display) nothing happens.
void release_idle_upload_pools(GdkDisplay* display);

}  // namespace klavora::shell
