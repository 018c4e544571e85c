// The remote logger on the calling thread and on the wire, each beside a peer doing the same work:
// - BM_LogCall: SplunkLogger::Log of a small JSON message, and one structured record through the structured
//   logger's Log, beside spdlog's asynchronous logger with a null sink logging the same fields; reports
//   ns per message of each and the ratios to spdlog (higher: slower than spdlog).
// - BM_Delivery: 20 batches of 250 messages delivered to a local TLS collector by the logger, beside a plain
//   libcurl loop (one reused easy handle) posting the same batch bodies; reports messages per second of both
//   and logger_to_curl (the logger's rate over libcurl's).

#include <benchmark/benchmark.h>

#include <curl/curl.h>
#include <spdlog/async.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>
#include <zorvcore/Json.h>
#include <zorvcore/Log.h>
#include <zorvnet/ConnectionMonitor.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "LocalServer.h"
#include "TestEnvironment.h"
#include "WaitUntil.h"
#include "zorvappsupport/analytics/src/EventLogger.h"
#include "zorvappsupport/analytics/src/SplunkLogger.h"
#include "zorvappsupport/analytics/src/SplunkLoggerImplementation.h"
#include "zorvappsupport/analytics/src/SplunkStructuredLogger.h"

namespace {

namespace json = zorvcore::serialization;
using Clock = std::chrono::steady_clock;
using zorvappsupport::analytics::SplunkLoggerImplementation;

constexpr int kMessagesPerRound = 1000;
constexpr int kBatches = 20;
constexpr int kBatchSize = 250;

std::any Message(int i) {
  std::any message = json::MakeJSONObject();
  json::AddToObject(message, "event.message", "something happened");
  json::AddToObject(message, "event.count", i);
  json::AddToObject(message, "zorv.ops.source_file", "src/Somewhere.cpp");
  return message;
}

double NanosecondsPer(Clock::duration elapsed, int count) {
  return std::chrono::duration<double, std::nano>(elapsed).count() / count;
}

void BM_LogCall(benchmark::State& state) {
  static zorvtest::TestEnvironment environment;
  const auto remote = std::make_shared<SplunkLoggerImplementation>();  // never started: queues, capped at 250
  const auto structured = std::make_shared<zorvappsupport::analytics::SplunkStructuredLogger>(remote);
  spdlog::init_thread_pool(8192, 1);
  const auto peer = std::make_shared<spdlog::async_logger>("peer", std::make_shared<spdlog::sinks::null_sink_mt>(),
                                                           spdlog::thread_pool(), spdlog::async_overflow_policy::overrun_oldest);
  Clock::duration splunk{}, record{}, spdlog{};
  std::int64_t rounds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    for (int i = 0; i < kMessagesPerRound; ++i) remote->Log(Message(i), zorvcore::utility::GetSystemTimePoint());
    splunk += Clock::now() - start;
    start = Clock::now();
    for (int i = 0; i < kMessagesPerRound; ++i) {
      auto message = std::make_shared<zorvcore::logging::LogMessage>(zorvcore::logging::kLogLevelError,
                                                                      "src/Somewhere.cpp", i % 64, "Fn", "channel",
                                                                      "something happened");
      structured->Log(std::move(message));
    }
    record += Clock::now() - start;
    start = Clock::now();
    for (int i = 0; i < kMessagesPerRound; ++i) peer->info("{} {} {}", "something happened", i, "src/Somewhere.cpp");
    spdlog += Clock::now() - start;
    ++rounds;
  }
  const int total = static_cast<int>(rounds * kMessagesPerRound);
  state.counters["splunk_ns"] = NanosecondsPer(splunk, total);
  state.counters["structured_ns"] = NanosecondsPer(record, total);
  state.counters["spdlog_ns"] = NanosecondsPer(spdlog, total);
  state.counters["splunk_to_spdlog"] = std::chrono::duration<double>(splunk) / std::chrono::duration<double>(spdlog);
  state.counters["structured_to_spdlog"] =
      std::chrono::duration<double>(record) / std::chrono::duration<double>(spdlog);
  spdlog::shutdown();
}
BENCHMARK(BM_LogCall)->Unit(benchmark::kMillisecond);

// Waits without sleeping, so the measured time is the logger's, not the waiting's; false after 20 s.
template <typename Condition>
bool SpinUntil(const Condition& condition) {
  const auto deadline = Clock::now() + zorvtest::kWaitLimit;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

std::size_t Discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

void BM_Delivery(benchmark::State& state) {
  static zorvtest::TestEnvironment environment;
  zorvtest::LocalServer collector({.tls = true, .keepAlive = true});
  collector.Script("POST", "/ingest/", zorvtest::Answer{200, "{}"});
  zorvtest::ScTrustLocalCertificate trust;
  zorvcore::debug::ScDebugEntry host("splunk.ingest.host.production", "127.0.0.1:" + std::to_string(collector.Port()));
  zorvnet::ConnectionMonitor::SetNetworkStateSource([] { return zorvnet::kNetworkStateAvailable; });
  zorvappsupport::analytics::InitializeSplunkLogger("bench-project");
  const auto logger = zorvappsupport::analytics::GetSplunkLogger(true);
  using namespace zorvcore::literals;
  zorvappsupport::analytics::StartSplunkLogger("u"_u8, "s"_u8, {}, "bench-project"_u8, {}, {});

  CURL* curl = curl_easy_init();
  const std::string url = collector.URL("/ingest/");
  const std::string caFile = zorvtest::LocalCertificate::Get().certificateFile.string();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=UTF-8");
  headers = curl_slist_append(headers, "X-API-KEY: bench-project");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);

  Clock::duration ours{}, theirs{};
  std::int64_t messages = 0;
  for (auto _ : state) {
    const std::size_t before = collector.Requests().size();
    auto start = Clock::now();
    for (int b = 0; b < kBatches; ++b) {
      for (int i = 0; i < kBatchSize; ++i) logger->Log(Message(i), zorvcore::utility::GetSystemTimePoint());
      // The next batch is logged once a send pass has taken this one (the queue holds 250 at most).
      if (!SpinUntil([&] { return !logger->GetEventLogger()->HasQueuedMessages(); })) break;
    }
    if (!SpinUntil([&] { return collector.Requests().size() >= before + kBatches; })) {
      state.SkipWithError("the collector did not get every batch");
      break;
    }
    ours += Clock::now() - start;
    std::vector<std::string> bodies;
    for (const auto& request : collector.Requests()) bodies.push_back(request.body);
    bodies.erase(bodies.begin(), bodies.begin() + static_cast<std::ptrdiff_t>(before));
    start = Clock::now();
    for (const std::string& body : bodies) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
      if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("libcurl failed");
    }
    theirs += Clock::now() - start;
    messages += kBatches * kBatchSize;
  }
  const double oursRate = messages / std::chrono::duration<double>(ours).count();
  const double theirsRate = messages / std::chrono::duration<double>(theirs).count();
  state.counters["logger_msgs_per_s"] = oursRate;
  state.counters["curl_msgs_per_s"] = theirsRate;
  state.counters["logger_to_curl"] = oursRate / theirsRate;
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  logger->Shutdown();
  zorvnet::ConnectionMonitor::SetNetworkStateSource({});
}
BENCHMARK(BM_Delivery)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
