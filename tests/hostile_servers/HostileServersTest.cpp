// Hostile servers against the download manager, the Pictal media download and the credits client: every call
// ends once, with its failure, within its bounds, and the process never grows by 64 MiB. The bounds are the
// settings' (2 s without progress, 3 s in all) and the retry waits are scaled down, so that the table
// takes seconds; it runs in a process of its own, whose peak memory it measures (its heap's, in an
// AddressSanitizer build).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include <zorvcore/DebugDatabase.h>
#include <zorvcore/File.h>
#include <zorvcore/Future.h>
#include <zorvcore/MainThread.h>
#include <zorvcore/TimeScale.h>

#include "FreshProcess.h"
#include "LocalServer.h"
#include "TestEnvironment.h"
#include "TokenHost.h"
#include "WaitUntil.h"
#include "zorvappsupport/cloudservice/generativecredits/CredoraService.h"
#include "zorvappsupport/http/HTTPDownloadManager.h"
#include "zorvappsupport/pictal/Download.h"

namespace {

using zorvappsupport::http::HTTPDownloadManager;
using zorvappsupport::http::HTTPDownloadStream;
using zorvcore::ImmutableString;
using zorvtest::Answer;
using zorvtest::LocalServer;
using zorvtest::RecordedRequest;
using namespace std::chrono_literals;

constexpr std::uint64_t kPeakLimit = 64ull << 20;
// Far below what a call took before it had bounds (a minute without progress, or never), far above what it
// takes with the bounds of this table, retries included.
constexpr auto kEndLimit = std::chrono::seconds(45);
constexpr std::uint64_t kResourceSize = 100;

zorvcore::UTF8String U8(const std::string& text) { return zorvcore::Std8ToUTF8String(text); }

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps freed memory and shadows every byte, which the process's size would count: the growth
// is taken from the heap itself, through its allocation hooks.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                                         void (*onFree)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* block);

std::atomic<std::int64_t> sHeapGrowth{0};
std::atomic<std::int64_t> sPeakHeapGrowth{0};

void OnMalloc(const volatile void*, std::size_t size) {
  const std::int64_t now = sHeapGrowth += static_cast<std::int64_t>(size);
  std::int64_t peak = sPeakHeapGrowth.load();
  while (now > peak && !sPeakHeapGrowth.compare_exchange_weak(peak, now)) {
  }
}
void OnFree(const volatile void* block) {
  sHeapGrowth -= static_cast<std::int64_t>(__sanitizer_get_allocated_size(block));
}

// Measures the largest growth of the heap from its construction on.
class PeakGrowth {
 public:
  PeakGrowth() { __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree); }
  std::uint64_t Bytes() const { return static_cast<std::uint64_t>(sPeakHeapGrowth.load()); }
};
#else
// Measures the largest growth of the process's resident size from its construction on.
class PeakGrowth {
 public:
  PeakGrowth() {
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak counts from here
    mBefore = StatusBytes("VmRSS");
  }
  std::uint64_t Bytes() const {
    const std::uint64_t peak = StatusBytes("VmHWM");
    return peak > mBefore ? peak - mBefore : 0;
  }

 private:
  // A line of /proc/self/status in bytes ("VmRSS", "VmHWM").
  static std::uint64_t StatusBytes(const std::string& name) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind(name + ":", 0) == 0) return std::stoull(line.substr(name.size() + 1)) * 1024;
    }
    return 0;
  }

  std::uint64_t mBefore = 0;
};
#endif

enum class Where { kEverything, kChunks };  // which requests get the hostile answer; the probe is answered else

struct Row {
  const char* name;
  Answer hostile;
  const char* downloadFailure;  // what a download ends with
  Where where = Where::kEverything;
  bool silentTLS = false;    // a server that never completes the TLS handshake
  bool otherOrigin = false;  // a 307 to a server of another origin, which answers 404
};

std::vector<Row> Rows() {
  const char* timedOut = "Timeout was reached";
  const char* tooLong = "response body larger than 65536 bytes";
  return {
      {"stalled head", Answer{.hold = Answer::Hold::kAnswer}, timedOut},
      {"stalled body", Answer{.body = "start", .hold = Answer::Hold::kEnd}, timedOut},
      {"drip", Answer{.body = std::string(1000, 'd'), .drip = 500ms}, timedOut},
      {"stalled TLS", Answer{}, timedOut, Where::kEverything, true},
      {"1 GiB body", Answer{.bodyBytes = 1ull << 30}, tooLong},
      {"endless chunked body", Answer{.body = "endless", .endless = true}, tooLong},
      {"307 to another origin", Answer{}, "not here", Where::kEverything, false, true},
      {"1 GiB answer to a chunk", Answer{.bodyBytes = 1ull << 30}, "server ignored the range request",
       Where::kChunks},
      {"chunk answered without end",
       Answer{.status = 206, .body = "endless", .headers = {{"Content-Range", "bytes 0-99/100"}}, .endless = true},
       "inBodySize != inSize", Where::kChunks},
  };
}

// A redirect to the other origin's only path.
Answer RedirectTo(const std::string& target) { return Answer{.status = 307, .headers = {{"Location", target}}}; }

// One row's servers: the hostile one and, for the redirect, the other origin's. Every path answers as the row
// says, but the probe of a row for chunks, which learns a size of 100 bytes.
struct Servers {
  explicit Servers(const Row& row) : hostile({.tls = true, .silent = row.silentTLS}) {
    if (row.otherOrigin) {
      other = std::make_unique<LocalServer>(LocalServer::Options{.tls = true, .address = "127.0.0.2"});
      other->Script("/target",
                    Answer{.status = 404, .body = "not here", .contentType = "text/plain", .ownRanges = true});
    }
    const Answer answer = row.otherOrigin ? RedirectTo(other->URL("/target")) : row.hostile;
    const bool chunksOnly = row.where == Where::kChunks;
    for (const char* path : {"/hostile", "/v1/credits/balance", "/v2/generations/auth"}) {
      hostile.Script(path, [answer, chunksOnly](const RecordedRequest& request) {
        if (chunksOnly && request.Header("range") == "bytes=0-0") {
          return Answer{.status = 206, .body = "x",
                        .headers = {{"Content-Range", "bytes 0-0/" + std::to_string(kResourceSize)}},
                        .ownRanges = true};
        }
        return answer;
      });
    }
  }
  LocalServer hostile;
  std::unique_ptr<LocalServer> other;
};

// The requests the other origin received that carried a secret or a body.
std::string LeaksTo(const LocalServer& other) {
  std::string leaks;
  for (const RecordedRequest& r : other.Requests()) {
    if (!r.Header("authorization").empty() || !r.Header("x-api-key").empty() || !r.body.empty()) {
      leaks += " " + r.method + " with a secret or a body";
    }
  }
  return leaks;
}

// One row's two downloads: through a manager of the test's and through Pictal's shared one.
struct Downloads {
  boost::shared_ptr<HTTPDownloadStream> stream;
  std::shared_ptr<std::atomic<int>> streamEnds = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> mediaCalls = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> mediaSuccesses = std::make_shared<std::atomic<int>>(0);

  Downloads(HTTPDownloadManager& manager, const std::string& url, const std::filesystem::path& folder) {
    const zorvappsupport::http::RequestHeaders headers = {
        {ImmutableString("Authorization"), ImmutableString("Bearer secret")}};
    stream = manager.NewDownload(ImmutableString(url), zorvcore::filesupport::File(folder / "manager"), headers,
                                 false, true);
    stream->GetDownloadCompleteSignal().Connect(
        [ends = streamEnds](const boost::shared_ptr<HTTPDownloadManager>&,
                            const boost::shared_ptr<HTTPDownloadStream>&) { ++*ends; });
    stream->StartDownload();
    zorvappsupport::pictal::DownloadMediaFromURL(
        U8(url), U8((folder / "media").string()),
        std::make_shared<zorvappsupport::pictal::MediaDownloadCallback>(
            [calls = mediaCalls, successes = mediaSuccesses](bool ok, const zorvcore::UTF8String&) {
              ++*calls;
              *successes += ok;
            }));
  }
  bool Ended() const { return stream->IsDone() && mediaCalls->load() > 0; }
  std::string Failure() const {
    const auto failed = stream->Failed();
    return failed ? zorvcore::UTF8ToStd8String(failed->GetPayloadAsUTF8String()) : "none";
  }
};

// The credits client against one row's server (its host is a setting): a GET and a POST with credentials.
// Empty when both calls ended with their failure.
std::string CallCredits(const Servers& servers) {
  const std::string authority = servers.hostile.URL().substr(std::string("https://").size());
  const zorvcore::debug::ScDebugEntry credits("credits.host.production", authority);
  const zorvcore::debug::ScDebugEntry balanceHost("generative.host.production", authority);
  const auto service = zorvappsupport::generativecredits::CredoraService::Create(U8("hostile-client"), U8("secret"));
  const auto balance = service->GetBalance();
  const auto auth = service->GetAuthStatus({U8("feature")});
  if (!balance.WaitFor(kEndLimit) || !auth.WaitFor(kEndLimit)) return "never ended";
  if (!balance.HasException() || !auth.HasException()) return "succeeded";
  return {};
}

// What went wrong in the whole table, one line per fault; empty when nothing did.
std::string RunTable(const std::filesystem::path& folder) {
  const zorvcore::debug::ScDebugEntry stall("zorvnet.stall_timeout_ms", "2000");
  const zorvcore::debug::ScDebugEntry whole("zorvnet.timeout_ms", "3000");
  const zorvcore::threads::ScopedTimeScale fast(0.001);  // retry waits of 2 to 32 s become milliseconds
  const zorvtest::ScTrustLocalCertificate trust;
  zorvcore::threads::RegisterMainThread();
  const zorvtest::TokenHost tokens;
  const std::vector<Row> rows = Rows();
  std::vector<std::unique_ptr<Servers>> servers;
  for (const Row& row : rows) servers.push_back(std::make_unique<Servers>(row));
  // The servers are the test's; the peak counts from here on.
  const PeakGrowth growth;
  std::ostringstream faults;

  // The downloads of every row at once, then the credits client one row at a time.
  const auto manager = boost::make_shared<HTTPDownloadManager>();
  std::vector<std::unique_ptr<Downloads>> downloads;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::filesystem::path rowFolder = folder / std::to_string(i);
    std::filesystem::create_directories(rowFolder);
    downloads.push_back(std::make_unique<Downloads>(*manager, servers[i]->hostile.URL("/hostile"), rowFolder));
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].where == Where::kChunks) continue;
    if (const std::string fault = CallCredits(*servers[i]); !fault.empty()) {
      faults << rows[i].name << ", credits client: " << fault << "\n";
    }
  }

  const auto deadline = std::chrono::steady_clock::now() + kEndLimit;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Downloads& d = *downloads[i];
    using std::chrono::milliseconds;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!zorvtest::WaitUntil([&] { return d.Ended(); }, zorvtest::Pump::kNo, std::max(left, 1ms))) {
      faults << rows[i].name << ": a download never ended\n";
      continue;
    }
    if (d.Failure() != rows[i].downloadFailure) {
      faults << rows[i].name << ", manager: ended with " << d.Failure() << "\n";
    }
    if (*d.mediaSuccesses != 0) faults << rows[i].name << ", media download: succeeded\n";
  }
  zorvappsupport::pictal::FlushMediaDownloads();
  manager->CancelAllDownloads();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Downloads& d = *downloads[i];
    if (*d.streamEnds != 1) faults << rows[i].name << ", manager: ended " << *d.streamEnds << " times\n";
    if (*d.mediaCalls != 1) faults << rows[i].name << ", media download: called back " << *d.mediaCalls << " times\n";
    if (servers[i]->other && !LeaksTo(*servers[i]->other).empty()) {
      faults << rows[i].name << ": the other origin received" << LeaksTo(*servers[i]->other) << "\n";
    }
  }
  if (growth.Bytes() > kPeakLimit) faults << "memory grew by " << (growth.Bytes() >> 20) << " MiB\n";
  return faults.str();
}

const bool kTableRegistered = zorvtest::RegisterFreshProcessBody("HostileServersTable", RunTable);

TEST(HostileServers, EveryCallEndsOnceWithItsFailureInBoundedTimeAndMemory) {
  const std::filesystem::path folder = zorvtest::TestEnvironment::Root() / "hostile";
  std::filesystem::create_directories(folder);
  EXPECT_EQ(zorvtest::RunInFreshProcess("HostileServersTable", folder), "");
}

}  // namespace
