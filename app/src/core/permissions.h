#pragma once
// The screen, microphone and camera permissions as the state snapshot shows them: kept in memory and
// read again in the background (the screen through the capture backend, which asks the X server; the
// devices through PulseAudio and the camera nodes), so that no snapshot waits on a device.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "core/background_refresh.h"
#include "core/guarded.h"
#include "klavora/capture/types.h"
#include "klavora/media/devices.h"

namespace klavora::app {

class App;
struct AppState;

struct PermissionView {
  capture::PermissionStatus screen = capture::PermissionStatus::denied;
  media::DevicePermission microphone = media::DevicePermission::not_determined;
  media::DevicePermission camera = media::DevicePermission::not_determined;
  bool operator==(const PermissionView&) const = default;
};

class PermissionCache {
 public:
  // At most one reading every half second while the state is being looked at.
  static constexpr std::chrono::milliseconds kMinInterval{500};

  std::optional<PermissionView> current() const {
    return value_.with([](const Held& held) { return held.view; });
  }
  // A reading's place in line, taken before the reading starts.
  std::uint64_t begin_reading() { return readings_.fetch_add(1) + 1; }
  // Keeps what the reading `reading` found, unless a reading begun after it was kept already (a slow
  // background reading never puts back what a newer one replaced); answers whether the kept values
  // changed.
  bool store(const PermissionView& view, std::uint64_t reading) {
    return value_.with([&](Held& held) {
      if (reading < held.reading) return false;
      const bool changed = !held.view || *held.view != view;
      held.view = view;
      held.reading = reading;
      return changed;
    });
  }
  RefreshGate& gate() { return gate_; }

 private:
  struct Held {
    std::optional<PermissionView> view;
    std::uint64_t reading = 0;
  };
  Guarded<Held> value_;
  std::atomic<std::uint64_t> readings_{0};
  RefreshGate gate_{kMinInterval};
};

// Reads all three now (waits on the X server and PulseAudio; never on the main thread after start-up)
// and keeps them in `state`; answers what was read and whether the kept values changed.
std::pair<PermissionView, bool> read_and_keep_permissions(AppState& state);

// Reads all three now and keeps them; the windows are told when they changed.
void refresh_permissions(App& app);

// Reads all three now and keeps them without telling the windows: for a caller that tells them itself
// right after (a permission request), so that its one snapshot already shows the new values.
void keep_permissions(App& app);

// The values in memory (read once, at once, when none was read yet: at start-up). Starts a background
// reading when one is due; a reading that finds other values tells the windows.
PermissionView cached_permissions(App& app);

}  // namespace klavora::app
