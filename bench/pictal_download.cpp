// A Pictal asset download end to end beside `curl -L`: DownloadPictalAsset of an asset already licensed (the
// asset request, its redirection, then the shared manager's ranged chunks with its defaults) and curl following
// the same asset URL with the same headers, both from one local TLS server into one folder, each checked by
// SHA-256. Prints MB/s of each and the ratio (curl's time over ours, so above 1.0 we are faster).
//
//   bench_pictal_download [--bytes=N] [benchmark flags]   N defaults to 256 MiB; the smoke pass of the test
//                                                          run (a --benchmark_min_time below 0.01) uses 4 MiB.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <zorvcore/DebugDatabase.h>

#include "DownloadBenchSupport.h"
#include "LocalServer.h"
#include "TestEnvironment.h"
#include "TokenHost.h"
#include "zorvappsupport/pictal/Download.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace pictal = zorvappsupport::pictal;
using Clock = std::chrono::steady_clock;

std::uint64_t gBytes = 256ull << 20;
std::map<std::string, double> gSeconds;

constexpr const char* kAssetPath = "/Rest/Libraries/Download/77/1";
constexpr const char* kMediaPath = "/media/asset.mp4";

// The environment, server, token host, settings and served asset, made once and left to the process's end.
struct Setup {
  zorvtest::TestEnvironment environment;
  zorvtest::LocalServer server{{.tls = true, .keepAlive = true}};
  zorvtest::ScTrustLocalCertificate trust;
  zorvtest::TokenHost tokens;
  std::string host = server.URL().substr(std::string("https://").size());
  zorvcore::debug::ScDebugEntry web{"pictal.web.host.production", host};
  std::shared_ptr<pictal::ClientPictalConnection> connection = std::make_shared<pictal::ClientPictalConnection>();
  fs::path folder = zorvtest::TestEnvironment::Root() / "pictal-bench";
  std::string content;
  std::string digest;

  Setup() {
    fs::create_directories(folder);
    connection->mProduct = zorvcore::ImmutableString("bench-product");
    connection->mClientIDProduction = zorvcore::ImmutableString("bench-client");
    connection->mClientSecretProduction = zorvcore::ImmutableString("bench-secret");
    connection->mAPIKeyProduction = zorvcore::ImmutableString("bench-key");
    content = zorvbench::RandomContent(gBytes);
    digest = zorvbench::DigestOf(content);
    zorvtest::Answer redirect{302, "", "text/plain"};
    redirect.headers.push_back({"Location", kMediaPath});
    server.Script("GET", kAssetPath, redirect);
    server.Script("GET", kMediaPath, [this](const zorvtest::RecordedRequest& r) { return Serve(r); });
  }

  zorvtest::Answer Serve(const zorvtest::RecordedRequest& r) const { return zorvbench::ServeRanges(content, r); }
};

Setup& Shared() {
  static Setup* const sSetup = [] {
    auto* setup = new Setup();
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(zorvtest::TestEnvironment::Root(), ignored);
    });
    return setup;
  }();
  return *sSetup;
}

bool RunProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One timed download into `output`; false (and the benchmark skipped) when it failed or differs from the source.
template <class Download>
void Measure(benchmark::State& state, const std::string& name, const fs::path& output, Download&& download) {
  Setup& setup = Shared();
  for (auto _ : state) {
    fs::remove(output);
    const auto start = Clock::now();
    const bool done = download();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!done) {
      state.SkipWithError((name + " failed").c_str());
      return;
    }
    state.SetIterationTime(seconds);
    if (zorvbench::DigestOfFile(output) != setup.digest) {
      state.SkipWithError((name + ": the output differs from the source").c_str());
      return;
    }
    gSeconds[name] = seconds;
    state.counters["MB/s"] = static_cast<double>(gBytes) / 1e6 / seconds;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(gBytes) * state.iterations());
}

void BM_DownloadPictalAsset(benchmark::State& state) {
  Setup& setup = Shared();
  const fs::path output = setup.folder / "pictal.mp4";
  Measure(state, "pictal", output, [&] {
    struct Outcome {
      std::atomic<bool> called{false};
      std::atomic<bool> succeeded{false};
    };
    const auto outcome = std::make_shared<Outcome>();
    pictal::DownloadPictalAsset(u"77", output.u16string(), setup.connection, true,
                                std::make_shared<pictal::AssetDownloadCallback>([outcome](bool ok) {
                                  outcome->succeeded = ok;
                                  outcome->called = true;
                                }));
    while (!outcome->called) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return outcome->succeeded.load();
  });
}

void BM_CurlFollowingTheAssetURL(benchmark::State& state) {
  const auto curl = zorvbench::FindProgram("curl");
  if (!curl) {
    std::fprintf(stderr, "curl is not installed (scripts/install-deps adds it): skipped\n");
    state.SkipWithError("curl is not installed");
    return;
  }
  Setup& setup = Shared();
  const fs::path output = setup.folder / "curl.mp4";
  // The headers of the asset request; the bench's token is the token host's first.
  const std::vector<std::string> argv = {*curl, "-s", "-f", "-L", "--cacert",
                                         zorvtest::LocalCertificate::Get().certificateFile.string(), "-H",
                                         "X-API-KEY: bench-key", "-H", "X-PRODUCT: bench-product", "-H",
                                         "Authorization: Bearer " + zorvtest::TokenHost::Token(1), "-o",
                                         output.string(), setup.server.URL(kAssetPath)};
  Measure(state, "curl", output, [&] { return RunProgram(argv); });
}

BENCHMARK(BM_DownloadPictalAsset)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlFollowingTheAssetURL)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--bytes=", 0) == 0) {
      gBytes = std::stoull(arg.substr(8));
    } else {
      if (arg.rfind("--benchmark_min_time=", 0) == 0 && std::atof(arg.c_str() + 21) < 0.01) gBytes = 4ull << 20;
      rest.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  const auto ours = gSeconds.find("pictal");
  const auto curl = gSeconds.find("curl");
  if (ours != gSeconds.end() && curl != gSeconds.end()) {
    std::printf("DownloadPictalAsset %.1f MB/s, curl -L %.1f MB/s, ratio (curl time / ours) %.2f\n",
                static_cast<double>(gBytes) / 1e6 / ours->second, static_cast<double>(gBytes) / 1e6 / curl->second,
                curl->second / ours->second);
  } else {
    std::printf("DownloadPictalAsset / curl -L: not measured\n");
  }
  pictal::FlushMediaDownloads();
  benchmark::Shutdown();
  return 0;
}
