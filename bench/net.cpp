// Loopback GET throughput of zorvnet beside plain libcurl, against one local keep-alive server, in four cases:
// 100 B and 1 MiB bodies, one request at a time and 16 in flight. Each iteration sends the same work both ways
// (libcurl reusing its easy handles, and a multi handle for the 16), and each case reports both rates and
// zorvnet_to_curl, zorvnet's rate over libcurl's. BM_CrossThreadRoundTrip gives the machine's floor for one
// cross-thread round trip (a condition-variable ping-pong), which each zorvnet request pays at least once.

#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <zorvnet/NetworkRequestProcessor.h>

#include "LocalServer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kSmall = 100;
constexpr std::size_t kLarge = 1 << 20;
// As many connections per host as zorvnet opens.
constexpr long kConnectionsPerHost = 8;

zorvtest::LocalServer& Server() {
  static zorvtest::LocalServer* const sServer = [] {
    auto* server = new zorvtest::LocalServer({.keepAlive = true});
    server->Script("GET", "/small", zorvtest::Answer{200, std::string(kSmall, 's'), "application/octet-stream"});
    server->Script("GET", "/large", zorvtest::Answer{200, std::string(kLarge, 'l'), "application/octet-stream"});
    return server;
  }();
  return *sServer;
}

std::string PathFor(std::size_t bytes) { return bytes == kSmall ? "/small" : "/large"; }

// Sends `count` GETs through zorvnet at once and waits for every completion; false unless each was a 200 with
// the whole body.
class ZorvnetClient {
 public:
  explicit ZorvnetClient(std::size_t bytes) : mURL(Server().URL(PathFor(bytes))), mBytes(bytes) {
    // libcurl below asks for no compressed answer, so neither does this side. The completion only counts and
    // wakes the waiting thread, so it runs on the transfer thread.
    mConfig.mAcceptCompressedContent = false;
    mConfig.mCompleteOn = zorvnet::CompletionThread::kTransferThread;
  }
  ~ZorvnetClient() { mProcessor->Shutdown(); }

  bool Get(std::size_t count) {
    std::unique_lock lock(mMutex);
    mLeft = count;
    mOK = true;
    for (std::size_t i = 0; i < count; ++i) {
      const bool started = mProcessor->GET(
          zorvcore::Guid::CreateUnique(),
          [this](const zorvcore::Guid&, const std::shared_ptr<zorvnet::Response>& response) {
            const bool ok = response && response->GetStatus() == 200 && response->GetPayload() &&
                            response->GetPayload()->GetSize() == mBytes;
            std::lock_guard doneLock(mMutex);
            mOK = mOK && ok;
            if (--mLeft == 0) mFinished.notify_one();
          },
          mURL, {}, mConfig);
      if (!started) return false;
    }
    mFinished.wait(lock, [this] { return mLeft == 0; });
    return mOK;
  }

 private:
  std::shared_ptr<zorvnet::NetworkRequestProcessor> mProcessor = zorvnet::NetworkRequestProcessor::Create();
  const zorvcore::ImmutableString mURL;
  const std::size_t mBytes;
  zorvnet::Configuration mConfig;
  std::mutex mMutex;
  std::condition_variable mFinished;
  std::size_t mLeft = 0;
  bool mOK = true;
};

// The same GETs with libcurl: one easy handle per request slot, reused; a multi handle runs them at once.
class CurlClient {
 public:
  CurlClient(std::size_t bytes, std::size_t slots) : mURL(Server().URL(PathFor(bytes))), mBytes(bytes) {
    mMulti = curl_multi_init();
    curl_multi_setopt(mMulti, CURLMOPT_MAX_HOST_CONNECTIONS, kConnectionsPerHost);
    for (std::size_t i = 0; i < slots; ++i) {
      Slot& slot = mSlots.emplace_back();
      slot.handle = curl_easy_init();
      curl_easy_setopt(slot.handle, CURLOPT_URL, mURL.c_str());
      curl_easy_setopt(slot.handle, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(slot.handle, CURLOPT_WRITEFUNCTION, &CurlClient::Append);
    }
    for (Slot& slot : mSlots) curl_easy_setopt(slot.handle, CURLOPT_WRITEDATA, &slot.body);
  }
  ~CurlClient() {
    for (Slot& slot : mSlots) curl_easy_cleanup(slot.handle);
    curl_multi_cleanup(mMulti);
  }

  bool Get() {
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

 private:
  struct Slot {
    CURL* handle = nullptr;
    std::string body;
  };

  static std::size_t Append(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
  }
  bool Succeeded(Slot& slot) const {
    long status = 0;
    return curl_easy_getinfo(slot.handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200 &&
           slot.body.size() == mBytes;
  }

  const std::string mURL;
  const std::size_t mBytes;
  CURLM* mMulti = nullptr;
  std::vector<Slot> mSlots;
};

// Arguments: body size, requests in flight. Each iteration runs one batch through zorvnet, then one through
// libcurl, and times each.
void BM_ZorvnetVersusCurl(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  const auto inFlight = static_cast<std::size_t>(state.range(1));
  ZorvnetClient zorvnet(bytes);
  CurlClient curl(bytes, inFlight);
  // Connections are opened before the clock runs, on both sides.
  if (!zorvnet.Get(inFlight) || !curl.Get()) {
    state.SkipWithError("GET failed");
    return;
  }
  Clock::duration zorvnetTime{};
  Clock::duration curlTime{};
  for (auto _ : state) {
    const auto start = Clock::now();
    const bool zorvnetOK = zorvnet.Get(inFlight);
    const auto middle = Clock::now();
    const bool curlOK = curl.Get();
    curlTime += Clock::now() - middle;
    zorvnetTime += middle - start;
    if (!zorvnetOK || !curlOK) {
      state.SkipWithError("GET failed");
      break;
    }
  }
  const double requests = static_cast<double>(state.iterations() * inFlight);
  const double zorvnetRate = requests / std::chrono::duration<double>(zorvnetTime).count();
  const double curlRate = requests / std::chrono::duration<double>(curlTime).count();
  state.counters["zorvnet_per_s"] = zorvnetRate;
  state.counters["curl_per_s"] = curlRate;
  state.counters["zorvnet_to_curl"] = zorvnetRate / curlRate;
  state.counters["zorvnet_us"] = 1e6 / zorvnetRate;
  state.counters["curl_us"] = 1e6 / curlRate;
}
BENCHMARK(BM_ZorvnetVersusCurl)
    ->ArgNames({"bytes", "in_flight"})
    ->Args({kSmall, 1})
    ->Args({kLarge, 1})
    ->Args({kSmall, 16})
    ->Args({kLarge, 16})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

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
