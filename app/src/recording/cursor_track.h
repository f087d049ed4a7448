#pragma once
// The pointer track of a recording: while a screen or area recording runs with pointer trails or
// highlight on, the "cursor-track" thread follows the pointer inside the recorded area (moves,
// presses, leaving the area). At the stop the samples become a compact JSON document that is stored
// as cursor/<item id>.json in the data folder and sent along with the upload.
//
// Units: t in milliseconds of unpaused time since the track began; x and y in ten-thousandths of
// the area's width and height (0 at the left/top edge, 10000 at the right/bottom edge).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/extensions.h"
#include "klavora/capture/types.h"

namespace klavora::app {

struct AppState;
class IgnoredAreas;

// The area the track follows, in global screen points (origin at the top-left of the main display,
// y downwards: the space the pointer position is read in).
struct TrackArea {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// The X11 pointer (its own XCB connection to $DISPLAY; root coordinates from the primary RandR
// monitor's corner, divided by the GDK scale). Without a display every read answers none.
std::unique_ptr<PointerSource> x11_pointer_source();

// The samples of one track: flat triples t, x, y for positions and presses, single times for exits.
struct Track {
  std::vector<std::int64_t> pts;
  std::vector<std::int64_t> clicks;
  std::vector<std::int64_t> exits;
};

// The track's file text: {"clicks":[..],"exits":[..],"pts":[..],"show":{"highlight":b,"trails":b},"v":1}
// with no white space at all.
std::string track_json(const Track& track, bool trails, bool highlight);

// Rounds half away from zero into a 64-bit integer, saturating; not-a-number gives 0.
std::int64_t round_sample(double value);

// The area of a capture target: the target display's frame, or the region moved by its display's
// origin. None for a window target, an unreadable display list or an unknown display id.
std::optional<TrackArea> trail_area(AppState& state, const capture::CaptureTarget& target);

// Rectangles (global points) over which the pointer counts as outside every track (the
// teleprompter's window); replaces the state's list, which takes effect at the next tick.
void set_ignored(AppState& state, std::vector<capture::Region> rects);
std::vector<capture::Region> ignored_rects(const AppState& state);

// The track's clock: unpaused time since it began. A pause and a resume are stamped when they are asked
// for, by the thread that asks, so the sampler leaves the paused time out, and ends the stroke at the
// pause, also when it did not run at all during the pause (a busy machine).
class TrackClock {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  // Begins now; `now` tells the time (none: the steady clock).
  explicit TrackClock(Now now = nullptr);

  // A change to the state it is in already is no change.
  void set_paused(bool paused);
  bool paused() const;

  struct Reading {
    double t_ms = 0;           // unpaused time now
    bool paused = false;       // paused now
    std::uint64_t pauses = 0;  // pauses begun so far
    double paused_at_ms = 0;   // unpaused time at the latest pause
  };
  Reading read() const;

 private:
  double unpaused_ms(Clock::time_point at) const;

  const Now now_;
  mutable std::mutex mutex_;
  const Clock::time_point began_;
  Clock::duration paused_before_{};  // the pauses that have ended
  std::optional<Clock::time_point> paused_since_;
  std::uint64_t pauses_ = 0;
  double paused_at_ms_ = 0;
};

class CursorTrack {
 public:
  // Starts the sampler thread "cursor-track", which skips the `ignored` rectangles and reads the
  // pointer from what `make_source` makes there (none: the X11 pointer). When the thread cannot
  // start, the track stays empty.
  static std::shared_ptr<CursorTrack> start(TrackArea area, bool trails, bool highlight,
                                            std::shared_ptr<const IgnoredAreas> ignored,
                                            PointerSourceFactory make_source);

  // Stops the sampler and joins it; the samples are dropped.
  ~CursorTrack();
  CursorTrack(const CursorTrack&) = delete;
  CursorTrack& operator=(const CursorTrack&) = delete;

  // Stops and joins the sampler, then answers the file text, or none when fewer than two positions
  // were stored.
  std::optional<std::string> finish();

  // While paused no samples are taken and the track's clock stands still.
  void set_paused(bool paused) { clock_->set_paused(paused); }
  bool paused() const { return clock_->paused(); }
  bool trails() const { return trails_; }
  bool highlight() const { return highlight_; }

  struct Samples {
    std::mutex mutex;
    Track track;
  };

 private:
  CursorTrack(bool trails, bool highlight);
  void stop_and_join();

  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<TrackClock> clock_ = std::make_shared<TrackClock>();
  std::shared_ptr<Samples> samples_ = std::make_shared<Samples>();
  std::thread sampler_;
  bool trails_;
  bool highlight_;
};

// The sampler loop (the body of the "cursor-track" thread), exposed for tests.
// `ignored` may be none.
void run_sampler(const TrackArea& area, std::atomic<bool>& stop, const TrackClock& clock, CursorTrack::Samples& samples,
                 PointerSource* source, const IgnoredAreas* ignored = nullptr);

}  // namespace klavora::app
