// Benchmark: joining three recording segments with klavora_media_join against
//   ffmpeg -f concat -safe 0 -i list -c copy -movflags +faststart out.mp4
// on the same files, in one run. Both run as whole processes (ours is this program started again with
// `join`), each followed by the same fsync of its output (our join syncs its file itself; ffmpeg's output
// is synced after it exits, inside its timing), in alternating order (ours first in even rounds, ffmpeg
// first in odd ones). Prints the median time of each, the median of the ratios of the rounds' pairs
// (goal: ours at most 1.2x ffmpeg's) and, at each joint, the gap in the video and the offset of the
// audio from where it lies in its own segment (goal: none for ours).
//
//   media_join_bench [--size-mb N] [--rounds N] [--dir FOLDER] [--keep]
//   media_join_bench join OUTPUT SEGMENT...      (one join, as the timed process)
//
// --size-mb: size of each segment (default 1024). Segments are 1080p H.264 with AAC, written as the
// recorder writes them (fragmented MP4), made of a noisy 1-second clip repeated to the size.
// --dir: where to put the files (default: a new folder under /tmp, removed at the end unless --keep).
// Needs about 5x the segment size of free disk, and the `ffmpeg` program on PATH.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "klavora/media/c_api.h"
#include "klavora/testing/media_fixtures.h"
#include "klavora/testing/media_inspect.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kTones[] = {440.0, 880.0, 1320.0};
constexpr int kLumas[] = {60, 130, 200};
constexpr int kFps = 30;

struct Options {
  std::uint64_t size_mb = 1024;
  int rounds = 5;
  fs::path dir;
  bool keep = false;
};

[[noreturn]] void usage() {
  std::fprintf(stderr, "usage: media_join_bench [--size-mb N] [--rounds N] [--dir FOLDER] [--keep]\n");
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    if (a == "--size-mb") o.size_mb = std::stoull(value());
    else if (a == "--rounds") o.rounds = std::max(1, std::stoi(value()));
    else if (a == "--dir") o.dir = value();
    else if (a == "--keep") o.keep = true;
    else usage();
  }
  if (o.size_mb == 0) usage();
  return o;
}

// Runs a program without a shell; returns its exit status.
int run(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads a file once so both joiners start with it in the page cache.
void warm(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<char> buf(1 << 20);
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
  }
}

// Video presentation times of a file, in display order, read from its packets (no decoding).
std::vector<double> video_times(const fs::path& p) {
  std::vector<double> out;
  AVFormatContext* f = nullptr;
  if (avformat_open_input(&f, p.c_str(), nullptr, nullptr) < 0) return out;
  if (avformat_find_stream_info(f, nullptr) >= 0) {
    int v = av_find_best_stream(f, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    for (unsigned i = 0; i < f->nb_streams; ++i)
      if (static_cast<int>(i) != v) f->streams[i]->discard = AVDISCARD_ALL;
    AVPacket* pkt = av_packet_alloc();
    while (v >= 0 && av_read_frame(f, pkt) >= 0) {
      if (pkt->stream_index == v && pkt->pts != AV_NOPTS_VALUE)
        out.push_back(pkt->pts * av_q2d(f->streams[v]->time_base));
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
  }
  avformat_close_input(&f);
  std::sort(out.begin(), out.end());
  return out;
}

struct Segment {
  fs::path path;
  std::vector<double> frames;  // video times
  double tone_offset = 0;      // where its tone starts, from its first frame
};

struct Joints {
  std::vector<double> video_gap_ms;    // hole (+) or overlap (-) between the two frames that meet
  std::vector<double> audio_shift_ms;  // tone start after the joint minus where it starts in its segment
};

Joints measure(const fs::path& out, const std::vector<Segment>& segs) {
  Joints j;
  auto frames = video_times(out);
  auto audio = klavora::testing::decode_audio(out);
  size_t index = 0;
  for (size_t k = 0; k + 1 < segs.size(); ++k) {
    index += segs[k].frames.size();
    if (index >= frames.size() || index == 0) {
      j.video_gap_ms.push_back(NAN);
      j.audio_shift_ms.push_back(NAN);
      continue;
    }
    const double joint = frames[index];
    j.video_gap_ms.push_back((joint - frames[index - 1] - 1.0 / kFps) * 1000);
    std::optional<double> start;
    if (audio) start = klavora::testing::tone_start(*audio, kTones[k + 1], joint - 0.3, joint + 0.5);
    j.audio_shift_ms.push_back(start ? (*start - joint - segs[k + 1].tone_offset) * 1000 : NAN);
  }
  return j;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Flushes a finished output to disk, as the recorder's own join does before it reports.
void sync_output(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return NAN;
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int join_main(int argc, char** argv) {
  std::vector<const char*> inputs(argv + 3, argv + argc);
  char* error = nullptr;
  if (klavora_media_join(inputs.data(), static_cast<int32_t>(inputs.size()), argv[2], &error) != 0) {
    std::fprintf(stderr, "klavora join failed: %s\n", error ? error : "?");
    klavora_media_string_free(error);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "join") return join_main(argc, argv);
  Options opt = parse(argc, argv);
  const std::string self = fs::canonical("/proc/self/exe").string();
  av_log_set_level(AV_LOG_ERROR);
  const bool own_dir = opt.dir.empty();
  if (own_dir) {
    std::string tmpl = (fs::temp_directory_path() / "klavora-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
      std::perror("mkdtemp");
      return 1;
    }
    opt.dir = tmpl;
  }
  fs::create_directories(opt.dir);

  std::vector<Segment> segs;
  std::printf("making 3 segments of %llu MB in %s ...\n", static_cast<unsigned long long>(opt.size_mb),
              opt.dir.c_str());
  for (int k = 0; k < 3; ++k) {
    klavora::testing::VideoFixture f;
    f.width = 1920;
    f.height = 1080;
    f.fps = kFps;
    f.frames = kFps;
    f.luma = kLumas[k];
    f.noise = 40;
    f.tone_hz = kTones[k];
    f.repeat_to_bytes = opt.size_mb << 20;
    Segment s;
    s.path = opt.dir / (".bench.part" + std::to_string(k + 1) + ".mp4");
    auto r = klavora::testing::write_video_fixture(s.path, f);
    if (!r) {
      std::fprintf(stderr, "cannot make %s: %s\n", s.path.c_str(), r.error().c_str());
      return 1;
    }
    s.frames = video_times(s.path);
    if (auto a = klavora::testing::decode_audio(s.path); a && !s.frames.empty())
      if (auto t = klavora::testing::tone_start(*a, kTones[k], 0, 0.5)) s.tone_offset = *t - s.frames.front();
    segs.push_back(std::move(s));
  }

  const fs::path list = opt.dir / "list.txt";
  {
    std::ofstream l(list);
    for (const auto& s : segs) l << "file '" << s.path.string() << "'\n";
  }
  std::vector<std::string> paths;
  for (const auto& s : segs) paths.push_back(s.path.string());
  for (const auto& s : segs) warm(s.path);

  const fs::path ours_out = opt.dir / "ours.mp4";
  const fs::path peer_out = opt.dir / "ffmpeg.mp4";
  std::vector<double> ours_times, peer_times, ratios;
  Joints ours_joints, peer_joints;
  std::vector<std::string> ours_argv = {self, "join", ours_out.string()};
  ours_argv.insert(ours_argv.end(), paths.begin(), paths.end());
  const std::vector<std::string> peer_argv = {
      "ffmpeg", "-nostdin", "-v",          "error", "-y",   "-f",        "concat",     "-safe",
      "0",      "-i",       list.string(), "-c",    "copy", "-movflags", "+faststart", peer_out.string()};
  auto time_one = [&](const std::vector<std::string>& argv, const fs::path& out) -> double {
    const auto t0 = Clock::now();
    int rc = run(argv);
    if (rc != 0) {
      std::fprintf(stderr, "%s failed with status %d\n", argv[0].c_str(), rc);
      std::exit(1);
    }
    sync_output(out);
    return seconds_since(t0);
  };
  for (int round = 0; round < opt.rounds; ++round) {
    double ours = 0, peer = 0;
    if (round % 2 == 0) {
      ours = time_one(ours_argv, ours_out);
      peer = time_one(peer_argv, peer_out);
    } else {
      peer = time_one(peer_argv, peer_out);
      ours = time_one(ours_argv, ours_out);
    }
    if (round == 0) {
      ours_joints = measure(ours_out, segs);
      peer_joints = measure(peer_out, segs);
    }
    fs::remove(ours_out);
    fs::remove(peer_out);
    std::printf("round %d (%s first): klavora %.2f s, ffmpeg %.2f s\n", round + 1,
                round % 2 == 0 ? "klavora" : "ffmpeg", ours, peer);
    ours_times.push_back(ours);
    peer_times.push_back(peer);
    ratios.push_back(ours / peer);
  }

  std::printf("\nsegments: 3 x %llu MB, 1920x1080 H.264 + AAC, fragmented MP4; whole processes, outputs synced\n",
              static_cast<unsigned long long>(opt.size_mb));
  std::printf("klavora join : %8.2f s (median of %d)\n", median(ours_times), opt.rounds);
  std::printf("ffmpeg concat: %8.2f s (median of %d)\n", median(peer_times), opt.rounds);
  std::printf("time ratio   : %8.2f (median of the pairs; goal: at most 1.20)\n\n", median(ratios));
  std::printf("joint   video gap (ms)        audio shift (ms)\n");
  std::printf("        klavora    ffmpeg     klavora    ffmpeg\n");
  for (size_t k = 0; k < ours_joints.video_gap_ms.size(); ++k)
    std::printf("%-7zu %+8.1f  %+8.1f    %+8.1f  %+8.1f\n", k + 1, ours_joints.video_gap_ms[k],
                peer_joints.video_gap_ms[k], ours_joints.audio_shift_ms[k], peer_joints.audio_shift_ms[k]);
  std::printf("(goal: no video gap for klavora; audio within half an AAC frame, 10.7 ms)\n");

  if (!opt.keep) {
    std::error_code ec;
    for (const auto& s : segs) fs::remove(s.path, ec);
    fs::remove(list, ec);
    if (own_dir) fs::remove(opt.dir, ec);
  }
  return 0;
}
