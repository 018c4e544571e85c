// The SDK binding and the feedback client under threads: many threads handing events to one instance while
// its task sends them, and feedback reports racing the state-5 teardown of the feedback transport.
#include <gtest/gtest.h>
#include <zorvcore/AppState.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Errors.h>
#include <zorvcore/MainThread.h>
#include <zorvcore/TimeScale.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../analytics_maruvo/FeedbackTestSupport.h"
#include "../analytics_maruvo/MaruvoTestSupport.h"
#include "AnalyticsHost.h"
#include "LocalServer.h"
#include "WaitUntil.h"
#include "zorvappsupport/analytics/SDMProlongoFeedback.h"
#include "zorvappsupport/analytics/src/SDMProlongoFeedbackInternal.h"
#include "zorvappsupport/licenseinfo/LicenseInfo.h"
#include "zorvmaruvo/MaruvoBinding.h"
#include "zorvmaruvo/MaruvoSDK.h"

namespace {

namespace analytics = zorvappsupport::analytics;
using namespace zorvcore::literals;

// Both tests use this count, so the totals are 8 * 250 = 2000 events in the first and 8 * 40 = 320
// reports per round in the second.
constexpr int kThreads = 8;

TEST(MaruvoThreads, EveryEventOfEightThreadsIsSentOnce) {
  zorvtest::LocalServer server{{.tls = true}};
  server.Script("POST", "/ingest", zorvtest::Answer{200, "{}"});
  const zorvtest::ScTrustLocalCertificate trust;
  const zorvcore::debug::ScDebugEntry host("maruvo.ingest.host", "127.0.0.1:" + std::to_string(server.Port()));
  const zorvcore::threads::ScopedTimeScale fast(0.05);
  std::unique_ptr<analytics::SDMAdvancedAnalyticsLibraryAPI> instance(
      zorvmaruvo::MakeInstance(zorvtest::TestKeys(), {}, false));
  ASSERT_NE(instance, nullptr);
  constexpr int kPerThread = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        analytics::SDMEvent event("SDK", "Threads", "event", "sent", analytics::kThrowException);
        // The index is unique across threads: thread 3 with i = 10 sends 3 * 250 + 10 = 760, and
        // the threads together cover 0 to 1999. Lost and repeated events can therefore be told
        // apart later.
        event.AddSDMData("content", "index", zorvcore::Std8ToUTF8String(std::to_string(t * kPerThread + i)));
        instance->SendEvent(event, analytics::SDMEventStatus(analytics::ValidationResults{}));
        // Flushes at i = 0, 97 and 194 give three per thread, so explicit flushes overlap with
        // other threads' events and with the sending task.
        if (i % 97 == 0) instance->FlushPendingEvents();
      }
    });
  }
  // After the joins no more events can be added, so the counters read below can settle on their
  // final values.
  for (auto& thread : threads) thread.join();
  // The cast is needed to reach Counts(), which the test reads from the concrete type. On a
  // reference it throws std::bad_cast if MakeInstance returned another type.
  auto& sdk = dynamic_cast<zorvmaruvo::MaruvoSDK&>(*instance);
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return sdk.Counts().sent == kThreads * kPerThread; }));
  // The sender's counters and the server's record are kept separately, so the test waits until the
  // server holds as many bodies as batches were sent.
  ASSERT_TRUE(zorvtest::WaitForBodies(server, sdk.Counts().batchesSent));
  std::set<std::string> indexes;
  std::size_t total = 0;
  for (const auto& batch : zorvtest::ReadBatches(server)) {
    EXPECT_LE(batch.events.size(), zorvmaruvo::MaruvoSender::kBatchSize);
    for (const auto& event : batch.events) {
      // The group "content" and the name "index" arrive joined by a dot. at() throws if an event
      // came without the field, so such an event cannot pass unnoticed.
      indexes.insert(event.at("content.index"));
      ++total;
    }
  }
  // The two checks work together: the total rules out missing or extra events, and a set of the
  // same size rules out duplicates, since a repeated index would be stored once.
  EXPECT_EQ(total, static_cast<std::size_t>(kThreads * kPerThread));
  EXPECT_EQ(indexes.size(), total);
  EXPECT_EQ(sdk.Counts().dropped, 0u);
}

// Reports racing state 5 on other threads: each answers 0 (its event went into a live transport) or eUnknown;
// none touches a destroyed transport, and after the teardown every report answers eUnknown.
TEST(ProlongoThreads, ReportsRacingState5UseALiveTransportOrAnswerUnknown) {
  zorvtest::ScAnalyticsHost::PrepareProcess();
  zorvtest::LocalServer server{{.tls = true}};
  server.Script("POST", "/ingest", zorvtest::Answer{200, "{}"});
  const zorvtest::ScTrustLocalCertificate trust;
  const zorvtest::ScFeedbackSettings settings(server.Port());
  const zorvcore::debug::ScDebugEntry noConsole("Prolongo.LogReporting", "false");
  zorvappsupport::LicenseInfo::RegisterLicenseInfo("racer@MorvexID"_u8, ""_u8, "free");
  zorvcore::threads::PumpMainThreadUntilIdle(zorvtest::kWaitLimit);
  for (int round = 0; round < 5; ++round) {
    // State 5 destroys the transport at the end of each round, so it must be created again here.
    // Repeating the round gives the race several chances to fall differently.
    ASSERT_TRUE(analytics::Prolongo::FeedbackInitHook());
    ASSERT_NE(analytics::Prolongo::GetFeedbackTransport(), nullptr);
    // The threads spin on this flag until all have been started. It is released just before the
    // state change, so that the reports overlap with the teardown instead of finishing ahead of
    // it.
    std::atomic<bool> go{false};
    std::atomic<int> accepted{0};
    std::atomic<int> refused{0};
    std::atomic<int> other{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < 40; ++i) {
          const int result = analytics::Prolongo::ReportTextualFeedback("s"_u8, "c"_u8, "n"_u8, false, ""_u8);
          (result == 0 ? accepted : result == zorvcore::eUnknown ? refused : other).fetch_add(1);
        }
      });
    }
    go.store(true);
    zorvcore::appstatemanager::SetState(zorvcore::appstatemanager::kWillTerminate);
    for (auto& thread : threads) thread.join();
    zorvcore::threads::PumpMainThreadUntilIdle(zorvtest::kWaitLimit);
    // Only the sum is fixed, at 320. How it splits depends on scheduling, and a round with no
    // accepted or no refused report is valid.
    EXPECT_EQ(accepted.load() + refused.load(), kThreads * 40);
    EXPECT_EQ(other.load(), 0);
    // The joins and the pump are done, so this report runs strictly after the teardown and has
    // just one allowed answer.
    EXPECT_EQ(analytics::Prolongo::ReportTextualFeedback("s"_u8, "c"_u8, "n"_u8, false, ""_u8), zorvcore::eUnknown);
  }
  // What the instances handed over is sent before the process ends, as the binding's exit function does.
  zorvmaruvo::DrainAtExit();
  // Draining empties the binding's queue before the local server goes out of scope, so no event is
  // left to be sent to a closed port.
  EXPECT_EQ(zorvmaruvo::GetBindingCounts().queued, 0u);
}

}  // namespace
