/*
 * Samples the pointer on a background thread and turns what it did inside the recorded area into a
 * JSON text. CursorTrack::start launches run_sampler, which shares a stop flag, a clock and the
 * sample lists with the track object. Other threads pause by stamping the clock, and the sampler
 * notices at its next tick. CursorTrack::finish stops and joins the thread before it reads the
 * samples, so the text holds everything that was stored.
 */
#include "recording/cursor_track.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>
#include <variant>

#include "core/state.h"
#include "klavora/base/json.h"
#include "klavora/base/thread.h"

namespace klavora::app {
namespace {

// The sleep between two reads. Real ticks come later than this under load, so sample times are
// taken from TrackClock and not from counting ticks.
constexpr auto kTick = std::chrono::milliseconds(11);
constexpr const char* kThreadName = "cursor-track";

bool holds(double rx, double ry, double rw, double rh, double px, double py) {
  return rx <= px && px <= rx + rw && ry <= py && py <= ry + rh;
}

json::Json int_array(const std::vector<std::int64_t>& values) {
  json::Json out = json::Json::array();
  for (auto v : values) out.push_back(v);
  return out;
}

}  // namespace

std::int64_t round_sample(double value) {
  if (std::isnan(value)) return 0;
  const double r = std::round(value);
  // The limit is 2^63, the first double above the 64-bit range. Casting a double outside that
  // range is undefined, so both ends are tested before the cast.
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

std::string track_json(const Track& track, bool trails, bool highlight) {
  json::Json show = json::Json::object();
  show["highlight"] = highlight;
  show["trails"] = trails;
  json::Json doc = json::Json::object();
  doc["clicks"] = int_array(track.clicks);
  doc["exits"] = int_array(track.exits);
  doc["pts"] = int_array(track.pts);
  doc["show"] = std::move(show);
  doc["v"] = 1;
  auto text = json::dump_compact(doc);
  return text ? *text : std::string();  // integers and booleans only: encoding cannot fail
}

std::optional<TrackArea> trail_area(AppState& state, const capture::CaptureTarget& target) {
  std::uint32_t display_id = 0;
  std::optional<capture::Region> region;
  if (const auto* d = std::get_if<capture::DisplayTarget>(&target)) {
    display_id = d->id;
  } else if (const auto* r = std::get_if<capture::RegionTarget>(&target)) {
    display_id = r->display_id;
    region = r->region;
  } else {
    return std::nullopt;
  }
  auto displays = state.backend->displays();
  if (!displays) return std::nullopt;
  // The capture engine places displays from the X root's corner; the track, the pointer and the
  // teleprompter's frame measure from the main display's corner.
  double origin_x = 0, origin_y = 0;
  // With the main display at root x 1920 and the target at 0, the target's x becomes -1920, and a
  // region starting 100 into it begins at -1820. If no display is marked main, the root's corner
  // stays the origin.
  for (const auto& d : *displays)
    if (d.is_main) {
      origin_x = d.x;
      origin_y = d.y;
      break;
    }
  for (const auto& d : *displays) {
    if (d.id != display_id) continue;
    const double x = d.x - origin_x;
    const double y = d.y - origin_y;
    if (region) return TrackArea{x + region->x, y + region->y, region->width, region->height};
    return TrackArea{x, y, static_cast<double>(d.width), static_cast<double>(d.height)};
  }
  return std::nullopt;
}

void set_ignored(AppState& state, std::vector<capture::Region> rects) { state.recorder.ignored->set(std::move(rects)); }

std::vector<capture::Region> ignored_rects(const AppState& state) { return state.recorder.ignored->get(); }

// began_ calls now_, which works only because now_ is declared before it in the class; members are
// initialised in declaration order.
TrackClock::TrackClock(Now now) : now_(now ? std::move(now) : Now(&Clock::now)), began_(now_()) {}

// The caller holds mutex_. Began at 0, paused from 1000 to 3000: a read at 2500 gives 1000, one at
// 5000 gives 3000. Callers take `at` before locking, so a pause stamped by another thread can be
// later than `at`; the clamps keep that from adding time.
double TrackClock::unpaused_ms(Clock::time_point at) const {
  Clock::duration paused = paused_before_;
  if (paused_since_) paused += std::max(at - *paused_since_, Clock::duration::zero());
  return std::max(0.0, std::chrono::duration<double, std::milli>(at - began_ - paused).count());
}

void TrackClock::set_paused(bool paused) {
  const auto at = now_();
  std::lock_guard lock(mutex_);
  if (paused == paused_since_.has_value()) return;
  if (paused) {
    paused_at_ms_ = unpaused_ms(at);
    paused_since_ = at;
    ++pauses_;
  } else {
    paused_before_ += std::max(at - *paused_since_, Clock::duration::zero());
    paused_since_.reset();
  }
}

bool TrackClock::paused() const {
  std::lock_guard lock(mutex_);
  return paused_since_.has_value();
}

TrackClock::Reading TrackClock::read() const {
  const auto at = now_();
  std::lock_guard lock(mutex_);
  return {unpaused_ms(at), paused_since_.has_value(), pauses_, paused_at_ms_};
}

void run_sampler(const TrackArea& area, std::atomic<bool>& stop, const TrackClock& clock, CursorTrack::Samples& samples,
                 PointerSource* source, const IgnoredAreas* ignored) {
  // Not-a-number sizes fail both tests as well.
  if (!(area.width > 1) || !(area.height > 1)) return;
  bool was_inside = false;
  bool prev_button = false;
  std::optional<std::pair<std::int64_t, std::int64_t>> last;
  std::uint64_t pauses_seen = clock.read().pauses;

  while (!stop.load()) {
    std::this_thread::sleep_for(kTick);
    const TrackClock::Reading now = clock.read();
    if (now.pauses != pauses_seen) {
      // A pause began since the last tick (whether this tick still sees it or not): the stroke ends
      // there, and the paused time is not in the clock.
      pauses_seen = now.pauses;
      if (was_inside) {
        std::lock_guard lock(samples.mutex);
        samples.track.exits.push_back(round_sample(now.paused_at_ms));
      }
      was_inside = false;
    }
    // prev_button keeps its value through paused ticks, so a button held across the whole pause is
    // not counted as a second press.
    if (now.paused) continue;
    const double t_ms = now.t_ms;

    std::optional<PointerState> pointer = source ? source->read() : std::nullopt;
    if (!pointer) continue;
    const double px = pointer->x;
    const double py = pointer->y;

    bool inside = holds(area.x, area.y, area.width, area.height, px, py);
    if (inside && ignored && ignored->covers(px, py)) inside = false;

    // In an area starting at 200 and 800 wide, a pointer at 600 gives 5000. Values beyond 0..10000
    // can arise here but are stored only when the pointer is inside.
    const std::int64_t x = round_sample((px - area.x) / area.width * 10000.0);
    const std::int64_t y = round_sample((py - area.y) / area.height * 10000.0);
    const std::int64_t t = round_sample(t_ms);
    const bool button = pointer->button_down;

    {
      std::lock_guard lock(samples.mutex);
      Track& track = samples.track;
      if (button && !prev_button && inside) track.clicks.insert(track.clicks.end(), {t, x, y});
      if (inside) {
        // A resting pointer adds nothing. After an exit or a pause was_inside is false, so the
        // first position of a new stroke is stored even when it equals the last one.
        const bool same = was_inside && last && last->first == x && last->second == y;
        if (!same) {
          track.pts.insert(track.pts.end(), {t, x, y});
          last = std::pair{x, y};
        }
        was_inside = true;
      } else {
        if (was_inside) track.exits.push_back(t);
        was_inside = false;
      }
    }
    // Updated outside the area too, so a press made outside and dragged in is not taken for a
    // click.
    prev_button = button;
  }
}

CursorTrack::CursorTrack(bool trails, bool highlight) : trails_(trails), highlight_(highlight) {}

std::shared_ptr<CursorTrack> CursorTrack::start(TrackArea area, bool trails, bool highlight,
                                                std::shared_ptr<const IgnoredAreas> ignored,
                                                PointerSourceFactory make_source) {
  std::shared_ptr<CursorTrack> track(new CursorTrack(trails, highlight));
  try {
    // The thread captures the shared parts, not the track itself. Holding the track would keep it
    // alive until the thread ended, and its destructor could never be what stops the thread.
    track->sampler_ = std::thread([area, stop = track->stop_, clock = track->clock_, samples = track->samples_,
                                   ignored = std::move(ignored), make_source = std::move(make_source)] {
      set_thread_name(kThreadName);
      auto source = make_source ? make_source() : x11_pointer_source();
      run_sampler(area, *stop, *clock, *samples, source.get(), ignored.get());
    });
  } catch (const std::system_error&) {
    // No sampler: the track stays empty and no file is written.
  }
  return track;
}

void CursorTrack::stop_and_join() {
  stop_->store(true);
  // The destructor comes here again after finish(); by then the thread is no longer joinable, so
  // the second call does not wait.
  if (sampler_.joinable() && sampler_.get_id() != std::this_thread::get_id()) sampler_.join();
}

CursorTrack::~CursorTrack() { stop_and_join(); }

std::optional<std::string> CursorTrack::finish() {
  stop_and_join();
  std::lock_guard lock(samples_->mutex);
  // Six numbers are two t, x, y triples. A pointer that rested in one place throughout leaves one
  // triple, and so no text, even if it clicked.
  if (samples_->track.pts.size() < 6) return std::nullopt;
  return track_json(samples_->track, trails_, highlight_);
}

}  // namespace klavora::app
