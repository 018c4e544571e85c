// Loopback requests through zorvnet beside a plain libcurl loop that reuses its easy handles, against one local
// keep-alive server, in five cases: GETs of 100 B and of 1 MiB, one at a time and 16 in flight (libcurl then
// runs them on a multi handle), and POSTs of 100 B that the server echoes, one at a time. Rounds alternate
// which side goes first; each round sends the same batch both ways, checks that both got a 200 with the
// same body before its time counts, and each case prints libcurl's time over zorvnet's (zorvnet's rate over
// libcurl's: the median of the rounds' ratios, with their range) beside each side's wall time, process time
// and context switches per request (the in-process server's included). Then Google Benchmark's
// BM_CrossThreadRoundTrip gives the machine's floor for one cross-thread round trip (a condition-variable
// ping-pong), which each zorvnet request pays at least once.

#include <benchmark/benchmark.h>

#include <curl/curl.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <zorvnet/NetworkRequestProcessor.h>

#include "LocalServer.h"
#include "RoundOptions.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kSmall = 100;
constexpr std::size_t kLarge = 1 << 20;
// As many connections per host as zorvnet opens.
constexpr long kConnectionsPerHost = 8;

const std::string& PostBody() {
  static const std::string sBody(kSmall, 'p');
  return sBody;
}

zorvtest::LocalServer& Server() {
  static zorvtest::LocalServer* const sServer = [] {
    auto* server = new zorvtest::LocalServer({.keepAlive = true});
    server->Script("GET", "/small", zorvtest::Answer{200, std::string(kSmall, 's'), "application/octet-stream"});
    server->Script("GET", "/large", zorvtest::Answer{200, std::string(kLarge, 'l'), "application/octet-stream"});
    server->Script("POST", "/echo", [](const zorvtest::RecordedRequest& request) {
      return zorvtest::Answer{200, request.body, "application/octet-stream"};
    });
    return server;
  }();
  return *sServer;
}

struct Case {
  const char* name;
  bool post;
  std::size_t bytes;     // of the answer
  std::size_t inFlight;  // requests sent at once
  int batches;           // of inFlight requests per round
  std::string Path() const { return post ? "/echo" : bytes == kSmall ? "/small" : "/large"; }
};

const Case kCases[] = {
    {"get_100B", false, kSmall, 1, 400},
    {"get_1MiB", false, kLarge, 1, 40},
    {"get_100B_x16", false, kSmall, 16, 40},
    {"get_1MiB_x16", false, kLarge, 16, 4},
    {"post_100B", true, kSmall, 1, 400},
};

// Sends `inFlight` requests through zorvnet at once and waits for every completion; false unless each was a
// 200. Keeps the body of the last.
class ZorvnetClient {
 public:
  explicit ZorvnetClient(const Case& c) : mCase(c), mURL(Server().URL(c.Path())) {
    // libcurl below asks for no compressed answer, so neither does this side. The completion only counts and
    // wakes the waiting thread, so it runs on the transfer thread.
    mConfig.mAcceptCompressedContent = false;
    mConfig.mCompleteOn = zorvnet::CompletionThread::kTransferThread;
  }
  ~ZorvnetClient() { mProcessor->Shutdown(); }

  bool Send() {
    std::unique_lock lock(mMutex);
    mLeft = mCase.inFlight;
    mOK = true;
    // Not held while sending, so that a completion never waits for the sender.
    lock.unlock();
    const auto onDone = [this](const zorvcore::Guid&, const std::shared_ptr<zorvnet::Response>& response) {
      const bool ok = response && response->GetStatus() == 200 && response->GetPayload();
      std::lock_guard doneLock(mMutex);
      mOK = mOK && ok;
      if (ok) mLast = response->GetPayload();
      if (--mLeft == 0) mFinished.notify_one();
    };
    for (std::size_t i = 0; i < mCase.inFlight; ++i) {
      const bool started =
          mCase.post ? mProcessor->POST(zorvcore::Guid::CreateUnique(), onDone, mURL, mBody, {}, mConfig)
                     : mProcessor->GET(zorvcore::Guid::CreateUnique(), onDone, mURL, {}, mConfig);
      if (!started) return false;
    }
    lock.lock();
    mFinished.wait(lock, [this] { return mLeft == 0; });
    return mOK;
  }

  std::string_view LastBody() const {
    return mLast ? std::string_view(reinterpret_cast<const char*>(mLast->GetData()), mLast->GetSize())
                 : std::string_view();
  }

 private:
  const Case& mCase;
  std::shared_ptr<zorvnet::NetworkRequestProcessor> mProcessor = zorvnet::NetworkRequestProcessor::Create();
  const zorvcore::ImmutableString mURL;
  const zorvnet::Body mBody = zorvnet::RecycledMemory::CreateCopy(std::string_view(PostBody()));
  zorvnet::Configuration mConfig;
  std::mutex mMutex;
  std::condition_variable mFinished;
  std::size_t mLeft = 0;
  bool mOK = true;
  zorvnet::Body mLast;
};

// The same requests with libcurl: one easy handle per request slot, reused; a multi handle runs them at once.
class CurlClient {
 public:
  explicit CurlClient(const Case& c) : mURL(Server().URL(c.Path())) {
    mMulti = curl_multi_init();
    curl_multi_setopt(mMulti, CURLMOPT_MAX_HOST_CONNECTIONS, kConnectionsPerHost);
    for (std::size_t i = 0; i < c.inFlight; ++i) {
      Slot& slot = mSlots.emplace_back();
      slot.handle = curl_easy_init();
      curl_easy_setopt(slot.handle, CURLOPT_URL, mURL.c_str());
      curl_easy_setopt(slot.handle, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(slot.handle, CURLOPT_WRITEFUNCTION, &CurlClient::Append);
      if (c.post) {
        curl_easy_setopt(slot.handle, CURLOPT_POSTFIELDS, PostBody().c_str());
        curl_easy_setopt(slot.handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(PostBody().size()));
      }
    }
    for (Slot& slot : mSlots) curl_easy_setopt(slot.handle, CURLOPT_WRITEDATA, &slot.body);
  }
  ~CurlClient() {
    for (Slot& slot : mSlots) curl_easy_cleanup(slot.handle);
    curl_multi_cleanup(mMulti);
  }

  bool Send() {
    if (mSlots.size() == 1) {
      Slot& slot = mSlots.front();
      slot.body.clear();
      return curl_easy_perform(slot.handle) == CURLE_OK && Succeeded(slot);
    }
    for (Slot& slot : mSlots) {
      slot.body.clear();
      curl_multi_add_handle(mMulti, slot.handle);
    }
    int running = 0;
    do {
      curl_multi_perform(mMulti, &running);
      if (running > 0) curl_multi_poll(mMulti, nullptr, 0, 1000, nullptr);
    } while (running > 0);
    bool ok = true;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(mMulti, &left)) {
      ok = ok && message->msg == CURLMSG_DONE && message->data.result == CURLE_OK;
    }
    for (Slot& slot : mSlots) {
      ok = ok && Succeeded(slot);
      curl_multi_remove_handle(mMulti, slot.handle);
    }
    return ok;
  }

  std::string_view LastBody() const { return mSlots.back().body; }

 private:
  struct Slot {
    CURL* handle = nullptr;
    std::string body;
  };

  static std::size_t Append(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
  }
  static bool Succeeded(Slot& slot) {
    long status = 0;
    return curl_easy_getinfo(slot.handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
  }

  const std::string mURL;
  CURLM* mMulti = nullptr;
  std::vector<Slot> mSlots;
};

// What one side's batches of a round cost: wall time, and the process's processor time and context switches
// (the server's included, which both sides share).
struct Spent {
  bool ok = false;
  double seconds = 0;
  double processorSeconds = 0;
  double switches = 0;
};

Spent ProcessUsage() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto toSeconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  return {true, 0, toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime),
          static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw)};
}

template <typename Client>
Spent RunBatches(Client& client, int batches) {
  const Spent before = ProcessUsage();
  const auto start = Clock::now();
  for (int i = 0; i < batches; ++i) {
    if (!client.Send()) return {};
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const Spent after = ProcessUsage();
  return {true, seconds, after.processorSeconds - before.processorSeconds, after.switches - before.switches};
}

// Per request of each side over the rounds.
struct Side {
  std::vector<double> microseconds, processorMicroseconds, switches;
  void Add(const Spent& spent, double requests) {
    microseconds.push_back(spent.seconds * 1e6 / requests);
    processorMicroseconds.push_back(spent.processorSeconds * 1e6 / requests);
    switches.push_back(spent.switches / requests);
  }
};

// Runs every case (or only the one named `only`) for `rounds` rounds (a smoke run: one batch each). False when
// a request failed or the two sides' bodies differ.
bool CompareWithCurl(int rounds, bool smoke, const std::string& only) {
  std::printf("Per request: wall time, process time and context switches (medians); zorvnet's rate over libcurl's\n");
  for (const Case& c : kCases) {
    if (!only.empty() && only != c.name) continue;
    ZorvnetClient zorvnet(c);
    CurlClient curl(c);
    // Connections are opened before the clock runs, on both sides.
    if (!zorvnet.Send() || !curl.Send()) {
      std::fprintf(stderr, "%s: a request failed before the rounds\n", c.name);
      return false;
    }
    const std::string expected = c.post ? PostBody() : std::string(c.bytes, c.bytes == kSmall ? 's' : 'l');
    const int batches = smoke ? 1 : c.batches;
    Side ours, theirs;
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
      Spent zorvnetSpent, curlSpent;
      if (round % 2 == 0) {
        zorvnetSpent = RunBatches(zorvnet, batches);
        curlSpent = RunBatches(curl, batches);
      } else {
        curlSpent = RunBatches(curl, batches);
        zorvnetSpent = RunBatches(zorvnet, batches);
      }
      if (!zorvnetSpent.ok || !curlSpent.ok || zorvnet.LastBody() != curl.LastBody() ||
          curl.LastBody() != expected) {
        std::fprintf(stderr, "%s: a request failed or the bodies differ (round %d)\n", c.name, round);
        return false;
      }
      const double requests = static_cast<double>(batches) * static_cast<double>(c.inFlight);
      ours.Add(zorvnetSpent, requests);
      theirs.Add(curlSpent, requests);
      ratios.push_back(curlSpent.seconds / zorvnetSpent.seconds);
    }
    using zorvbench::Median;
    std::printf("%-13s zorvnet %8.1f us %7.1f us %4.1f cs   libcurl %8.1f us %7.1f us %4.1f cs   rate %5.2f "
                "(median of %zu, range %.2f-%.2f)\n",
                c.name, Median(ours.microseconds), Median(ours.processorMicroseconds), Median(ours.switches),
                Median(theirs.microseconds), Median(theirs.processorMicroseconds), Median(theirs.switches),
                Median(ratios), ratios.size(), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
  }
  std::printf("\n");
  return true;
}

// One round trip between two threads through a mutex and condition variable: the least a hand-over to
// another thread and back costs here.
void BM_CrossThreadRoundTrip(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t sent = 0;
  std::uint64_t answered = 0;
  bool stop = false;
  std::thread partner([&] {
    std::unique_lock lock(mutex);
    while (true) {
      changed.wait(lock, [&] { return stop || sent != answered; });
      if (stop) return;
      answered = sent;
      changed.notify_all();
    }
  });
  const auto start = Clock::now();
  for (auto _ : state) {
    std::unique_lock lock(mutex);
    ++sent;
    changed.notify_all();
    changed.wait(lock, [&] { return answered == sent; });
  }
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  changed.notify_all();
  partner.join();
  const double elapsedUs = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  state.counters["round_trip_us"] = elapsedUs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CrossThreadRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  const zorvbench::RoundOptions options = zorvbench::TakeRoundOptions(argc, argv);
  if (!CompareWithCurl(options.rounds, options.smoke, options.shape)) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
