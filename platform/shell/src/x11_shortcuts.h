#pragma once
// Global shortcuts on X11: passive key grabs on the root window of GDK's display. Main thread only;
// GTK must be initialised on an X11 display first.
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "klavora/base/result.h"
#include "klavora/shell/key_combo.h"
#include "klavora/shell/shell.h"

namespace klavora::shell {

class X11Shortcuts {
 public:
  // Called on the main thread for each press and each release of a grabbed combination; a key held
  // down gives one press (auto-repeat dropped) and one release.
  using Handler = std::function<void(const KeyCombo&, KeyState)>;

  // Fails when GDK's default display is not an X11 display.
  static Result<std::unique_ptr<X11Shortcuts>> create(Handler handler);
  ~X11Shortcuts();  // ungrabs everything
  X11Shortcuts(const X11Shortcuts&) = delete;
  X11Shortcuts& operator=(const X11Shortcuts&) = delete;

  // Grabs the combination with every lock-modifier variant (Caps Lock, Num Lock), all or nothing.
  // Grabbing a combination this object holds already succeeds without doing anything.
  Result<void> grab(const KeyCombo& combo);
  // Fails when this object does not hold the combination.
  Result<void> ungrab(const KeyCombo& combo);
  void ungrab_all();
  bool grabbed(const KeyCombo& combo) const;

 private:
  using GrabKey = std::pair<unsigned /*keycode*/, unsigned /*modifier mask*/>;

  struct Filter;  // the GDK event filter on the root window

  X11Shortcuts(Handler handler, void* display, unsigned long root);
  bool handle_key(void* xevent);  // XEvent*; true when the event was ours
  void ungrab_variants(const GrabKey& key);

  Handler handler_;
  void* display_;  // Display*
  unsigned long root_;
  unsigned num_lock_mask_;
  std::map<GrabKey, KeyCombo> grabs_;
  std::map<unsigned /*keycode*/, KeyCombo> held_;  // pressed and not yet released
};

}  // namespace klavora::shell
