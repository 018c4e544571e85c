// Analytics delivery as a host runs it: SDMUsageLogger::LogEvent on the calling thread (1 and 8 threads) on a
// started system integration with the shipped dictionaries, without and with direct ingest to a local TLS
// server; and events per second end to end (logged until the server recorded them) beside a plain libcurl loop
// posting the same bodies to the same server, with delivery_to_curl, the first rate over the second; and events
// per second through the SDK binding's batches beside direct ingest (one request per event) in the same run,
// with sdk_to_direct, the first rate over the second.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <zorvcore/Assert.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvnet/Requests.h>

#include <chrono>
#include <string>

#include "AnalyticsHost.h"
#include "LocalServer.h"
#include "PrivatePrefsFolder.h"
#include "zorvappsupport/analytics/SDMUsageLogger.h"
#include "zorvmaruvo/MaruvoBinding.h"

namespace {

using namespace zorvappsupport::analytics;
using Clock = std::chrono::steady_clock;

// One event at a time, as the libcurl loop posts one request at a time.
constexpr int kEndToEndBatch = 1;

const zorvbench::ScPrivatePrefsFolder sPrefs;

// A GLOBAL_APPROVED event of the shipped sample-host dictionary.
void LogApproved() {
  SDMEvent event("ZORVHOST", "Session", "settings", "loaded", kThrowException);
  event.AddSDMData("content", "type", zorvcore::Std8ToUTF8String("bench"));
  SDMUsageLogger::LogEvent(event);
}

// The running analytics, with or without direct ingest; made again when a benchmark asks for the other kind.
// Made and waited for on the process's main thread, which runs each benchmark's thread 0.
struct Delivery {
  // `sdk`: the events go to the SDK binding (its configuration keys handed over) instead of direct ingest.
  explicit Delivery(bool ingest, bool sdk = false) : withIngest(ingest), withSDK(sdk) {
    server.Script("POST", "/ingest", zorvtest::Answer{200, "{}"});
    zorvtest::ScAnalyticsHost::Options options{.apiKey = ingest ? "bench-key" : "", .decision = OptOut::kOptedIn};
    if (sdk) options.keys = SDKKeys();
    host.emplace(options);
    started = host->WaitUntilStarted();
  }
  static AdvancedAPIConfigurationKeys SDKKeys() {
    AdvancedAPIConfigurationKeys keys;
    keys.mBindingText1 = "bench-project";
    for (int environment : {0, 1}) {
      keys.mKeys[{PlatformSpecifier{0}, CodelineSpecifier::kStable, EnvironmentSpecifier{environment}}] =
          "00000000-0000-4000-8000-00000000000" + std::to_string(environment);
      keys.mKeys[{PlatformSpecifier{1}, CodelineSpecifier::kStable, EnvironmentSpecifier{environment}}] =
          "00000000-0000-4000-8000-00000000001" + std::to_string(environment);
    }
    return keys;
  }
  ~Delivery() {
    zorvnet::WaitUntilIdle(std::chrono::seconds(60));
    host.reset();
  }
  const bool withIngest;
  const bool withSDK;
  zorvtest::LocalServer server{{.tls = true}};
  zorvtest::ScTrustLocalCertificate trust;
  zorvcore::debug::ScDebugEntry ingestHost{"maruvo.ingest.host", "127.0.0.1:" + std::to_string(server.Port())};
  std::optional<zorvtest::ScAnalyticsHost> host;
  bool started = false;
};

std::unique_ptr<Delivery> sDelivery;

// Thread 0 only; the other threads wait at the start of the loop until it is done. `fresh` makes a new one
// (a new server, nothing left in flight by earlier benchmarks).
Delivery& DeliveryOf(bool withIngest, bool fresh = false, bool withSDK = false) {
  if (fresh || !sDelivery || sDelivery->withIngest != withIngest || sDelivery->withSDK != withSDK) {
    sDelivery.reset();
    sDelivery = std::make_unique<Delivery>(withIngest, withSDK);
  }
  return *sDelivery;
}

void BM_LogEvent(benchmark::State& state) {
  if (state.thread_index() == 0 && !DeliveryOf(state.range(0) != 0).started) {
    state.SkipWithError("analytics did not start");
  }
  for (auto _ : state) LogApproved();
  state.SetItemsProcessed(state.iterations());
}

// Posts `body` to the ingest URL as the library does (same headers), one request after another.
class CurlPoster {
 public:
  CurlPoster(const std::string& url, const std::string& body) : mBody(body), mHandle(curl_easy_init()) {
    mHeaders = curl_slist_append(mHeaders, "x-api-key: bench-key");
    mHeaders = curl_slist_append(mHeaders, "cache-control: no-cache");
    mHeaders = curl_slist_append(mHeaders, "content-type: application/json");
    curl_easy_setopt(mHandle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(mHandle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(mHandle, CURLOPT_HTTPHEADER, mHeaders);
    curl_easy_setopt(mHandle, CURLOPT_POSTFIELDS, mBody.c_str());
    curl_easy_setopt(mHandle, CURLOPT_POSTFIELDSIZE, static_cast<long>(mBody.size()));
    curl_easy_setopt(mHandle, CURLOPT_CAINFO, zorvtest::LocalCertificate::Get().certificateFile.c_str());
    curl_easy_setopt(mHandle, CURLOPT_WRITEFUNCTION, &CurlPoster::Discard);
  }
  ~CurlPoster() {
    curl_easy_cleanup(mHandle);
    curl_slist_free_all(mHeaders);
  }
  bool Post() {
    long status = 0;
    return curl_easy_perform(mHandle) == CURLE_OK &&
           curl_easy_getinfo(mHandle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
  }

 private:
  static std::size_t Discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }
  std::string mBody;
  CURL* mHandle;
  curl_slist* mHeaders = nullptr;
};

void BM_EndToEndVersusCurl(benchmark::State& state) {
  Delivery& delivery = DeliveryOf(true, true);
  zorvtest::LocalServer* const server = &delivery.server;
  // The start-up's own events (the dictionary timing, the licensing event) are in first.
  if (!delivery.started || !server->WaitForRequests(2) || !zorvnet::WaitUntilIdle(zorvtest::kWaitLimit)) {
    state.SkipWithError("analytics did not start");
    return;
  }
  CurlPoster curl(server->URL("/ingest"), server->Requests().back().body);
  Clock::duration deliveryTime{};
  Clock::duration curlTime{};
  for (auto _ : state) {
    const std::size_t before = server->Requests().size();
    const auto start = Clock::now();
    for (int i = 0; i < kEndToEndBatch; ++i) LogApproved();
    const bool delivered = server->WaitForRequests(before + kEndToEndBatch) && zorvnet::WaitUntilIdle(zorvtest::kWaitLimit);
    const auto middle = Clock::now();
    bool posted = true;
    for (int i = 0; i < kEndToEndBatch && posted; ++i) posted = curl.Post();
    curlTime += Clock::now() - middle;
    deliveryTime += middle - start;
    if (!delivered || !posted) {
      state.SkipWithError("an event did not arrive");
      break;
    }
  }
  const double events = static_cast<double>(state.iterations() * kEndToEndBatch);
  const double deliveryRate = events / std::chrono::duration<double>(deliveryTime).count();
  const double curlRate = events / std::chrono::duration<double>(curlTime).count();
  state.counters["delivery_per_s"] = deliveryRate;
  state.counters["curl_per_s"] = curlRate;
  state.counters["delivery_to_curl"] = deliveryRate / curlRate;
}

// Events logged until the server has them: through the SDK binding (batches of 100, one POST each) and through
// direct ingest (one POST per event), each road on an analytics start of its own, made outside the timing.
constexpr int kRoadEvents = 1000;

void BM_SDKRoadVersusDirectIngest(benchmark::State& state) {
  Clock::duration sdkTime{};
  Clock::duration directTime{};
  for (auto _ : state) {
    state.PauseTiming();
    Delivery* delivery = &DeliveryOf(false, true, true);
    const std::uint64_t sentBefore = zorvmaruvo::GetBindingCounts().sent;
    state.ResumeTiming();
    if (!delivery->started) {
      state.SkipWithError("analytics did not start");
      break;
    }
    auto start = Clock::now();
    for (int i = 0; i < kRoadEvents; ++i) LogApproved();
    // Whole batches go out at once; the binding's counts move when the server has answered.
    const bool sdkArrived = zorvtest::WaitUntil(
        [&] { return zorvmaruvo::GetBindingCounts().sent >= sentBefore + kRoadEvents; }, zorvtest::Pump::kNo,
        std::chrono::seconds(60));
    sdkTime += Clock::now() - start;

    state.PauseTiming();
    delivery = &DeliveryOf(true, true);
    zorvtest::LocalServer* const server = &delivery->server;
    const bool directStarted = delivery->started && server->WaitForRequests(2) &&
                               zorvnet::WaitUntilIdle(zorvtest::kWaitLimit);
    const std::size_t before = server->Requests().size();
    state.ResumeTiming();
    start = Clock::now();
    for (int i = 0; i < kRoadEvents; ++i) LogApproved();
    const bool directArrived = zorvtest::WaitUntil(
        [&] { return server->Requests().size() >= before + kRoadEvents; }, zorvtest::Pump::kNo, std::chrono::seconds(60));
    directTime += Clock::now() - start;
    if (!sdkArrived || !directStarted || !directArrived) {
      state.SkipWithError("the events did not arrive");
      break;
    }
  }
  const double events = static_cast<double>(state.iterations() * kRoadEvents);
  const double sdkRate = events / std::chrono::duration<double>(sdkTime).count();
  const double directRate = events / std::chrono::duration<double>(directTime).count();
  state.counters["sdk_per_s"] = sdkRate;
  state.counters["direct_per_s"] = directRate;
  state.counters["sdk_to_direct"] = sdkRate / directRate;
}

// First: the LogEvent runs with ingest leave many thousand requests in flight.
BENCHMARK(BM_EndToEndVersusCurl)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SDKRoadVersusDirectIngest)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogEvent)->ArgName("ingest")->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  zorvcore::debug::ScAssertCapture quiet;  // the delivery's reports are not what is measured
  zorvtest::ScAnalyticsHost::PrepareProcess();
  benchmark::RunSpecifiedBenchmarks();
  sDelivery.reset();
  benchmark::Shutdown();
  return 0;
}
