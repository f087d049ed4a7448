/*
 * Folds overlapping changes into one sending loop: the first caller sends, and later ones only
 * leave a request for it.
 */
#include "core/state_notifier.h"

#include "core/app.h"

namespace klavora::app {

void StateNotifier::changed() {
  {
    std::lock_guard lock(mutex_);
    if (sending_) {
      again_ = true;
      return;
    }
    sending_ = true;
  }
  for (;;) {
    try {
      send_();
    } catch (...) {
      std::lock_guard lock(mutex_);
      sending_ = false;
      again_ = false;
      throw;
    }
    std::lock_guard lock(mutex_);
    // Checked and cleared under one lock, so no request slips in between unseen.
    if (!again_) {
      sending_ = false;
      return;
    }
    again_ = false;
  }
}

void state_changed(App& app) { app.notifier().changed(); }

}  // namespace klavora::app
