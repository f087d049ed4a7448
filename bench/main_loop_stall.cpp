// Benchmark: how long the GTK main loop of the real program stalls while a recording starts,
// pauses, resumes, stops and joins, and its upload runs against a fake sharing service.
//
// The program starts through its own start-up (wiring/run.cpp: the real GTK shell, setup, capture
// backend, upload worker, PulseAudio; its self-update off), in a private HOME whose library holds 50 captures. A GLib
// timer ticks every 2 ms on the main loop; a tick that comes late by more than the period is a stall of that length. A
// driver thread posts the user's commands to the main loop as the pages do, another asks for the state every 100 ms all
// along (an open popover), and each stall is counted in the phase it falls into. Beside the stalls it reports the
// longest get_state on the main loop, the longest round of the device and disk reads a snapshot made before it read
// memory only (timed off the loop), and, as the peer of the run, the worst stall of an empty loop with the same timer
// on a thread of its own (the machine's load alone).
//
//   main_loop_stall_bench            on the X display named by DISPLAY, in a session bus
//
// bench/main_loop_stall.sh starts a private Xvfb and a session bus and runs it. Prints, per phase, the
// worst stall and the number of stalls over 20 ms, then the worst overall.
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/app.h"
#include "wiring/dispatch.h"
#include "core/places.h"
#include "wiring/run.h"
#include "core/state.h"
#include "klavora/config/app_context.h"
#include "klavora/testing/fake_service.h"
#include "klavora/testing/fake_uploads.h"
#include "klavora/testing/pulse_server.h"
#include "klavora/base/files.h"
#include "library/capture_index.h"
#include "core/permissions.h"
#include "core/state/capture_library.h"
#include "library/library_ops.h"

namespace {

using namespace klavora;
using namespace std::chrono_literals;

constexpr gint64 kTickUs = 2000;
constexpr gint64 kLimitUs = 20000;

struct PhaseStats {
  gint64 worst_us = 0;
  int over_limit = 0;
  int order = 0;
  gint64 worst_get_state_us = 0;  // one get_state on the main loop
  gint64 worst_reads_us = 0;      // the device and disk reads a snapshot used to make, off the loop
  gint64 peer_worst_us = 0;       // the same timer on an empty loop of its own thread: the machine's noise
};

struct Probe {
  std::mutex mutex;
  std::string phase = "idle";
  std::map<std::string, PhaseStats> phases;
  int next_order = 0;
  gint64 last_us = 0;
  gint64 peer_last_us = 0;

  void enter(const std::string& name) {
    std::lock_guard lock(mutex);
    phase = name;
    if (!phases.count(name)) phases[name].order = next_order++;
  }
  void note(gint64 PhaseStats::*field, gint64 us) {
    std::lock_guard lock(mutex);
    if (!phases.count(phase)) phases[phase].order = next_order++;
    auto& p = phases[phase];
    if (us > p.*field) p.*field = us;
  }
  void tick() {
    gint64 now = g_get_monotonic_time();
    std::lock_guard lock(mutex);
    if (!phases.count(phase)) phases[phase].order = next_order++;
    if (last_us != 0) {
      gint64 stall = now - last_us - kTickUs;
      auto& p = phases[phase];
      if (stall > p.worst_us) p.worst_us = stall;
      if (stall > kLimitUs) ++p.over_limit;
    }
    last_us = now;
  }
  void peer_tick() {
    gint64 now = g_get_monotonic_time();
    std::lock_guard lock(mutex);
    if (!phases.count(phase)) phases[phase].order = next_order++;
    if (peer_last_us != 0) {
      gint64 stall = now - peer_last_us - kTickUs;
      auto& p = phases[phase];
      if (stall > p.peer_worst_us) p.peer_worst_us = stall;
    }
    peer_last_us = now;
  }
};

Probe probe;

gboolean on_tick(gpointer) {
  probe.tick();
  return G_SOURCE_CONTINUE;
}

gboolean on_peer_tick(gpointer) {
  probe.peer_tick();
  return G_SOURCE_CONTINUE;
}

// The peer of the main loop: a loop that does nothing but the same 2 ms timer, on a thread of its own
// in the same process. Its stalls are what the machine's load alone costs a loop.
class PeerLoop {
 public:
  PeerLoop() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    GSource* timer = g_timeout_source_new(kTickUs / 1000);
    g_source_set_callback(timer, on_peer_tick, nullptr, nullptr);
    g_source_attach(timer, context_);
    g_source_unref(timer);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }
  ~PeerLoop() {
    g_main_loop_quit(loop_);
    g_main_context_wakeup(context_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

// Runs a command from the main loop, as a page does, and waits for its answer on this thread.
Result<json::Json> call(app::App& app, const std::string& name, json::Json args = json::Json::object()) {
  auto answer = std::make_shared<std::promise<Result<json::Json>>>();
  auto fut = answer->get_future();
  app.shell().post([&app, name, args, answer] {
    shell::CommandCall c{"popover", "app://localhost", name, args};
    app::dispatch_command(app, std::move(c), [answer](Result<json::Json> r) { answer->set_value(std::move(r)); });
  });
  return fut.get();
}

// An open popover: asks for the state from the main loop every 100 ms until told to stop.
std::atomic<bool> polling{true};

void poll_state(app::App& app) {
  while (polling.load()) {
    app.shell().post([&app] {
      shell::CommandCall c{"popover", "app://localhost", "get_state", json::Json::object()};
      const gint64 began = g_get_monotonic_time();
      app::dispatch_command(app, std::move(c), [](Result<json::Json>) {});
      probe.note(&PhaseStats::worst_get_state_us, g_get_monotonic_time() - began);
    });
    // The reads a snapshot made before it read memory only (the permissions through the X server and
    // PulseAudio, one stat per capture), timed here on this thread beside the loop.
    const gint64 began = g_get_monotonic_time();
    (void)app::read_permissions(app.state());
    (void)app::library::read_disk_marks(app.state().items.get());
    probe.note(&PhaseStats::worst_reads_us, g_get_monotonic_time() - began);
    std::this_thread::sleep_for(100ms);
  }
}

void watch(app::App&, std::chrono::milliseconds span) { std::this_thread::sleep_for(span); }

bool step(app::App& app, const std::string& phase, const std::string& command) {
  probe.enter(phase);
  auto r = call(app, command);
  if (!r) std::fprintf(stderr, "%s: %s\n", command.c_str(), r.error().c_str());
  return static_cast<bool>(r);
}

int drive(app::App& app, testing::FakeService& fake) {
  std::this_thread::sleep_for(1s);  // let start-up work settle
  std::thread popover(poll_state, std::ref(app));
  struct StopPolling {
    std::thread& t;
    ~StopPolling() {
      polling = false;
      t.join();
    }
  } stop_polling{popover};
  app.state().settings.with([&](app::Settings& s) {
    s.service_url = fake.base_url();
    s.client_token = "ck-bench";
    s.auto_upload = true;
    s.sounds = false;
  });

  probe.enter("idle");
  watch(app, 1s);
  if (!step(app, "start", "record_now")) return 1;
  probe.enter("recording");
  watch(app, 2s);
  if (!step(app, "pause", "pause_recording")) return 1;
  probe.enter("paused");
  watch(app, 1s);
  if (!step(app, "resume", "resume_recording")) return 1;
  probe.enter("recording");
  watch(app, 2s);
  std::string id;
  {
    probe.enter("stop+join");
    auto stopped = call(app, "stop_recording");
    if (!stopped) {
      std::fprintf(stderr, "stop_recording: %s\n", stopped.error().c_str());
      return 1;
    }
    id = (*stopped)["id"].get<std::string>();
  }
  probe.enter("upload");
  auto until = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    auto item = app::library::find_item(app, id);
    if (item && item->share_url) break;
    if (std::chrono::steady_clock::now() > until) {
      std::fprintf(stderr, "the upload did not finish\n");
      return 1;
    }
    watch(app, 200ms);
  }
  probe.enter("after");
  watch(app, 500ms);
  return 0;
}

void report() {
  std::lock_guard lock(probe.mutex);
  std::map<int, std::string> ordered;
  for (const auto& [name, p] : probe.phases) ordered[p.order] = name;
  gint64 worst = 0;
  gint64 worst_get_state = 0;
  gint64 worst_reads = 0;
  gint64 worst_peer = 0;
  std::printf("%-12s %14s %12s %16s %22s %16s\n", "phase", "worst stall", "over 20 ms", "worst get_state",
              "old snapshot reads", "empty-loop peer");
  for (const auto& [order, name] : ordered) {
    const auto& p = probe.phases[name];
    std::printf("%-12s %11.1f ms %12d %13.1f ms %19.1f ms %13.1f ms\n", name.c_str(), p.worst_us / 1000.0, p.over_limit,
                p.worst_get_state_us / 1000.0, p.worst_reads_us / 1000.0, p.peer_worst_us / 1000.0);
    worst = std::max(worst, p.worst_us);
    worst_get_state = std::max(worst_get_state, p.worst_get_state_us);
    worst_reads = std::max(worst_reads, p.worst_reads_us);
    worst_peer = std::max(worst_peer, p.peer_worst_us);
  }
  std::printf("worst main-loop stall: %.1f ms\n", worst / 1000.0);
  std::printf("worst get_state on the main loop: %.1f ms\n", worst_get_state / 1000.0);
  std::printf("worst of the device and disk reads the snapshot no longer makes: %.1f ms\n", worst_reads / 1000.0);
  std::printf("worst stall of the empty peer loop (the machine's load alone): %.1f ms\n", worst_peer / 1000.0);
}

}  // namespace

// A library of 50 captures (their files exist) in the data folder, as a user who has been at it a while.
bool seed_library() {
  auto data = app::places::data_dir();
  if (!data) return false;
  std::filesystem::create_directories(*data);
  const auto folder = *data / "bench-captures";
  std::filesystem::create_directories(folder);
  std::vector<app::CaptureItem> items;
  for (int i = 0; i < 50; ++i) {
    app::CaptureItem item;
    item.id = "i" + std::to_string(1000 + i);
    item.kind = app::CaptureKind::image;
    item.path = folder / ("shot " + std::to_string(i) + ".png");
    item.file_name = item.path.filename().string();
    item.created_at_ms = 1000 + i;
    item.bytes = 3;
    item.width = 1;
    item.height = 1;
    if (!files::write_atomic(item.path, "png")) return false;
    items.push_back(std::move(item));
  }
  return static_cast<bool>(app::library::write_index(*data / "captures.json", items));
}

int main() {
  if (!seed_library()) {
    std::fprintf(stderr, "could not seed the library\n");
    return 2;
  }
  testing::PulseServer pulse;
  if (!pulse.ok()) {
    std::fprintf(stderr, "PulseAudio did not start\n");
    return 2;
  }
  pulse.export_env();
  testing::FakeService fake;
  testing::UploadScript script;
  script.id = "gbench";
  script.share_url = "https://share.example/b/gbench";
  testing::script_upload_service(fake, script);

  // Started from the program's own set-up on the main loop, the driver ends the loop with its status;
  // the program leaves with it, once the report is out and the sound server stopped (leaving skips
  // every destructor, as detached threads of the program may still run).
  std::thread driver;
  PeerLoop peer;
  app::RunOptions options;
  options.adjust_context = [](config::AppContext& context) {
    context.updater.endpoints.clear();
    context.updater.public_key.clear();
  };
  options.started = [&](app::App& app) {
    g_timeout_add_full(G_PRIORITY_DEFAULT, kTickUs / 1000, on_tick, nullptr, nullptr);
    driver = std::thread([&app, &fake] {
      const int status = drive(app, fake);
      app.shell().post([&app, status] { app.shell().exit(status); });
    });
  };
  options.ended = [&] {
    if (driver.joinable()) driver.join();
    report();
    std::fflush(stdout);
    pulse.stop();
  };
  app::run(options);
}
