/*
 * Opens, raises and closes the onboarding and preferences windows, and holds the command bodies
 * that do so. Each opener first asks the shell for its window by label and builds one only when
 * there is none. The preferences get their tab in one of two ways: through an event when the
 * window is open, or in the address when it is being built. Finishing onboarding sets the flag
 * before the window closes and the state is broadcast, so that views hear of the change after it
 * was made.
 */
#include "windows/prefs_onboarding.h"

#include "core/app.h"
#include "core/settings.h"
#include "core/settings_store.h"
#include "core/state.h"
#include "core/state_notifier.h"
#include "core/track.h"
#include "klavora/base/log.h"
#include "klavora/media/devices.h"
#include "windows/popover.h"

namespace klavora::app {
namespace {

constexpr const char* kTarget = "klavora_desktop_lib::windows";
constexpr const char* kOnboarding = "onboarding";
constexpr const char* kPrefs = "prefs";

// An open window is shown, restored and focused; the errors of the three steps are ignored.
void raise_window(App& app, const std::string& label) {
  (void)app.shell().show_window(label);
  (void)app.shell().focus_window(label);
}

}  // namespace

std::string urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Bytes are read as unsigned so that c >> 4 stays between 0 and 15; a negative char would index
  // outside kHex.
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // The high half of the byte comes first: a space, 0x20, becomes "%20", and the two UTF-8
      // bytes C3 A9 become "%C3%A9".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

Result<void> show_onboarding(App& app) {
  if (app.shell().has_window(kOnboarding)) {
    raise_window(app, kOnboarding);
    return ok();
  }
  shell::WindowOptions o;
  o.label = kOnboarding;
  o.url = "index.html#onboarding";
  o.title = "Welcome to Klavora";
  o.width = 520;
  o.height = 460;
  o.resizable = false;
  o.minimizable = false;
  o.maximizable = false;
  o.focused = true;
  return app.shell().create_window(o);
}

Result<void> open_onboarding_now(App& app) {
  hide_popover_window(app);
  track(app, "app_onboarding_opened", Json{{"via", "preferences"}});
  return show_onboarding(app);
}

// Works the same when the onboarding window is already gone: the flag is set, the event recorded
// and the state broadcast, and only the closing is skipped.
void finish_onboarding(App& app) {
  AppState& state = app.state();
  // 1. The flag, then the file, through the settings' one writer (a failed write is logged there).
  change_settings(app, [](Settings& s) {
    s.onboarded = true;
    return true;
  });

  // 2. What the user granted on the way.
  bool screen = state.backend->permission_status() == capture::PermissionStatus::granted;
  bool mic = media::permission_status(media::DeviceKind::microphone) == media::DevicePermission::granted;
  bool camera = media::permission_status(media::DeviceKind::camera) == media::DevicePermission::granted;
  // The three answers only go into the event; a permission that was not granted does not keep
  // onboarding from finishing.
  track(app, "app_onboarding_finished", Json{{"screen", screen}, {"mic", mic}, {"camera", camera}});

  // 3.–4. The window goes; every view sees the flag.
  if (app.shell().has_window(kOnboarding)) (void)app.shell().close_window(kOnboarding);
  state_changed(app);
}

Result<void> open_preferences_now(App& app, const std::optional<std::string>& tab) {
  hide_popover_window(app);
  const std::string name = tab.value_or("general");
  // Recorded before the window is looked up, so raising an open window counts as an opening too.
  track(app, "app_preferences_opened", Json{{"tab", name}});
  if (app.shell().has_window(kPrefs)) {
    (void)app.shell().emit("prefs-tab", Json(name));
    raise_window(app, kPrefs);
    return ok();
  }
  shell::WindowOptions o;
  o.label = kPrefs;
  // The name sits behind "&tab=", so its own separators must be escaped: "a&b" goes in as "a%26b".
  o.url = "index.html#prefs&tab=" + urlencode(name);
  o.title = "Klavora Settings";
  o.width = 600;
  o.height = 560;
  o.resizable = false;
  o.minimizable = true;
  o.maximizable = false;
  o.focused = true;
  return app.shell().create_window(o);
}

// The preferences are opened first so that their window is there when the event is addressed to
// it.
void check_updates_from_tray(App& app) {
  if (auto r = open_preferences_now(app, std::string("general")); !r)
    log::warn(kTarget, "preferences did not open", {{"error", r.error()}});
  // To the preferences alone: a page still loading gets it once it listens, however long its load takes.
  (void)app.shell().emit_to(kPrefs, "check-updates", Json(nullptr));
}

Result<Json> open_onboarding_command(App& app, const Args&) {
  // The error text is wrapped anew because the two Result types differ; success carries no value
  // and answers null.
  if (auto r = open_onboarding_now(app); !r) return fail(r.error());
  return Json(nullptr);
}

Result<Json> finish_onboarding_command(App& app, const Args&) {
  finish_onboarding(app);
  return Json(nullptr);
}

Result<Json> open_preferences_command(App& app, const Args& args) {
  if (auto r = open_preferences_now(app, args.opt_text("tab")); !r) return fail(r.error());
  return Json(nullptr);
}

}  // namespace klavora::app
