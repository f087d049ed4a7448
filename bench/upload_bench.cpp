// Upload throughput and memory of the service client against `curl -T`, both sending the same file to
// the same fake service over loopback.
//
//   upload_bench [--size-mb N] [--rounds R]    (defaults: 1024, a 1 GiB file; 3 rounds)
//
// The peers take turns, R rounds; each one's best round counts (the machine may be shared).
// Each peer runs as a child process so its peak memory is its own. The client is measured
// twice: with a one-byte file (the baseline of a process that has loaded everything) and with the big
// file; the difference is what the upload itself holds, to be compared with two part sizes.
// Goals: at least 0.8x curl's throughput; memory above the baseline within two part sizes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "klavora/testing/fake_service.h"
#include "klavora/testing/fake_uploads.h"
#include "klavora/testing/temp_dir.h"
#include "klavora/upload/client.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
  bool ok = false;
  double seconds = 0;
  long peak_rss_kib = 0;
};

long peak_rss_kib_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

Run spawn_and_wait(const std::vector<std::string>& args, bool quiet) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  auto start = Clock::now();
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Run run;
  if (rc != 0) {
    std::fprintf(stderr, "could not start %s: %s\n", argv[0], std::strerror(rc));
    return run;
  }
  // The peak is read from the child's own memory map (VmHWM) while it runs (the client child also
  // reports its exact peak itself): ru_maxrss of a spawned child counts the parent's memory too.
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    run.peak_rss_kib = std::max(run.peak_rss_kib, peak_rss_kib_of(pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

void write_file(const std::string& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string block(8 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::uint64_t left = size;
  while (left > 0) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

long own_peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// Child mode: one upload with the service client; its peak memory goes to `report`.
int run_client(const std::string& base_url, const std::string& file, const std::string& report) {
  auto client = klavora::upload::Client::create(base_url, klavora::upload::Auth::client_key("bench"));
  if (!client) {
    std::fprintf(stderr, "client: %s\n", client.error().text().c_str());
    return 1;
  }
  std::error_code ec;
  klavora::upload::UploadMeta meta;
  meta.kind = "video";
  meta.file_name = "bench.mp4";
  meta.content_type = "video/mp4";
  meta.bytes = std::filesystem::file_size(file, ec);
  auto uploaded = client->upload(file, meta, [](std::uint64_t, std::uint64_t) { return true; });
  if (!uploaded) {
    std::fprintf(stderr, "upload: %s\n", uploaded.error().text().c_str());
    return 1;
  }
  std::ofstream(report) << own_peak_rss_kib() << "\n";
  return 0;
}

Run client_run(const std::string& self, const std::string& base_url, const std::string& file,
               const std::string& report) {
  Run run = spawn_and_wait({self, "--client", base_url, file, report}, false);
  std::ifstream in(report);
  long kib = 0;
  if (in >> kib) run.peak_rss_kib = kib;
  return run;
}

double mib_per_s(std::uint64_t bytes, double seconds) { return seconds > 0 ? bytes / 1048576.0 / seconds : 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--client") return run_client(argv[2], argv[3], argv[4]);

  std::uint64_t size_mib = 1024;
  int rounds = 3;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--size-mb" && i + 1 < argc) {
      size_mib = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--size-mb N] [--rounds R]\n", argv[0]);
      return 2;
    }
  }
  const std::uint64_t size = size_mib * 1024 * 1024;

  klavora::testing::TempDir dir;
  const std::string big = (dir / "big.bin").string();
  const std::string tiny = (dir / "tiny.bin").string();
  std::printf("writing a %llu MiB file...\n", static_cast<unsigned long long>(size_mib));
  write_file(big, size);
  write_file(tiny, 1);

  klavora::testing::FakeService fake;
  fake.set_bodies(klavora::testing::Bodies::count_only);
  klavora::testing::script_upload_service(fake);
  fake.on("PUT", "/curl-sink", klavora::testing::Reply::json("{}"));

  const std::string self = "/proc/self/exe";
  // Warm the page cache so neither peer pays for the first read from disk.
  spawn_and_wait({"cat", big}, true);

  const std::string report = (dir / "peak").string();
  Run baseline = client_run(self, fake.base_url(), tiny, report);
  Run client, curl;
  for (int round = 1; round <= rounds; ++round) {
    Run c = client_run(self, fake.base_url(), big, report);
    Run k = spawn_and_wait({"curl", "-sS", "-o", "/dev/null", "-T", big, fake.base_url() + "/curl-sink"}, false);
    if (!baseline.ok || !c.ok || !k.ok) {
      std::fprintf(stderr, "a run failed (baseline %d, client %d, curl %d)\n", baseline.ok, c.ok, k.ok);
      return 1;
    }
    std::printf("round %d: klavora %.2f s, curl %.2f s\n", round, c.seconds, k.seconds);
    if (!client.ok || c.seconds < client.seconds) client = c;
    if (!curl.ok || k.seconds < curl.seconds) curl = k;
  }

  const double part_mib = klavora::upload::DEFAULT_PART_SIZE / 1048576.0;
  const double client_rate = mib_per_s(size, client.seconds);
  const double curl_rate = mib_per_s(size, curl.seconds);
  const double held_mib = (client.peak_rss_kib - baseline.peak_rss_kib) / 1024.0;
  std::printf("\n%-22s %10s %12s %14s\n", "peer", "seconds", "MiB/s", "peak RSS MiB");
  std::printf("%-22s %10.2f %12.1f %14.1f\n", "klavora upload", client.seconds, client_rate,
              client.peak_rss_kib / 1024.0);
  std::printf("%-22s %10.2f %12.1f %14.1f\n", "curl -T", curl.seconds, curl_rate, curl.peak_rss_kib / 1024.0);
  std::printf("%-22s %10s %12s %14.1f\n", "klavora, 1-byte file", "", "", baseline.peak_rss_kib / 1024.0);
  std::printf("\nthroughput: %.2fx curl (goal >= 0.80x): %s\n", curl_rate > 0 ? client_rate / curl_rate : 0.0,
              client_rate >= 0.8 * curl_rate ? "met" : "NOT met");
  std::printf("memory held by the upload: %.1f MiB (goal <= 2 x %.0f MiB part = %.0f MiB): %s\n", held_mib, part_mib,
              2 * part_mib, held_mib <= 2 * part_mib ? "met" : "NOT met");
  std::printf("parts received by the fake: %zu\n", fake.count("PUT", "/v1/uploads/[^/]+/parts/[0-9]+") / rounds);
  return 0;
}
