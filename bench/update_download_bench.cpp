// The rule download's client against curl fetching the same archive from the same server:
//
// - post_to_file_64mb, post_to_file_512mb: CPU time (user and system) of PostToFile in this
//   process against that of "curl -sS -X POST --data '' -u u:p -o FILE" of the same address, each
//   writing the body to a fresh file on disk; interleaved and repeated.
// - post_to_file_rss_512mb_vs_64mb_plus_4mib: the peak resident size of a process that fetches the
//   512 MB archive against that of one fetching the 64 MB archive plus 4 MiB: the body streams
//   through a fixed buffer, so the size of the archive must not show.
//
// The server is the update-server stand-in of the tests, over HTTPS with verification on, so this
// program enters the test sandbox itself, as a test binary does (also when run by bench/run). The
// archives and downloads lie in the build directory, on disk rather than in the sandbox's memory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "core/wu_http.h"
#include "ratio.h"
#include "support/sandbox.h"
#include "support/update_server.h"

extern char** environ;

namespace {

// Before anything else runs: the server needs the sandbox's loopback and trust store.
const bool kInSandbox = (sandbox::Enter(), true);

const bool kGoals = (bench::Goal("post_to_file_64mb", 1.2), bench::Goal("post_to_file_512mb", 1.2),
                     bench::Goal("post_to_file_rss_512mb_vs_64mb_plus_4mib", 1.0), true);

constexpr std::int64_t kMiB = 1 << 20;

struct Served {
  std::string error;
  std::string dir;  // served tree and downloads
  std::string out;  // the download's file
  sandbox::UpdateServer server;

  ~Served() {
    server.Stop();
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

// Bytes that no transfer layer could shorten.
std::string WriteArchive(const std::string& path, std::int64_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return "cannot create " + path;
  std::vector<std::uint64_t> block(kMiB / 8);
  std::uint64_t x = 0x9e3779b97f4a7c15u;
  for (std::int64_t done = 0; done < size; done += kMiB) {
    for (auto& w : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    if (::write(fd, block.data(), kMiB) != kMiB) {
      ::close(fd);
      return "cannot write " + path;
    }
  }
  ::close(fd);
  return "";
}

Served& Serve() {
  static Served s;
  static bool laid = [] {
    s.dir = sandbox::BuildDir() + "/update-download-bench";
    std::filesystem::remove_all(s.dir);
    std::filesystem::create_directories(s.dir + "/served/channels/rules/hids");
    s.out = s.dir + "/download.tar.bz2";
    for (int mb : {64, 512}) {
      auto path = fmt::format("{}/served/channels/rules/hids/ossec-{}.tar.bz2", s.dir, mb);
      if (s.error = WriteArchive(path, mb * kMiB); !s.error.empty()) return true;
    }
    s.error = s.server.Start(s.dir + "/served");
    return true;
  }();
  (void)laid;
  return s;
}

std::string Url(int mb) {
  return sandbox::UpdateServer::Url(fmt::format("/channels/rules/hids/ossec-{}.tar.bz2", mb));
}

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }
double Cpu(const rusage& u) { return Seconds(u.ru_utime) + Seconds(u.ru_stime); }

// One download through our client into a fresh file; its CPU time, or -1.
double Ours(int mb, std::string& error) {
  auto& s = Serve();
  std::filesystem::remove(s.out);
  auto client = wu_http::New(10, 0);
  client.UserAgentSet("Morvane Updater Modified (6.0)");
  client.UseAuth = true;
  client.AuthUser = "u";
  client.AuthPass = "p";
  rusage before {}, after {};
  ::getrusage(RUSAGE_SELF, &before);
  int fd = ::open(s.out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  auto got = client.PostToFile(Url(mb), {}, fd);
  ::close(fd);
  ::getrusage(RUSAGE_SELF, &after);
  if (got.Err || got.WriteErr || got.Status != 200 || got.Bytes != mb * kMiB) {
    error = fmt::format("PostToFile: status {} bytes {} {}", got.Status, got.Bytes,
                        got.Err ? got.Err->text() : got.WriteErr ? got.WriteErr->text() : "");
    return -1;
  }
  return Cpu(after) - Cpu(before);
}

// The same download by curl; the CPU time of its process, or -1.
double Curl(int mb, std::string& error) {
  auto& s = Serve();
  std::filesystem::remove(s.out);
  std::string url = Url(mb);
  std::vector<std::string> words = {"curl", "-sS", "-X", "POST", "--data", "", "-u", "u:p", "-o", s.out, url};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
    error = "cannot start curl";
    return -1;
  }
  int status = 0;
  rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::filesystem::file_size(s.out) != static_cast<std::uintmax_t>(mb * kMiB)) {
    error = "curl failed";
    return -1;
  }
  return Cpu(usage);
}

void Download(benchmark::State& state, int mb) {
  if (auto& s = Serve(); !s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  double curl_s = 0, ours_s = 0;
  bool curl_first = true;
  for (auto _ : state) {
    std::string error;
    auto start = std::chrono::steady_clock::now();
    double a = curl_first ? Curl(mb, error) : Ours(mb, error);
    double b = error.empty() ? (curl_first ? Ours(mb, error) : Curl(mb, error)) : 0;
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    curl_s += curl_first ? a : b;
    ours_s += curl_first ? b : a;
    curl_first = !curl_first;
  }
  state.counters["baseline_s"] = benchmark::Counter(curl_s, benchmark::Counter::kAvgIterations);
  state.counters["ours_s"] = benchmark::Counter(ours_s, benchmark::Counter::kAvgIterations);
}

// The peak resident size (KiB) of a child process that makes one download; -1 on failure.
long PeakOfDownload(int mb) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::string error;
    ::_exit(Ours(mb, error) < 0 ? 1 : 0);
  }
  int status = 0;
  rusage usage {};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  return usage.ru_maxrss;
}

void PeakResident(benchmark::State& state) {
  if (auto& s = Serve(); !s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  long small = 0, large = 0;
  bool small_first = true;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    long a = PeakOfDownload(small_first ? 64 : 512);
    long b = PeakOfDownload(small_first ? 512 : 64);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (a < 0 || b < 0) {
      state.SkipWithError("a download failed");
      return;
    }
    small = std::max(small, small_first ? a : b);
    large = std::max(large, small_first ? b : a);
    small_first = !small_first;
  }
  state.counters["rss_64mb_kib"] = static_cast<double>(small);
  state.counters["rss_512mb_kib"] = static_cast<double>(large);
  // The figure is ours over baseline: the 512 MB peak over the 64 MB peak plus 4 MiB.
  state.counters["baseline_s"] = static_cast<double>(small + 4096);
  state.counters["ours_s"] = static_cast<double>(large);
}

}  // namespace

BENCHMARK_CAPTURE(Download, 64, 64)
    ->Name("post_to_file_64mb/interleaved")
    ->UseManualTime()
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Download, 512, 512)
    ->Name("post_to_file_512mb/interleaved")
    ->UseManualTime()
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(PeakResident)
    ->Name("post_to_file_rss_512mb_vs_64mb_plus_4mib/interleaved")
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
