#include "x11/segment_recorder_audio.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "klavora/base/log.h"

namespace klavora::capture::x11 {
namespace {

constexpr const char* kLog = "klavora_capture::x11";
constexpr std::int64_t kBlock = kAudioRate / 2;              // offset watch block: 0.5 s
constexpr std::int64_t kSlack = kAudioRate * 2 / 1000;       // 2 ms
constexpr std::int64_t kThreshold = kAudioRate * 20 / 1000;  // 20 ms: start stretching
constexpr std::int64_t kSqueeze = kAudioRate * 15 / 1000;    // 15 ms: start squeezing, once heard
constexpr std::int64_t kJump = kAudioRate / 10;              // 100 ms: jump
constexpr std::int64_t kMaxGap = kAudioRate * 30;            // a jump fills at most 30 s of silence
constexpr AudioMixer::Clock::duration kMaxHold = std::chrono::seconds(5);
constexpr AudioMixer::Clock::duration kHoldMargin = std::chrono::milliseconds(300);
constexpr AudioMixer::Clock::duration kWarmUp = std::chrono::milliseconds(2500);
// Reads closer together than this belong to one run (one block of a device that delivers in blocks).
constexpr AudioMixer::Clock::duration kRunQuiet = std::chrono::milliseconds(15);
// A run is handed on after this long even while reads keep coming.
constexpr AudioMixer::Clock::duration kRunLongest = std::chrono::milliseconds(60);
// How far a source may fall behind the clock and still be waited for: as much as the sound server keeps of a
// stream we do not read (its record buffer is set to this). A busy machine may not run the sound thread, or the
// server, for a while; what they deliver afterwards is still placed where it was captured. A source further
// behind is given up: silence, and what it delivers for that stretch later is dropped.
constexpr AudioMixer::Clock::duration kMaxBehind = std::chrono::seconds(10);
// A source that delivered nothing for this long is logged when it delivers again.
constexpr AudioMixer::Clock::duration kStall = std::chrono::milliseconds(200);
// A block's chunks come closer together than this: a segment's end waits for the rest of a block.
constexpr AudioMixer::Clock::duration kBlockQuiet = std::chrono::milliseconds(10);
constexpr std::uint32_t kFragmentBytes = kAudioRate / 50 * kAudioChannels * sizeof(float);  // 20 ms
constexpr std::uint32_t kBufferBytes =
    kAudioRate * std::chrono::duration_cast<std::chrono::seconds>(kMaxBehind).count() * kAudioChannels * sizeof(float);

// `frames` stereo frames resampled linearly to `out_frames`.
std::vector<float> stretch(const float* in, std::size_t frames, std::size_t out_frames) {
  std::vector<float> out(out_frames * kAudioChannels);
  if (frames == 0) return out;
  const double step = frames > 1 && out_frames > 1 ? double(frames - 1) / double(out_frames - 1) : 0.0;
  for (std::size_t j = 0; j < out_frames; ++j) {
    double x = double(j) * step;
    std::size_t i0 = std::min(static_cast<std::size_t>(x), frames - 1);
    std::size_t i1 = std::min(i0 + 1, frames - 1);
    float f = static_cast<float>(x - double(i0));
    for (int c = 0; c < kAudioChannels; ++c) {
      out[j * kAudioChannels + c] = in[i0 * kAudioChannels + c] * (1.0f - f) + in[i1 * kAudioChannels + c] * f;
    }
  }
  return out;
}

}  // namespace

AudioMixer::AudioMixer(int sources) : sources_(static_cast<size_t>(sources)) {}

void AudioMixer::set_origin(Clock::time_point origin) {
  std::lock_guard lock(mutex_);
  origin_ = origin;
  last_arrival_ = origin;
}

std::int64_t AudioMixer::position_at(Clock::time_point t) const {
  std::lock_guard lock(mutex_);
  return position_locked(t);
}

std::int64_t AudioMixer::position_locked(Clock::time_point t) const {
  if (!origin_) return 0;
  const double seconds = std::chrono::duration<double>(t - *origin_).count();
  return static_cast<std::int64_t>(std::llround(seconds * kAudioRate));
}

void AudioMixer::append(Source& s, const float* interleaved, std::size_t frames) {
  const std::int64_t p = s.write_pos;
  const auto n = static_cast<std::int64_t>(frames);
  // Frames whose place has been mixed already are late: dropped. The queue then was empty. (Frames before
  // the timeline's 0 belong to the time before this segment: never mixed here, not counted as late.)
  const std::int64_t before_zero = std::clamp<std::int64_t>(-p, 0, n);
  const std::int64_t late = std::clamp<std::int64_t>(mixed_ - std::max<std::int64_t>(p, 0), 0, n - before_zero);
  const auto skip = static_cast<std::size_t>(before_zero + late);
  if (late > 0) {
    stats_.dropped_samples += late;
    log::warn(kLog, "late sound dropped",
              {{"samples", late}, {"behind_ms", (mixed_ - std::max<std::int64_t>(p, 0)) * 1000 / kAudioRate}});
  }
  s.samples.insert(s.samples.end(), interleaved + skip * kAudioChannels, interleaved + frames * kAudioChannels);
  s.write_pos = p + n;
}

void AudioMixer::shift(Source& s, std::int64_t change) {
  if (change > 0) {
    // A gap: silence where the source gave nothing.
    const std::int64_t from = std::max(s.write_pos, mixed_);
    const std::int64_t to = s.write_pos + change;
    if (to > from) s.samples.insert(s.samples.end(), static_cast<size_t>((to - from) * kAudioChannels), 0.0f);
    s.write_pos = to;
  } else {
    // Too late on the timeline: what is not mixed yet moves back; what would land before the mixed part goes.
    s.write_pos += change;
    const std::int64_t queued = static_cast<std::int64_t>(s.samples.size() / kAudioChannels);
    const std::int64_t drop = std::clamp<std::int64_t>(mixed_ - (s.write_pos - queued), 0, queued);
    s.samples.erase(s.samples.begin(), s.samples.begin() + static_cast<std::ptrdiff_t>(drop * kAudioChannels));
  }
  s.prev_block_min -= change;
  s.block_min -= change;
  ++stats_.jumps;
}

void AudioMixer::push(int source, const float* interleaved, std::size_t frames, Clock::time_point first_sample_bound,
                      Clock::time_point arrival) {
  if (frames == 0) return;
  std::lock_guard lock(mutex_);
  if (source < 0 || static_cast<size_t>(source) >= sources_.size()) return;
  if (!origin_) return;
  Source& s = sources_[static_cast<size_t>(source)];
  last_arrival_ = std::max(last_arrival_, arrival);
  const std::int64_t bound = position_locked(first_sample_bound);
  if (!s.started || arrival - s.last_arrival > kStall) {
    log::debug(
        kLog, "sound after a wait",
        {{"source", source},
         {"frames", static_cast<std::uint64_t>(frames)},
         {"waited_ms",
          s.started ? std::chrono::duration_cast<std::chrono::milliseconds>(arrival - s.last_arrival).count() : -1},
         {"bound_ms", bound * 1000 / kAudioRate},
         {"write_ms", s.write_pos * 1000 / kAudioRate},
         {"mixed_ms", mixed_ * 1000 / kAudioRate}});
  }
  s.last_arrival = arrival;
  auto note_lateness = [&] {
    // How long after its place on the timeline this chunk became available.
    const Clock::duration late = arrival - (*origin_ + std::chrono::microseconds(s.write_pos * 1000000 / kAudioRate));
    max_late_ = std::clamp<Clock::duration>(std::max(max_late_, late), Clock::duration::zero(), kMaxHold);
  };
  if (!s.started) {
    s.started = true;
    s.write_pos = bound;
    s.block_end = bound + kBlock;
    note_lateness();
    append(s, interleaved, frames);
    return;
  }
  // The chunk was captured no later than `bound`: a place after it is wrong for certain and is put right at
  // once (by squeezing when it is small); a place before it may just mean the chunk came late, so only the
  // smallest such offset over the last second counts.
  const std::int64_t offset = bound - s.write_pos;
  // Until any of its sound is mixed, a source whose first chunk was placed too late (it had waited in the
  // server's buffer) moves back at once: nothing audible is cut, and squeezing would bend its pitch.
  if (offset < -kJump || (offset < -kSlack && !s.heard)) {
    shift(s, offset);
    note_lateness();
    append(s, interleaved, frames);
    return;
  }
  if (due_block(s, bound)) {
    s.prev_block_min = s.block_min;
    s.block_min = INT64_MAX;
  }
  s.block_min = std::min(s.block_min, offset);
  std::int64_t change = 0;
  const std::int64_t k = std::max<std::int64_t>(1, static_cast<std::int64_t>(frames) * 5 / 1000);
  // Once its sound is heard, a source that lands after its latest place by less than kSqueeze is left
  // there: that place comes from when a chunk was read, which on a busy machine is some milliseconds late
  // (the read that placed the source at first, say), and squeezing would bend the pitch of a whole chunk
  // (two seconds for some virtual devices) to win back what no one sees.
  if (offset < -kSqueeze) {
    change = -std::min<std::int64_t>({k, -offset, static_cast<std::int64_t>(frames) - 1});
  } else if (s.prev_block_min != INT64_MAX) {
    const std::int64_t estimate = std::min(s.prev_block_min, s.block_min);
    if (estimate > kJump) {
      shift(s, std::min(estimate, kMaxGap));
    } else if (estimate > kThreshold) {
      change = k;
    }
  }
  note_lateness();
  if (change == 0) {
    append(s, interleaved, frames);
    return;
  }
  std::vector<float> out =
      stretch(interleaved, frames, static_cast<size_t>(static_cast<std::int64_t>(frames) + change));
  append(s, out.data(), out.size() / kAudioChannels);
  stats_.stretched_samples += change;
  s.prev_block_min -= change;
  s.block_min -= change;
}

bool AudioMixer::due_block(Source& s, std::int64_t bound) {
  if (bound < s.block_end) return false;
  s.block_end = bound + kBlock;
  return true;
}

std::int64_t AudioMixer::delivered_until() const {
  std::lock_guard lock(mutex_);
  std::int64_t until = INT64_MAX;
  for (const auto& s : sources_) until = std::min(until, s.started ? s.write_pos : mixed_);
  return until;
}

AudioMixer::Clock::time_point AudioMixer::last_arrival() const {
  std::lock_guard lock(mutex_);
  return last_arrival_;
}

AudioMixer::Clock::duration AudioMixer::hold_back() const { return hold_back(Clock::now()); }

AudioMixer::Clock::duration AudioMixer::hold_back(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  return hold_back_locked(now);
}

AudioMixer::Clock::duration AudioMixer::hold_back_locked(Clock::time_point now) const {
  for (const auto& s : sources_) {
    if (!s.started) return kMaxHold;
  }
  // Sources that deliver in large blocks show it only after a while.
  if (origin_ && now - *origin_ < kWarmUp) return kMaxHold;
  // A source that delivers in blocks may deliver one a little later than the one before: half its lateness
  // again as a margin.
  const Clock::duration margin = std::max<Clock::duration>(kHoldMargin, max_late_ / 2);
  return std::clamp<Clock::duration>(max_late_ + margin, kHoldMargin, kMaxHold);
}

std::int64_t AudioMixer::awaited_until_locked(Clock::time_point now) const {
  const std::int64_t oldest = position_locked(now - kMaxBehind);
  std::int64_t until = INT64_MAX;
  for (const auto& s : sources_) {
    if (s.started && s.write_pos >= oldest) until = std::min(until, s.write_pos);
  }
  return until;
}

std::int64_t AudioMixer::mixable_until(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  return std::min({position_locked(now), position_locked(now - hold_back_locked(now)), awaited_until_locked(now)});
}

bool AudioMixer::more_to_come(std::int64_t end, Clock::time_point now, Clock::time_point give_up) const {
  std::lock_guard lock(mutex_);
  // A source that is behind but not given up is waited for past the deadline: its sound is on its way.
  if (awaited_until_locked(now) < end) return true;
  if (now >= give_up) return false;
  std::int64_t delivered = INT64_MAX;
  for (const auto& s : sources_) delivered = std::min(delivered, s.started ? s.write_pos : mixed_);
  return delivered < end || now - last_arrival_ < kBlockQuiet;
}

std::int64_t AudioMixer::mixed_until() const {
  std::lock_guard lock(mutex_);
  return mixed_;
}

void AudioMixer::mix(std::int64_t until, std::vector<float>& left, std::vector<float>& right) {
  std::lock_guard lock(mutex_);
  if (until <= mixed_) return;
  const std::size_t n = static_cast<std::size_t>(until - mixed_);
  const std::size_t l0 = left.size(), r0 = right.size();
  left.resize(l0 + n, 0.0f);
  right.resize(r0 + n, 0.0f);
  for (auto& s : sources_) {
    const std::int64_t queued = static_cast<std::int64_t>(s.samples.size() / kAudioChannels);
    const std::int64_t start = s.write_pos - queued;  // position of samples.front()
    const std::int64_t from = std::max(start, mixed_);
    const std::int64_t to = std::min(s.write_pos, until);
    if (to > from) s.heard = true;
    for (std::int64_t q = from; q < to; ++q) {
      const std::size_t i = static_cast<std::size_t>(q - start) * kAudioChannels;
      const std::size_t o = static_cast<std::size_t>(q - mixed_);
      left[l0 + o] += s.samples[i];
      right[r0 + o] += s.samples[i + 1];
    }
    const std::int64_t drop = std::clamp<std::int64_t>(until - start, 0, queued);
    s.samples.erase(s.samples.begin(), s.samples.begin() + static_cast<std::ptrdiff_t>(drop * kAudioChannels));
  }
  for (std::size_t i = 0; i < n; ++i) {
    left[l0 + i] = std::clamp(left[l0 + i], -1.0f, 1.0f);
    right[r0 + i] = std::clamp(right[r0 + i], -1.0f, 1.0f);
  }
  mixed_ = until;
}

AudioMixer::Stats AudioMixer::stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

void AudioFanout::attach(std::shared_ptr<AudioMixer> mixer) {
  std::lock_guard lock(mutex_);
  mixers_.push_back(std::move(mixer));
}

void AudioFanout::detach(const AudioMixer* mixer) {
  std::lock_guard lock(mutex_);
  std::erase_if(mixers_, [&](const std::shared_ptr<AudioMixer>& m) { return m.get() == mixer; });
}

void AudioFanout::push(int source, const float* interleaved, std::size_t frames,
                       AudioMixer::Clock::time_point first_sample_bound, AudioMixer::Clock::time_point arrival) {
  std::lock_guard lock(mutex_);
  for (const auto& m : mixers_) m->push(source, interleaved, frames, first_sample_bound, arrival);
}

// --- Pulse ---------------------------------------------------------------------------------------

struct PulseInput::Impl {
  struct Stream {
    Impl* impl = nullptr;
    pa_stream* stream = nullptr;
    int mixer_index = 0;
    // The current run of reads: what they delivered, and when the run began and last grew.
    std::vector<float> run;
    AudioMixer::Clock::time_point run_began{};
    AudioMixer::Clock::time_point run_grew{};
    pa_time_event* run_timer = nullptr;
  };

  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  AudioFanout* fanout = nullptr;
  std::vector<std::unique_ptr<Stream>> streams;
  bool running = false;

  ~Impl() {
    if (!loop) return;
    if (running) pa_threaded_mainloop_lock(loop);
    for (auto& s : streams) {
      if (s->run_timer) {
        pa_threaded_mainloop_get_api(loop)->time_free(s->run_timer);
        s->run_timer = nullptr;
      }
      if (!s->stream) continue;
      pa_stream_set_read_callback(s->stream, nullptr, nullptr);
      pa_stream_set_state_callback(s->stream, nullptr, nullptr);
      pa_stream_disconnect(s->stream);
      pa_stream_unref(s->stream);
      s->stream = nullptr;
    }
    if (context) {
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
      context = nullptr;
    }
    if (running) {
      pa_threaded_mainloop_unlock(loop);
      pa_threaded_mainloop_stop(loop);
    }
    pa_threaded_mainloop_free(loop);
  }

  std::string error_text() const { return pa_strerror(pa_context_errno(context)); }

  // A device that delivers in blocks sends a block as a quick run of reads, and only the last read of the
  // run sees all of it: what a read alone delivered seems captured just before it arrived, too late for a
  // block. So reads are gathered into runs (reads less than kRunQuiet apart, for at most kRunLongest), and
  // a run is handed on at its end as one piece, captured no later than its last read less its own length.
  // (The server's latency figures are left aside: virtual devices and resumed pipes report nonsense.)
  static void on_read(pa_stream* stream, size_t, void* data) {
    auto* s = static_cast<Stream*>(data);
    const auto now = AudioMixer::Clock::now();
    if (s->run.empty()) s->run_began = now;
    s->run_grew = now;
    for (;;) {
      const void* bytes = nullptr;
      size_t n = 0;
      if (pa_stream_peek(stream, &bytes, &n) < 0 || n == 0) break;
      const size_t frames = n / (kAudioChannels * sizeof(float));
      if (bytes) {
        const auto* samples = static_cast<const float*>(bytes);
        s->run.insert(s->run.end(), samples, samples + frames * kAudioChannels);
      } else {
        s->run.insert(s->run.end(), frames * kAudioChannels, 0.0f);  // a hole in the stream: silence
        log::warn(kLog, "hole in a sound stream", {{"frames", static_cast<std::uint64_t>(frames)}});
      }
      pa_stream_drop(stream);
    }
    if (s->run.empty()) return;
    if (now - s->run_began >= kRunLongest) {
      hand_on(s);
      return;
    }
    const pa_usec_t at = pa_rtclock_now() + std::chrono::duration_cast<std::chrono::microseconds>(kRunQuiet).count();
    if (s->run_timer) {
      pa_context_rttime_restart(s->impl->context, s->run_timer, at);
    } else {
      s->run_timer = pa_context_rttime_new(s->impl->context, at, &on_run_quiet, s);
    }
  }

  static void on_run_quiet(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* data) {
    auto* s = static_cast<Stream*>(data);
    api->time_free(event);
    s->run_timer = nullptr;
    hand_on(s);
  }

  static void hand_on(Stream* s) {
    if (s->run.empty()) return;
    const auto frames = static_cast<std::int64_t>(s->run.size() / kAudioChannels);
    const auto first = s->run_grew - std::chrono::microseconds(frames * 1000000 / kAudioRate);
    s->impl->fanout->push(s->mixer_index, s->run.data(), static_cast<std::size_t>(frames), first, s->run_grew);
    s->run.clear();
  }

  static void on_signal(void* data) { pa_threaded_mainloop_signal(static_cast<Impl*>(data)->loop, 0); }
};

namespace {

// Waits (mainloop locked) until `done` holds or the deadline passes; the loop is unlocked while sleeping.
template <class F>
bool wait_locked(pa_threaded_mainloop* loop, std::chrono::steady_clock::time_point deadline, F done) {
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pa_threaded_mainloop_unlock(loop);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pa_threaded_mainloop_lock(loop);
  }
  return true;
}

struct SinkQuery {
  bool done = false;
  std::string default_sink;
  std::string monitor;
};

}  // namespace

PulseInput::PulseInput(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PulseInput::~PulseInput() = default;

Result<std::unique_ptr<PulseInput>> PulseInput::open(const std::vector<Source>& sources, AudioFanout& fanout,
                                                     std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto impl = std::make_unique<Impl>();
  impl->fanout = &fanout;
  impl->loop = pa_threaded_mainloop_new();
  if (!impl->loop) return fail("cannot create the sound loop");
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Klavora");
  pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "com.orvendel.klavora");
  impl->context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(impl->loop), "Klavora", props);
  pa_proplist_free(props);
  if (!impl->context) return fail("cannot create a sound server connection");
  if (pa_context_connect(impl->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return fail("no sound server: " + impl->error_text());
  }
  if (pa_threaded_mainloop_start(impl->loop) < 0) return fail("cannot start the sound loop");
  impl->running = true;

  pa_threaded_mainloop_lock(impl->loop);
  struct Unlock {
    pa_threaded_mainloop* loop;
    ~Unlock() { pa_threaded_mainloop_unlock(loop); }
  } unlock{impl->loop};

  bool ready = wait_locked(impl->loop, deadline, [&] {
    auto state = pa_context_get_state(impl->context);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });
  if (!ready || pa_context_get_state(impl->context) != PA_CONTEXT_READY) {
    return fail("no sound server: " + impl->error_text());
  }

  SinkQuery sink;
  const bool wants_system =
      std::any_of(sources.begin(), sources.end(), [](const Source& s) { return s.kind == Source::Kind::system_audio; });
  if (wants_system) {
    pa_operation* op = pa_context_get_server_info(
        impl->context,
        [](pa_context*, const pa_server_info* info, void* data) {
          auto* q = static_cast<SinkQuery*>(data);
          if (info && info->default_sink_name) q->default_sink = info->default_sink_name;
          q->done = true;
        },
        &sink);
    if (op) pa_operation_unref(op);
    if (!op || !wait_locked(impl->loop, deadline, [&] { return sink.done; })) {
      return fail("cannot read the sound server's default output");
    }
    if (sink.default_sink.empty()) return fail("the sound server has no default output");
    sink.done = false;
    op = pa_context_get_sink_info_by_name(
        impl->context, sink.default_sink.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* data) {
          auto* q = static_cast<SinkQuery*>(data);
          if (eol == 0 && info && info->monitor_source_name) q->monitor = info->monitor_source_name;
          if (eol != 0) q->done = true;
        },
        &sink);
    if (op) pa_operation_unref(op);
    if (!op || !wait_locked(impl->loop, deadline, [&] { return sink.done; }) || sink.monitor.empty()) {
      return fail("cannot find the monitor of " + sink.default_sink);
    }
  }

  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kAudioRate, kAudioChannels};
  pa_channel_map map;
  pa_channel_map_init_stereo(&map);
  pa_buffer_attr attr;
  attr.maxlength = kBufferBytes;
  attr.tlength = static_cast<std::uint32_t>(-1);
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = kFragmentBytes;
  for (const Source& source : sources) {
    auto stream = std::make_unique<Impl::Stream>();
    stream->impl = impl.get();
    stream->mixer_index = source.mixer_index;
    const char* name = source.kind == Source::Kind::microphone ? "Microphone" : "System audio";
    stream->stream = pa_stream_new(impl->context, name, &spec, &map);
    if (!stream->stream) return fail("cannot create a sound stream: " + impl->error_text());
    pa_stream_set_read_callback(stream->stream, &Impl::on_read, stream.get());
    pa_stream_set_state_callback(
        stream->stream, [](pa_stream*, void* data) { Impl::on_signal(data); }, impl.get());
    const char* device = source.kind == Source::Kind::system_audio ? sink.monitor.c_str()
                         : source.device                           ? source.device->c_str()
                                                                   : nullptr;
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(stream->stream, device, &attr, flags) < 0) {
      return fail(std::string("cannot record from ") + (device ? device : "the default microphone") + ": " +
                  impl->error_text());
    }
    impl->streams.push_back(std::move(stream));
  }
  for (auto& stream : impl->streams) {
    bool up = wait_locked(impl->loop, deadline, [&] {
      auto state = pa_stream_get_state(stream->stream);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (!up || pa_stream_get_state(stream->stream) != PA_STREAM_READY) {
      return fail("a sound stream did not start: " + impl->error_text());
    }
  }
  log::debug(kLog, "audio capture started",
             {{"streams", static_cast<std::uint64_t>(impl->streams.size())}, {"monitor", sink.monitor}});
  return std::unique_ptr<PulseInput>(new PulseInput(std::move(impl)));
}

}  // namespace klavora::capture::x11
