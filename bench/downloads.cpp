// Downloads of one random file from one local server: the download manager with its defaults, `curl -o` and
// `aria2c -x5 -s5 -k5M`, each into one temporary folder and checked by SHA-256. Prints MB/s and the peak RSS
// of each (every download runs in a child process of its own, so its RSS is its own) and the manager's ratios
// to aria2c and curl.
//
//   bench_downloads [--bytes=N] [benchmark flags]     N defaults to 1 GiB; the smoke pass of the test run
//                                                      (a --benchmark_min_time below 0.01) uses 4 MiB.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include <zorvcore/File.h>

#include "DownloadBenchSupport.h"
#include "LocalServer.h"
#include "zorvappsupport/http/HTTPDownloadManager.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::uint64_t gBytes = 1ull << 30;
std::string gSelf;

struct Outcome {
  double seconds = 0;
  long peakRssKiB = 0;
  bool intact = false;
};
std::map<std::string, Outcome> gOutcomes;

// The served file and the server, made once.
struct Source {
  Source() : folder(fs::temp_directory_path() / ("zorv-bench-downloads-" + std::to_string(::getpid()))) {
    fs::create_directories(folder);
    content = zorvbench::RandomContent(gBytes);
    digest = zorvbench::DigestOf(content);
    server.Script("GET", "/file", [this](const zorvtest::RecordedRequest& r) { return Serve(r); });
  }
  ~Source() { fs::remove_all(folder); }

  zorvtest::Answer Serve(const zorvtest::RecordedRequest& r) const { return zorvbench::ServeRanges(content, r); }

  fs::path folder;
  std::string content;
  std::string digest;
  zorvtest::LocalServer server{zorvtest::LocalServer::Options{.keepAlive = true}};
};

Source& TheSource() {
  static Source source;
  return source;
}

// Runs argv as a child; gives the wall time and the child's peak RSS, or nothing when it failed.
std::optional<Outcome> RunChild(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  // The child's own high-water mark (VmHWM, which exec starts afresh; ru_maxrss would also count the
  // parent's pages that the child had before its exec), read until it exits.
  int status = 0;
  Outcome outcome;
  const std::string statusFile = "/proc/" + std::to_string(pid) + "/status";
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return std::nullopt;
    std::ifstream in(statusFile);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("VmHWM:", 0) == 0) outcome.peakRssKiB = std::max(outcome.peakRssKiB, std::atol(line.c_str() + 6));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return outcome;
}

void Measure(benchmark::State& state, const std::string& name, const std::vector<std::string>& argv,
             const fs::path& output) {
  Source& source = TheSource();
  for (auto _ : state) {
    fs::remove(output);
    const auto outcome = RunChild(argv);
    if (!outcome) {
      state.SkipWithError((name + " failed").c_str());
      return;
    }
    state.SetIterationTime(outcome->seconds);
    Outcome kept = *outcome;
    kept.intact = zorvbench::DigestOfFile(output) == source.digest;
    if (!kept.intact) {
      state.SkipWithError((name + ": the output differs from the source").c_str());
      return;
    }
    gOutcomes[name] = kept;
    state.counters["MB/s"] = static_cast<double>(gBytes) / 1e6 / kept.seconds;
    state.counters["peak_RSS_MiB"] = static_cast<double>(kept.peakRssKiB) / 1024.0;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(gBytes) * state.iterations());
}

void BM_DownloadManager(benchmark::State& state) {
  Source& source = TheSource();
  const fs::path output = source.folder / "manager.bin";
  Measure(state, "manager", {gSelf, "--child-download=" + source.server.URL("/file"), "--child-output=" + output.string()},
          output);
}

void BM_Curl(benchmark::State& state) {
  const auto curl = zorvbench::FindProgram("curl");
  if (!curl) {
    state.SkipWithError("curl is not installed (scripts/install-deps adds it)");
    return;
  }
  Source& source = TheSource();
  const fs::path output = source.folder / "curl.bin";
  Measure(state, "curl", {*curl, "-s", "-f", "-o", output.string(), source.server.URL("/file")}, output);
}

void BM_Aria2c(benchmark::State& state) {
  const auto aria2c = zorvbench::FindProgram("aria2c");
  if (!aria2c) {
    std::fprintf(stderr, "aria2c is not installed (scripts/install-deps adds the aria2 package): skipped\n");
    state.SkipWithError("aria2c is not installed");
    return;
  }
  Source& source = TheSource();
  const fs::path output = source.folder / "aria2c.bin";
  Measure(state, "aria2c",
          {*aria2c, "-q", "-x5", "-s5", "-k5M", "--allow-overwrite=true", "--file-allocation=none", "-d",
           source.folder.string(), "-o", "aria2c.bin", source.server.URL("/file")},
          output);
}

BENCHMARK(BM_DownloadManager)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Curl)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Aria2c)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The child: one download with the manager's defaults, exit status 0 when it succeeded.
int ChildDownload(const std::string& url, const std::string& output) {
  auto manager = boost::make_shared<zorvappsupport::http::HTTPDownloadManager>();
  auto stream = manager->NewDownload(zorvcore::ImmutableString(url), zorvcore::filesupport::File(fs::path(output)), {},
                                     true, true);
  while (!stream->IsDone()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return stream->Succeeded() ? 0 : 1;
}

void PrintRatio(const char* peer) {
  const auto manager = gOutcomes.find("manager");
  const auto other = gOutcomes.find(peer);
  if (manager == gOutcomes.end() || other == gOutcomes.end()) {
    std::printf("manager / %s: not measured\n", peer);
    return;
  }
  std::printf("manager / %s: speed %.2f, peak RSS %.2f (manager %.1f MiB, %s %.1f MiB)\n", peer,
              other->second.seconds / manager->second.seconds,
              static_cast<double>(manager->second.peakRssKiB) / static_cast<double>(other->second.peakRssKiB),
              manager->second.peakRssKiB / 1024.0, peer, other->second.peakRssKiB / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  gSelf = fs::read_symlink("/proc/self/exe").string();
  std::string childURL, childOutput;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--child-download=", 0) == 0) {
      childURL = arg.substr(17);
    } else if (arg.rfind("--child-output=", 0) == 0) {
      childOutput = arg.substr(15);
    } else if (arg.rfind("--bytes=", 0) == 0) {
      gBytes = std::stoull(arg.substr(8));
    } else {
      if (arg.rfind("--benchmark_min_time=", 0) == 0 && std::atof(arg.c_str() + 21) < 0.01) gBytes = 4ull << 20;
      rest.push_back(argv[i]);
    }
  }
  if (!childURL.empty()) return ChildDownload(childURL, childOutput);
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  PrintRatio("aria2c");
  PrintRatio("curl");
  benchmark::Shutdown();
  return 0;
}
