// Benchmark: recording the screen with Klavora's recorder against
//   ffmpeg -f x11grab -framerate 30 -i $DISPLAY -c:v libx264 -preset veryfast -bf 0 -pix_fmt yuv420p
// on the same moving 1920x1080 picture, in one run, each pinned to the same two CPUs. Prints, for each,
// CPU seconds per recorded second, peak memory and the frames delivered, and the ratios (ours / ffmpeg).
//
//   recording_bench compare [--seconds N] [--cpus A,B]    on the X display named by DISPLAY
//   recording_bench paint                                 the moving picture, until killed
//   recording_bench record SECONDS OUTPUT                 one Klavora recording of the main display; its
//                                                         resident memory before the start and after the
//                                                         stop goes to OUTPUT.memory ("BEFORE_KB AFTER_KB")
//
// bench/recording_bench.sh starts a private 1920x1080 Xvfb and runs `compare` on it.
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "klavora/capture/backend.h"
#include "klavora/media/ffmpeg_log.h"
#include "klavora/testing/media_inspect.h"
#include "screen_pattern.h"

namespace fs = std::filesystem;

namespace {

long resident_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

int paint() {
  klavora::capture::test::ScreenPattern pattern;
  if (!pattern.ok()) return 1;
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

int record(double seconds, const fs::path& output) {
  using namespace klavora::capture;
  klavora::media::route_ffmpeg_log();  // no encoder chatter on stderr
  auto made = backend();
  if (!made) return 1;
  auto displays = (*made)->displays();
  if (!displays || displays->empty()) return 2;
  std::uint32_t id = displays->front().id;
  for (const auto& d : *displays)
    if (d.is_main) id = d.id;
  RecordOptions options;  // 30 fps, H.264, pointer shown, full resolution up to 1920
  const long before_kb = resident_kb();
  auto session = (*made)->start_recording(DisplayTarget{id}, options, output);
  if (!session) {
    std::fprintf(stderr, "start: %s\n", session.error().text().c_str());
    return 3;
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  auto result = (*session)->stop();
  if (!result) {
    std::fprintf(stderr, "stop: %s\n", result.error().text().c_str());
    return 4;
  }
  // The session object still exists: what its stop handed back is the memory kept after the stop.
  std::ofstream(output.string() + ".memory") << before_kb << " " << resident_kb() << "\n";
  return 0;
}

struct Run {
  double cpu_seconds = 0;
  long peak_kb = 0;
  int status = -1;
};

// Runs `argv` pinned to `cpus`, waits for it, and reads what it used.
Run run_pinned(const std::vector<std::string>& argv, const std::vector<int>& cpus) {
  Run out;
  pid_t pid = fork();
  if (pid == 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus) CPU_SET(c, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(126);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (pid < 0) return out;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  out.cpu_seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  out.peak_kb = usage.ru_maxrss;
  return out;
}

struct Measured {
  Run run;
  double recorded_s = 0;
  long frames = 0;
};

Measured measure(const std::vector<std::string>& argv, const std::vector<int>& cpus, const fs::path& output) {
  Measured m;
  m.run = run_pinned(argv, cpus);
  auto info = klavora::testing::inspect_media(output);
  if (info) {
    m.recorded_s = info->duration_s;
    if (const auto* v = info->first("video")) m.frames = v->packets;
  }
  return m;
}

std::vector<int> default_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  std::vector<int> out;
  for (int c = 0; c < CPU_SETSIZE && out.size() < 2; ++c)
    if (CPU_ISSET(c, &set)) out.push_back(c);
  return out;
}

int compare(double seconds, std::vector<int> cpus, const std::string& self) {
  const char* display = std::getenv("DISPLAY");
  if (!display) {
    std::fprintf(stderr, "DISPLAY is not set\n");
    return 2;
  }
  if (cpus.empty()) cpus = default_cpus();
  char tmpl[] = "/tmp/klavora-recording-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  const fs::path dir = tmpl;

  // The picture runs in a process of its own, not pinned and not measured.
  pid_t painter = fork();
  if (painter == 0) {
    execl(self.c_str(), self.c_str(), "paint", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));

  std::ostringstream secs;
  secs << seconds;
  const fs::path ours_out = dir / "klavora.mp4";
  const fs::path peer_out = dir / "ffmpeg.mp4";
  Measured ours = measure({self, "record", secs.str(), ours_out.string()}, cpus, ours_out);
  Measured peer = measure(
      {"ffmpeg", "-hide_banner", "-loglevel", "error",          "-y",   "-f",      "x11grab", "-framerate", "30",
       "-i",     display,        "-t",        secs.str(),       "-c:v", "libx264", "-preset", "veryfast",   "-bf",
       "0",      "-pix_fmt",     "yuv420p",   peer_out.string()},
      cpus, peer_out);

  long before_kb = 0, after_kb = 0;
  std::ifstream(ours_out.string() + ".memory") >> before_kb >> after_kb;

  kill(painter, SIGTERM);
  waitpid(painter, nullptr, 0);
  std::error_code ec;
  fs::remove_all(dir, ec);

  if (ours.run.status != 0 || peer.run.status != 0) {
    std::fprintf(stderr, "a recording failed (klavora %d, ffmpeg %d)\n", ours.run.status, peer.run.status);
    return 1;
  }
  auto per_second = [](const Measured& m) { return m.recorded_s > 0 ? m.run.cpu_seconds / m.recorded_s : 0.0; };
  std::printf("recording %.0f s of a moving 1920x1080 picture at 30 fps, pinned to CPUs", seconds);
  for (int c : cpus) std::printf(" %d", c);
  std::printf("\n");
  std::printf("%-10s %14s %12s %10s %12s\n", "", "cpu-s per s", "peak MiB", "frames", "recorded s");
  for (auto [name, m] : {std::pair<const char*, const Measured&>{"klavora", ours}, {"ffmpeg", peer}}) {
    std::printf("%-10s %14.3f %12.1f %10ld %12.2f\n", name, per_second(m), double(m.run.peak_kb) / 1024.0, m.frames,
                m.recorded_s);
  }
  std::printf("%-10s %14.2fx %11.2fx %9.2fx\n", "ratio", per_second(peer) > 0 ? per_second(ours) / per_second(peer) : 0,
              peer.run.peak_kb > 0 ? double(ours.run.peak_kb) / double(peer.run.peak_kb) : 0,
              peer.frames > 0 ? double(ours.frames) / double(peer.frames) : 0);
  // ffmpeg ends with its recording: its peak is the peer of what Klavora keeps once a recording stopped.
  std::printf("klavora resident before the recording %.1f MiB, after its stop %.1f MiB (kept %+.1f MiB); "
              "ffmpeg's peak %.1f MiB\n",
              double(before_kb) / 1024.0, double(after_kb) / 1024.0, double(after_kb - before_kb) / 1024.0,
              double(peer.run.peak_kb) / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = fs::canonical("/proc/self/exe").string();
  if (argc >= 2 && std::strcmp(argv[1], "paint") == 0) return paint();
  if (argc == 4 && std::strcmp(argv[1], "record") == 0) return record(std::atof(argv[2]), argv[3]);
  if (argc >= 2 && std::strcmp(argv[1], "compare") == 0) {
    double seconds = 10;
    std::vector<int> cpus;
    for (int i = 2; i + 1 < argc; i += 2) {
      if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
      else if (std::strcmp(argv[i], "--cpus") == 0) {
        std::stringstream list(argv[i + 1]);
        for (std::string c; std::getline(list, c, ',');) cpus.push_back(std::atoi(c.c_str()));
      }
    }
    return compare(seconds, cpus, self);
  }
  std::fprintf(stderr, "usage: recording_bench compare [--seconds N] [--cpus A,B] | paint | record SECONDS OUTPUT\n");
  return 2;
}
