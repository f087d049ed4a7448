/*
 * Turns key combinations into passive grabs on the root window and reports their presses and
 * releases. grab() resolves a combination to a keycode and modifier mask and records it in grabs_
 * once the server has accepted every lock variant. Key events then arrive through a GDK filter,
 * where handle_key() matches them against grabs_ and uses held_ to pair each press with its
 * release and drop repeats.
 */
#include "x11_shortcuts.h"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include "key_combo_x11.h"
#include "klavora/base/log.h"

namespace klavora::shell {
namespace {

constexpr const char* kTarget = "klavora_shell::shortcuts";

// The modifiers a combination is matched on; lock keys (Caps Lock, Num Lock) and buttons are ignored.
constexpr unsigned kComboMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

unsigned x_mask_for(std::uint32_t modifiers) {
  unsigned mask = 0;
  if (modifiers & kShift) mask |= ShiftMask;
  if (modifiers & kControl) mask |= ControlMask;
  if (modifiers & kAlt) mask |= Mod1Mask;
  if (modifiers & kSuper) mask |= Mod4Mask;
  return mask;
}

// The modifier bit Num Lock sets on this keyboard (usually Mod2), 0 when there is none.
unsigned find_num_lock_mask(Display* dpy) {
  KeyCode num_lock = XKeysymToKeycode(dpy, XK_Num_Lock);
  if (num_lock == 0) return 0;
  XModifierKeymap* map = XGetModifierMapping(dpy);
  if (!map) return Mod2Mask;
  unsigned mask = 0;
  // The map is eight rows of max_keypermod keycodes, one row per modifier bit. Num Lock found in
  // row 4 gives 1 << 4 = 16, which is Mod2Mask.
  for (int mod = 0; mod < 8 && mask == 0; ++mod) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      if (map->modifiermap[mod * map->max_keypermod + k] == num_lock) {
        mask = 1u << mod;
        break;
      }
    }
  }
  XFreeModifiermap(map);
  // Num Lock on Shift, Lock or Control would make the variants collide with real modifiers.
  if (mask & (ShiftMask | LockMask | ControlMask)) return 0;
  return mask;
}

// Every lock-modifier variant of `mask`: none, Caps Lock, Num Lock, both.
int variants(unsigned mask, unsigned num_lock_mask, unsigned out[4]) {
  // A grab matches the exact modifier state, so each lock combination needs its own. Control (4)
  // with Num Lock on Mod2 (16) gives 4, 6, 20 and 22; without a Num Lock bit there are just the
  // first two.
  int n = 0;
  out[n++] = mask;
  out[n++] = mask | LockMask;
  if (num_lock_mask) {
    out[n++] = mask | num_lock_mask;
    out[n++] = mask | LockMask | num_lock_mask;
  }
  return n;
}

}  // namespace

// Nested so that a plain callback can reach the private handle_key(). Removing an event keeps GDK
// from processing it further.
struct X11Shortcuts::Filter {
  static GdkFilterReturn run(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11Shortcuts*>(data);
    return self->handle_key(xevent) ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
  }
};

Result<std::unique_ptr<X11Shortcuts>> X11Shortcuts::create(Handler handler) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return fail("no display");
  if (!GDK_IS_X11_DISPLAY(display)) return fail("global shortcuts need an X11 display");
  Display* dpy = gdk_x11_display_get_xdisplay(display);
  auto self = std::unique_ptr<X11Shortcuts>(new X11Shortcuts(std::move(handler), dpy, DefaultRootWindow(dpy)));
  // Without detectable auto-repeat a held key sends release/press pairs; with it, repeated presses only.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(dpy, True, &supported);
  // GDK keeps this raw pointer. It stays valid when the unique_ptr is moved, and the destructor
  // must remove the filter with the same function and pointer.
  gdk_window_add_filter(gdk_get_default_root_window(), &Filter::run, self.get());
  return self;
}

X11Shortcuts::X11Shortcuts(Handler handler, void* display, unsigned long root)
    : handler_(std::move(handler)),
      display_(display),
      root_(root),
      num_lock_mask_(find_num_lock_mask(static_cast<Display*>(display))) {}

X11Shortcuts::~X11Shortcuts() {
  ungrab_all();
  gdk_window_remove_filter(gdk_get_default_root_window(), &Filter::run, this);
}

Result<void> X11Shortcuts::grab(const KeyCombo& combo) {
  if (grabbed(combo)) return ok();
  auto* dpy = static_cast<Display*>(display_);
  std::uint32_t keysym = x11_keysym_for_code(combo.code);
  if (keysym == 0) return fail("unknown key: " + combo.code);
  KeyCode keycode = XKeysymToKeycode(dpy, keysym);
  if (keycode == 0) return fail("no key for " + combo.code + " on this keyboard");
  GrabKey key{keycode, x_mask_for(combo.modifiers)};
  // Two different codes can resolve to one keycode, and grabs_ holds one combination per keycode
  // and mask, so the second is refused.
  if (grabs_.count(key)) return fail("shortcut shares its key with " + to_text(grabs_[key]));

  unsigned masks[4];
  int n = variants(key.second, num_lock_mask_, masks);
  GdkDisplay* gdk_display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk_display);
  // Requests are sent without waiting, so a refusal shows up when the trap is popped. With
  // owner_events False the events are reported on the root window, which handle_key() checks for.
  for (int i = 0; i < n; ++i) XGrabKey(dpy, keycode, masks[i], root_, False, GrabModeAsync, GrabModeAsync);
  int error = gdk_x11_display_error_trap_pop(gdk_display);  // waits for the server's answer
  if (error != 0) {
    // Release whatever variants we did get; XUngrabKey never touches another client's grab.
    ungrab_variants(key);
    if (error == BadAccess) return fail("shortcut already in use by another application");
    return fail("could not grab shortcut: X error " + std::to_string(error));
  }
  grabs_.emplace(key, combo);
  log::debug(kTarget, "shortcut grabbed", {{"shortcut", to_text(combo)}});
  return ok();
}

void X11Shortcuts::ungrab_variants(const GrabKey& key) {
  auto* dpy = static_cast<Display*>(display_);
  unsigned masks[4];
  int n = variants(key.second, num_lock_mask_, masks);
  GdkDisplay* gdk_display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk_display);
  for (int i = 0; i < n; ++i) XUngrabKey(dpy, key.first, masks[i], root_);
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
  // The ignoring pop does not wait for the server, so the flush sends the releases out now.
  XFlush(dpy);
}

Result<void> X11Shortcuts::ungrab(const KeyCombo& combo) {
  for (auto it = grabs_.begin(); it != grabs_.end(); ++it) {
    if (it->second == combo) {
      // Copied first, because erasing the entry invalidates the iterator.
      GrabKey key = it->first;
      grabs_.erase(it);
      // With this entry gone, letting go of the key later sends no released call to the handler.
      held_.erase(key.first);
      ungrab_variants(key);
      return ok();
    }
  }
  return fail("shortcut not registered: " + to_text(combo));
}

void X11Shortcuts::ungrab_all() {
  auto grabs = std::move(grabs_);
  grabs_.clear();
  held_.clear();
  for (const auto& [key, combo] : grabs) ungrab_variants(key);
}

bool X11Shortcuts::grabbed(const KeyCombo& combo) const {
  for (const auto& [key, held] : grabs_)
    if (held == combo) return true;
  return false;
}

bool X11Shortcuts::handle_key(void* raw) {
  auto* xev = static_cast<XEvent*>(raw);
  if (xev->type != KeyPress && xev->type != KeyRelease) return false;
  const XKeyEvent& key = xev->xkey;
  if (key.window != root_) return false;

  if (xev->type == KeyPress) {
    // Looked up by keycode alone, so a change of modifiers while the key is down does not count as
    // a new press.
    if (held_.count(key.keycode)) return true;  // auto-repeat of a combination already down
    // Masking drops the lock bits: Control with Caps Lock and Num Lock on Mod2 arrives as 22 and
    // becomes 4, the mask stored by grab().
    auto it = grabs_.find(GrabKey{key.keycode, key.state & kComboMask});
    if (it == grabs_.end()) return false;
    // A copy, since the handler may ungrab this combination and erase the entry it came from.
    KeyCombo combo = it->second;
    held_.emplace(key.keycode, combo);
    if (handler_) handler_(combo, KeyState::pressed);
    return true;
  }

  auto it = held_.find(key.keycode);
  // The modifiers may be let go before the key, so held_ decides which combination ended. A
  // release with no recorded press is swallowed if it matches a grab, without calling the handler.
  if (it == held_.end()) return grabs_.count(GrabKey{key.keycode, key.state & kComboMask}) > 0;
  // Servers without detectable auto-repeat send a release and a press with the same time for each repeat.
  auto* dpy = static_cast<Display*>(display_);
  // XPeekEvent blocks on an empty queue, hence the count first. When the matching press is next,
  // held_ keeps its entry and that press is then dropped as a repeat.
  if (XEventsQueued(dpy, QueuedAfterReading) > 0) {
    XEvent next;
    XPeekEvent(dpy, &next);
    if (next.type == KeyPress && next.xkey.keycode == key.keycode && next.xkey.time == key.time) return true;
  }
  KeyCombo combo = it->second;
  held_.erase(it);
  if (handler_) handler_(combo, KeyState::released);
  return true;
}

}  // namespace klavora::shell
