// The remote logger under load: many threads log while batches go out to the local collector and Shutdown
// runs; afterwards nothing more is sent, and every thread's messages arrived in the order it logged them.
#include <gtest/gtest.h>
#include <zorvcore/Json.h>
#include <zorvcore/TimeScale.h>
#include <zorvnet/ConnectionMonitor.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "LocalServer.h"
#include "WaitUntil.h"
#include "zorvappsupport/analytics/src/EventLogger.h"
#include "zorvappsupport/analytics/src/SplunkLogger.h"
#include "zorvappsupport/analytics/src/SplunkLoggerImplementation.h"

namespace zorvappsupport::analytics {
namespace {

namespace json = zorvcore::serialization;
using namespace zorvcore::literals;

constexpr int kThreads = 8;
constexpr int kMessagesPerThread = 400;

TEST(RemoteLoggerThreads, ManyThreadsLogWhileBatchesGoOutAndShutdownRuns) {
  zorvcore::threads::ScopedTimeScale timeScale(0.01);
  zorvnet::ConnectionMonitor::SetNetworkStateSource([] { return zorvnet::kNetworkStateAvailable; });
  zorvtest::LocalServer collector({.tls = true});
  zorvtest::ScTrustLocalCertificate trust;
  std::atomic<int> answered{0};
  collector.Script("POST", "/ingest/", [&answered](const zorvtest::RecordedRequest&) {
    return zorvtest::Answer{++answered % 3 == 0 ? 500 : 200, "{}", "application/json", {},
                            std::chrono::milliseconds(2)};
  });
  zorvcore::debug::ScDebugEntry host("splunk.ingest.host.production", "127.0.0.1:" + std::to_string(collector.Port()));
  InitializeSplunkLogger("the-project");
  const auto logger = GetSplunkLogger(true);
  StartSplunkLogger("u"_u8, "s"_u8, {}, "the-project"_u8, {}, {});

  std::atomic<int> running{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kMessagesPerThread; ++i) {
        std::any message = json::MakeJSONObject();
        json::AddToObject(message, "event.message", std::to_string(t) + ":" + std::to_string(i));
        logger->Log(std::move(message), zorvcore::utility::GetSystemTimePoint());
      }
      --running;
    });
  }
  // At least one batch out (all threads may have finished before the first one went).
  ASSERT_TRUE(zorvtest::WaitUntil([&] {
    const std::size_t sent = collector.Requests().size();
    return sent >= 3 || (sent >= 1 && running == 0);
  }));
  std::thread stopper([&] { logger->Shutdown(); });
  stopper.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a request already on the wire is recorded
  const std::size_t sentBeforeTheEnd = collector.Requests().size();
  for (auto& thread : threads) thread.join();
  logger->GetEventLogger()->TrySendLogs();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for a request that should not come
  EXPECT_EQ(collector.Requests().size(), sentBeforeTheEnd);
  EXPECT_FALSE(zorvnet::ConnectionMonitor::IsStarted());

  std::map<int, int> lastOfThread;
  for (const auto& request : collector.Requests()) {
    if (!request.bodyRead) continue;
    const auto body = json::JSONParse(std::string_view(request.body));
    ASSERT_TRUE(body);
    for (const auto& event : std::any_cast<const json::grammar::array&>(*json::GetVariantInObject(*body, "events"))) {
      const auto data = json::GetVariantInObject(*event, "data");
      const std::string text =
          zorvcore::UTF8ToStd8String(std::any_cast<zorvcore::UTF8String>(*json::GetVariantInObject(*data, "event.message")));
      const int thread = std::stoi(text.substr(0, text.find(':')));
      const int index = std::stoi(text.substr(text.find(':') + 1));
      const auto last = lastOfThread.find(thread);
      if (last != lastOfThread.end()) {
        EXPECT_GT(index, last->second) << text;
      }
      lastOfThread[thread] = index;
    }
  }
  EXPECT_FALSE(lastOfThread.empty());
  zorvnet::ConnectionMonitor::SetNetworkStateSource({});
}

// The project id is written by the host and read by every start, user change and batch, from any thread.
TEST(RemoteLoggerThreads, TheProjectIDIsReadWhileItIsWritten) {
  const std::string ids[] = {"first-project-id-long-enough-to-allocate", "second-project-id-long-enough-too"};
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (t % 2 == 0) {
          InitializeSplunkLogger(ids[i % 2]);
        } else if (const std::string id = GetSplunkLoggerProjectID(); !id.empty() && id != ids[0] && id != ids[1]) {
          torn = true;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(torn);
}

}  // namespace
}  // namespace zorvappsupport::analytics
