#include "x11/segment_recorder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}
#include <libyuv.h>

#include "image.h"
#include "klavora/base/log.h"
#include "klavora/base/thread.h"
#include "klavora/capture/plan.h"
#include "klavora/media/devices.h"
#include "x11/access.h"
#include "x11/capture_deadlines.h"
#include "x11/connection.h"
#include "x11/content.h"
#include "x11/frame_converter.h"
#include "x11/frame_grabber.h"
#include "x11/picture_pool.h"
#include "x11/segment_recorder_audio.h"
#include "x11/segment_recorder_queue.h"
#include "x11/segment_recorder_writer.h"

namespace klavora::capture::x11 {

// The screen connection of a recording, used by one segment's capture thread at a time.
struct CaptureSource {
  std::unique_ptr<Connection> conn;
  std::unique_ptr<FrameGrabber> grabber;
  bool warm = false;  // the first grab is done
};

namespace {

using recording::EventSender;
using Clock = std::chrono::steady_clock;

constexpr const char* kLog = "klavora_capture::x11";
constexpr std::size_t kQueueFrames = 8;
constexpr std::size_t kStartQueueFrames = 30;
constexpr std::size_t kQueueBytes = std::size_t{40} << 20;  // 12 frames at 1080p
// Pictures kept unused for the next grabs: enough for the encoder's usual unevenness (the picture being
// converted, the one queued or being encoded and the last one, kept for a failed grab, are in use).
constexpr std::size_t kIdlePictures = 2;
constexpr auto kAudioOpenTimeout = std::chrono::seconds(3);
constexpr auto kLateStart = std::chrono::milliseconds(250);

// What the capture thread grabs.
struct GrabPlan {
  std::optional<std::uint32_t> window_top_level;  // a window by itself, else an area of the desktop
  GrabRequest area;
  PointerMode pointer = PointerMode::hidden;
  // What decides which windows an area capture leaves out; the list is worked out again every second
  // (on a thread of its own), so that windows that open during the segment (the toolbar, the
  // teleprompter) are left out too.
  CaptureTarget target;
  ScaleMode scale;
  std::vector<std::string> exclude_bundle_ids;
  std::vector<std::uint32_t> include_window_ids;
};

// Frames the hand-over may hold: enough for the writer's opening (the capture runs meanwhile) at small
// sizes, fewer for large frames.
std::size_t queue_frames(std::uint32_t width, std::uint32_t height) {
  const std::size_t frame_bytes = std::max<std::size_t>(1, std::size_t{width} * height * 3 / 2);
  return std::clamp<std::size_t>(kQueueBytes / frame_bytes, kQueueFrames, kStartQueueFrames);
}

class X11LiveSegment final : public recording::LiveSegment {
 public:
  X11LiveSegment(std::shared_ptr<CaptureSource> source, GrabPlan grab, std::uint32_t width, std::uint32_t height,
                 std::uint32_t frame_rate, std::uint32_t number, std::filesystem::path path)
      : path_(std::move(path)),
        source_(std::move(source)),
        grab_(std::move(grab)),
        width_(width),
        height_(height),
        frame_rate_(frame_rate),
        number_(number),
        pool_(static_cast<int>(width), static_cast<int>(height), kIdlePictures),
        queue_(queue_frames(width, height)) {}

  ~X11LiveSegment() override {
    request_stop();
    if (capture_thread_.joinable()) capture_thread_.join();
    queue_.close();
    if (encoder_thread_.joinable()) encoder_thread_.join();
    if (exclusion_thread_.joinable()) exclusion_thread_.join();
    if (audio_ && mixer_) audio_->fanout.detach(mixer_.get());
    if (captured_.load() == 0 && writer_) {
      // Not one picture: the file holds nothing anybody made, and would only puzzle the recovery.
      const std::filesystem::path path = path_;
      writer_.reset();
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
  }

  // Starts grabbing: the pictures are due from `t0` on, one every frame interval.
  void start_capture(Clock::time_point t0, const EventSender& events) {
    t0_ = t0;
    if (!grab_.window_top_level) exclusion_thread_ = std::thread([this, g = grab_] { exclusion_loop(g); });
    capture_thread_ = std::thread([this, events] { capture_loop(events); });
  }

  // Starts writing what the capture queued, with the sound mixed from `audio` (none: no sound track or a
  // silent one).
  void start_writing(std::unique_ptr<SegmentWriter> writer, std::shared_ptr<AudioCapture> audio,
                     std::shared_ptr<AudioMixer> mixer, const EventSender& events) {
    writer_ = std::move(writer);
    audio_ = std::move(audio);
    mixer_ = std::move(mixer);
    encoder_thread_ = std::thread([this, events] { encoder_loop(events); });
  }

  std::uint32_t width() const override { return width_; }
  std::uint32_t height() const override { return height_; }
  void end_at(Clock::time_point cut) override {
    const double frames = std::chrono::duration<double>(cut - t0_).count() * frame_rate_;
    end_pts_.store(std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(frames))), std::memory_order_release);
  }
  CaptureResult<void> stop() override {
    request_stop();
    // The capture ends now (at most one grab away), so the next segment can use the screen connection while
    // this one's file is completed behind it.
    if (capture_thread_.joinable()) capture_thread_.join();
    return {};
  }
  std::uint64_t recorded_bytes() const override { return writer_ ? writer_->bytes_written() : 0; }

 private:
  void request_stop() {
    {
      std::lock_guard lock(stop_mutex_);
      stop_ = true;
    }
    stop_cv_.notify_all();
  }

  // Sleeps until `deadline`; false when a stop came first.
  bool wait_until(Clock::time_point deadline) {
    std::unique_lock lock(stop_mutex_);
    return !stop_cv_.wait_until(lock, deadline, [&] { return stop_; });
  }

  // Works out the windows to leave out once a second, on its own connection, until the segment stops;
  // the capture thread takes each new list before its next grab. When the window system cannot be read,
  // the list in use stays.
  void exclusion_loop(GrabPlan plan_of_grab) {
    set_thread_name("klv-exclude");
    auto conn = open_for_capture();
    if (!conn) return;
    while (wait_until(Clock::now() + std::chrono::seconds(1))) {
      auto content = read_content(**conn, Flavour::capture);
      if (!content) continue;
      auto made = plan(*content, plan_of_grab.target, plan_of_grab.scale, plan_of_grab.exclude_bundle_ids,
                       plan_of_grab.include_window_ids);
      if (!made || made->filter.kind == ContentFilter::Kind::window) continue;
      std::lock_guard lock(excluded_mutex_);
      fresh_excluded_ = std::move(made->filter.excluded_top_levels);
      excluded_waiting_.store(true, std::memory_order_release);
    }
  }

  void take_fresh_excluded() {
    if (!excluded_waiting_.load(std::memory_order_acquire)) return;
    std::lock_guard lock(excluded_mutex_);
    grab_.area.excluded_top_levels = std::move(fresh_excluded_);
    excluded_waiting_.store(false, std::memory_order_relaxed);
  }

  // The picture stays the grabber's until its next grab: converted before then.
  CaptureResult<ImageView> grab() {
    if (grab_.window_top_level) return source_->grabber->grab_window_view(*grab_.window_top_level, grab_.pointer);
    return source_->grabber->grab_view(grab_.area);
  }

  void capture_loop(EventSender events) {
    set_thread_name("klv-capture");
    const auto period = std::chrono::duration<double>(1.0 / frame_rate_);
    const Clock::time_point t0 = t0_;
    FrameConverter converter;
    FramePtr last;
    bool error_reported = false;
    const auto hand_over = [&](FramePtr frame, std::int64_t pts) {
      frame->pts = pts;
      FramePtr keep(av_frame_clone(frame.get()));
      if (queue_.try_push(frame)) {
        ++captured_;
        captured_end_pts_.store(pts + 1, std::memory_order_release);
        if (!last) events.send(recording::Started{t0});
        last = std::move(keep);
      } else {
        ++dropped_;
      }
    };
    const auto convert = [&](const ImageView& image, std::int64_t pts) {
      FramePtr frame = pool_.get();
      if (!frame) return;
      converter.convert(image, frame.get());
      hand_over(std::move(frame), pts);
    };
    // A grab that failed: reported once (until one works again); the last picture holds meanwhile. False
    // when there is no picture at all, and the segment cannot start.
    const auto grab_failed = [&](const CaptureError& error, std::int64_t pts) {
      if (!error_reported) {
        log::warn(kLog, "screen grab failed", {{"error", error.text()}, {"segment", number_}});
        events.send(recording::StreamError{error.text()});
        error_reported = true;
      }
      if (!last) return false;
      hand_over(FramePtr(av_frame_clone(last.get())), pts);
      return true;
    };
    // A start whose time 0 has passed (a resume's key press, a moment ago) begins with the picture due now,
    // and the first picture stands for the time since.
    const auto due = [&](std::int64_t i) {
      return t0 + std::chrono::duration_cast<Clock::duration>(period * static_cast<double>(i));
    };
    // The picture to take after `k` (see capture_deadlines.h), the deadlines given up counted.
    const auto after = [&](std::int64_t k) {
      const auto late = std::chrono::duration<double>(Clock::now() - t0) / period;
      const NextPicture next =
          next_picture(k, static_cast<std::int64_t>(late), end_pts_.load(std::memory_order_acquire));
      if (next.skipped > 0) {
        dropped_ += next.skipped;
        late_ += next.skipped;
        log::debug(kLog, "capture behind; pictures skipped",
                   {{"segment", number_}, {"picture", k}, {"skipped", next.skipped}});
      }
      // Every picture before the next one is taken, dropped or given up, each counted once.
      accounted_end_pts_.store(next.index, std::memory_order_release);
      return next.index;
    };
    if (!grab_.window_top_level && source_->grabber->pipelined()) {
      pipelined_loop(due, after, convert, grab_failed, [&] { error_reported = false; });
      queue_.close();
      return;
    }
    std::int64_t k = 0;
    while (next_wanted(due(k), k)) {
      take_fresh_excluded();
      if (!queue_.has_room() && last) {
        ++dropped_;  // the encoder is behind: not even grabbed
      } else if (CaptureResult<ImageView> image = grab(); !image) {
        if (!grab_failed(image.error(), k)) break;
      } else {
        error_reported = false;
        convert(*image, k);
      }
      k = after(k);
    }
    queue_.close();
  }

  // The capture of a pipelined grabber: each picture is asked for at its deadline and converted while the
  // X server writes the next one. When the X server is slow to answer, the next picture is asked for at
  // its own deadline all the same (two in flight), so that a late answer does not make the next picture
  // late too; a picture keeps the deadline it was asked for.
  template <class Due, class After, class Convert, class Failed, class Worked>
  void pipelined_loop(const Due& due, const After& after, const Convert& convert, const Failed& grab_failed,
                      const Worked& grab_worked) {
    FrameGrabber& grabber = *source_->grabber;
    std::deque<std::int64_t> asked;  // the deadlines of the grabs in flight, oldest first
    std::optional<ImageView> held;   // a picture finished and not yet converted
    std::int64_t held_pts = 0;
    bool have_picture = false;
    std::int64_t k = 0;  // the next deadline to ask for
    for (bool going = true; going;) {
      const bool more = picture_wanted(k, end_pts_.load(std::memory_order_acquire), stopping(), Clock::now() >= due(k));
      switch (next_capture_step(more, Clock::now() >= due(k), asked.size(), held.has_value())) {
        case CaptureStep::ask:
          take_fresh_excluded();
          if (!queue_.has_room() && (have_picture || held)) {
            ++dropped_;  // the encoder is behind: not even grabbed
          } else {
            grabber.begin_grab(grab_.area);
            asked.push_back(k);
          }
          k = after(k);
          break;
        case CaptureStep::convert:
          convert(*held, held_pts);
          held.reset();
          break;
        case CaptureStep::take_before_deadline:
          if (!grabber.wait_for_grab(due(k))) break;  // the deadline came first
          [[fallthrough]];
        case CaptureStep::take: {
          const std::int64_t pts = asked.front();
          asked.pop_front();
          CaptureResult<ImageView> image = grabber.finish_grab();
          if (!image) {
            going = grab_failed(image.error(), pts);  // no picture at all: the segment cannot start
          } else {
            grab_worked();
            held = *image;
            held_pts = pts;
            have_picture = true;
          }
          break;
        }
        case CaptureStep::wait_for_deadline:
          (void)wait_until(due(k));  // a stop meanwhile: the next step sees it
          break;
        case CaptureStep::done: going = false; break;
      }
    }
    if (held) convert(*held, held_pts);
    // Grabs still in flight when the segment could not start: taken and let go, so that the next segment
    // begins with none.
    while (!asked.empty() && grabber.grabs_in_flight() > 0) {
      (void)grabber.finish_grab();
      asked.pop_front();
    }
  }

  // Waits for picture `k`'s deadline, `deadline`; whether the capture takes it (see picture_wanted).
  bool next_wanted(Clock::time_point deadline, std::int64_t k) {
    if (k >= end_pts_.load(std::memory_order_acquire)) return false;
    const bool stopped = !wait_until(deadline);
    return picture_wanted(k, end_pts_.load(std::memory_order_acquire), stopped, Clock::now() >= deadline);
  }

  bool stopping() {
    std::lock_guard lock(stop_mutex_);
    return stop_;
  }

  // Half the hand-over's room in use (the picture just taken counted): the slower encoder still has to
  // finish what it holds, meanwhile the queue keeps filling.
  bool falling_behind() const { return (queue_.size() + 1) * 2 >= queue_.capacity(); }

  // Mixes and writes the sound up to where the video is (or, at the end, exactly to the video's end).
  Result<void> pump_audio(bool final) {
    if (!mixer_) return {};
    std::vector<float> left, right;
    if (final) {
      const std::int64_t end = writer_->video_end_samples();
      const auto began = Clock::now();
      const auto give_up = began + mixer_->hold_back(began);
      while (mixer_->more_to_come(end, Clock::now(), give_up)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      mixer_->mix(end, left, right);
    } else {
      const std::int64_t video_pos = captured_end_pts_.load(std::memory_order_acquire) * kAudioRate / frame_rate_;
      const std::int64_t until = std::min(mixer_->mixable_until(Clock::now()), video_pos);
      if (until <= mixer_->mixed_until()) return {};
      mixer_->mix(until, left, right);
    }
    if (left.empty()) return {};
    return writer_->write_audio(left, right);
  }

  void encoder_loop(EventSender events) {
    set_thread_name("klv-encoder");
    std::optional<std::string> failure;
    // A resume's writer warms up here, while the capture queues its first pictures (done already for a
    // first segment, before its clock ran).
    if (auto warm = writer_->warm_up(); !warm) failure = warm.error();
    std::int64_t cut_off = 0;
    std::int64_t written = 0;
    std::int64_t written_at_step = 0;
    bool fastest = false;
    FramePtr last;
    while (!failure) {
      auto item = queue_.pop_until(Clock::now() + std::chrono::milliseconds(20));
      if (item && !fastest && written - written_at_step >= frame_rate_ && falling_behind()) {
        // The pictures come faster than they are encoded: before the queue fills and pictures are lost,
        // a faster setting (a second of pictures apart, so that each step gets its chance).
        auto step = writer_->speed_up();
        if (!step) {
          failure = step.error();
          break;
        }
        fastest = !step->has_value();
        written_at_step = written;
        log::info(kLog, fastest ? "encoder behind; no faster setting" : "encoder behind; faster setting",
                  {{"segment", number_},
                   {"preset", step->value_or("")},
                   {"queued", static_cast<std::uint64_t>(queue_.size() + 1)},
                   {"capacity", static_cast<std::uint64_t>(queue_.capacity())}});
      }
      if (item) {
        if ((*item)->pts >= end_pts_.load(std::memory_order_acquire)) {
          ++cut_off;  // due after the pause that ended the segment
        } else if (auto done = writer_->write_video(item->get()); !done) {
          failure = done.error();
        } else {
          ++written;
          last = std::move(*item);
        }
      } else if (queue_.drained()) {
        break;
      }
      if (!failure) {
        if (auto done = pump_audio(false); !done) failure = done.error();
      }
    }
    // The segment lasts until its end (the pause's key press), even when the capture, behind, had not
    // reached the last pictures due: the last picture stands for them, and they count as dropped. Those
    // the capture dropped or gave up itself are counted already; the last one due is written now.
    const std::int64_t end = end_pts_.load(std::memory_order_acquire);
    if (!failure && last && end != INT64_MAX && last->pts + 1 < end) {
      const std::int64_t counted_end =
          std::max(last->pts + 1, std::min(accounted_end_pts_.load(std::memory_order_acquire), end));
      dropped_ += (end - counted_end) - 1;
      last->pts = end - 1;
      if (auto done = writer_->write_video(last.get()); !done) failure = done.error();
      else ++written;
    }
    if (!failure) {
      if (auto done = pump_audio(true); !done) failure = done.error();
    }
    if (!failure) {
      if (auto done = writer_->finish(); !done) failure = done.error();
    }
    const AudioMixer::Stats audio = mixer_ ? mixer_->stats() : AudioMixer::Stats{};
    log::info(kLog, "segment written",
              {{"segment", number_},
               {"frames", written},
               {"cut_off", cut_off},
               {"dropped", dropped_.load()},
               {"late", late_.load()},
               {"picture_buffers", pool_.made()},
               {"bytes", writer_->bytes_written()},
               {"audio_stretched", audio.stretched_samples},
               {"audio_jumps", audio.jumps},
               {"audio_dropped", audio.dropped_samples}});
    if (failure) {
      log::warn(kLog, "segment writer failed", {{"error", *failure}, {"segment", number_}});
      request_stop();
      // The capture thread ends at its next deadline; what it still queues is dropped.
      while (!queue_.drained()) (void)queue_.pop_until(Clock::now() + std::chrono::milliseconds(50));
      events.send(recording::Failed{*failure});
      return;
    }
    events.send(recording::Finished{});
  }

  const std::filesystem::path path_;
  std::shared_ptr<CaptureSource> source_;
  GrabPlan grab_;
  std::unique_ptr<SegmentWriter> writer_;
  std::shared_ptr<AudioCapture> audio_;
  std::shared_ptr<AudioMixer> mixer_;
  const std::uint32_t width_;
  const std::uint32_t height_;
  const std::uint32_t frame_rate_;
  const std::uint32_t number_;
  PicturePool pool_;
  BoundedQueue<FramePtr> queue_;
  Clock::time_point t0_{};

  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  bool stop_ = false;
  std::atomic<std::int64_t> captured_{0};
  std::atomic<std::int64_t> dropped_{0};
  std::atomic<std::int64_t> late_{0};  // of those, the deadlines the capture itself missed (the grab too slow)
  std::atomic<std::int64_t> captured_end_pts_{0};
  // One past the last picture the capture has taken, dropped or given up (all before it are counted).
  std::atomic<std::int64_t> accounted_end_pts_{0};
  std::atomic<std::int64_t> end_pts_{INT64_MAX};

  std::mutex excluded_mutex_;
  std::vector<std::uint32_t> fresh_excluded_;
  std::atomic<bool> excluded_waiting_{false};

  std::thread capture_thread_;
  std::thread encoder_thread_;
  std::thread exclusion_thread_;
};

}  // namespace

std::vector<std::string> X11SegmentRecorder::microphone_ids() {
  std::vector<std::string> ids;
  for (const auto& device : media::audio_inputs()) ids.push_back(device.id);
  return ids;
}

X11SegmentRecorder::X11SegmentRecorder() = default;
X11SegmentRecorder::~X11SegmentRecorder() = default;

CaptureResult<std::unique_ptr<recording::LiveSegment>> X11SegmentRecorder::start(
    const recording::SegmentRequest& request, EventSender events) {
  // The screen connection and its grabber serve every segment of the recording: a resume starts grabbing
  // at once instead of connecting and setting up shared memory again.
  if (!source_) {
    auto conn = open_for_capture();
    if (!conn) return fail(conn.error());
    auto grabber = FrameGrabber::create(**conn);
    if (!grabber) return fail(grabber.error());
    // Grabbed frame after frame: the windows left out are followed, not asked for at every frame.
    (*grabber)->follow_windows();
    auto source = std::make_shared<CaptureSource>();
    source->conn = std::move(*conn);
    source->grabber = std::move(*grabber);
    source_ = std::move(source);
  }
  auto content = read_content(*source_->conn, Flavour::capture);
  if (!content) return fail(content.error());
  const RecordOptions& options = request.options;
  auto made = plan(*content, request.target, options.scale, options.exclude_bundle_ids, options.include_window_ids);
  if (!made) return fail(made.error());

  GrabPlan grab;
  grab.pointer = options.show_cursor ? PointerMode::shown : PointerMode::hidden;
  if (made->filter.kind == ContentFilter::Kind::window) {
    auto window = find_window(*content, made->filter.id);
    if (!window) return fail(window.error());
    grab.window_top_level = (*window)->top_level;
  } else {
    grab.area = GrabRequest{made->source_pixels, made->filter.excluded_top_levels, grab.pointer};
    grab.target = request.target;
    grab.scale = options.scale;
    grab.exclude_bundle_ids = options.exclude_bundle_ids;
    grab.include_window_ids = options.include_window_ids;
  }
  // An area larger than a 4K screen takes the X server long enough to write that the conversion of the
  // picture before is done meanwhile, at the cost of a second shared-memory picture. Up to 4K, a picture
  // is written and converted well within a frame once its memory is set up before the clock runs (see
  // FrameGrabber::prepare), and a second picture (33 MB at 3840 x 2160) would put the recording's memory
  // above what the grab and the encoder need.
  source_->grabber->set_pipelined(!grab.window_top_level &&
                                  std::size_t{grab.area.area.width} * grab.area.area.height > std::size_t{3840} * 2160);
  if (!source_->warm) {
    // The first grabs set up shared memory (both segments of a pipelined grabber, each written by the X
    // server and read by us once) and the pointer's image: done before the clock runs, so the first
    // pictures are taken on time.
    if (grab.window_top_level) {
      (void)source_->grabber->grab_window_view(*grab.window_top_level, grab.pointer);
    } else {
      source_->grabber->prepare(grab.area);
    }
    source_->warm = true;
  }

  // The sound sources stay open from segment to segment (a source that delivers in blocks or wakes up
  // slowly would otherwise lose the start of each segment); they are opened again only when the chosen
  // sources change.
  const bool audio = options.microphone || options.system_audio;
  std::vector<PulseInput::Source> sources;
  if (options.microphone) {
    sources.push_back(
        {PulseInput::Source::Kind::microphone, options.microphone_device_id, static_cast<int>(sources.size())});
  }
  if (options.system_audio) {
    sources.push_back({PulseInput::Source::Kind::system_audio, std::nullopt, static_cast<int>(sources.size())});
  }
  if (audio_ && !(audio_->sources == sources)) audio_.reset();
  if (audio && !audio_) {
    auto capture = std::make_shared<AudioCapture>();
    capture->sources = sources;
    auto opened = PulseInput::open(sources, capture->fanout, kAudioOpenTimeout);
    if (opened) {
      capture->input = std::move(*opened);
      audio_ = std::move(capture);
    } else {
      // The picture still records; the sound track stays, silent, so every segment has the same tracks.
      log::warn(kLog, "sound cannot be recorded", {{"error", opened.error()}, {"segment", request.number}});
    }
  }

  // A resume's segment starts capturing first, on its time 0 (the key press), and opens its writer while
  // pictures queue; the first segment opens its writer first, so that its time 0 is as close as can be to
  // the moment the start returns.
  WriterConfig config{request.path, made->width, made->height, request.frame_rate, options.codec, audio};
  Result<std::unique_ptr<SegmentWriter>> writer = fail(std::string("not opened"));
  if (!request.origin) {
    writer = SegmentWriter::open(config);
    if (!writer) return fail(CaptureError::recording(writer.error()));
    if (auto warm = (*writer)->warm_up(); !warm) return fail(CaptureError::recording(warm.error()));
  }
  // The first picture stands for the moment of the resume when it comes shortly after it; a start much later
  // than that (behind a slow finish) has its own time 0, which the session's clock then follows.
  const Clock::time_point now = Clock::now();
  const Clock::time_point t0 = request.origin && now - *request.origin < kLateStart ? *request.origin : now;
  auto segment = std::make_unique<X11LiveSegment>(source_, grab, made->width, made->height, request.frame_rate,
                                                  request.number, request.path);
  std::shared_ptr<AudioMixer> mixer;
  if (audio) {
    mixer = std::make_shared<AudioMixer>(audio_ ? static_cast<int>(sources.size()) : 0);
    mixer->set_origin(t0);
    if (audio_) audio_->fanout.attach(mixer);
  }
  segment->start_capture(t0, events);

  if (request.origin) {
    writer = SegmentWriter::open(config);
    if (!writer) {
      (void)segment->stop();
      if (audio_ && mixer) audio_->fanout.detach(mixer.get());
      return fail(CaptureError::recording(writer.error()));
    }
  }
  segment->start_writing(std::move(*writer), audio_, std::move(mixer), events);
  return std::unique_ptr<recording::LiveSegment>(std::move(segment));
}

}  // namespace klavora::capture::x11
