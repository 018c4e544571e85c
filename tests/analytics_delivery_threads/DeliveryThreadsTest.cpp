// Analytics delivery under threads: an opt-out while eight threads log stops every upload of what is logged
// after it returned, while the debugging signal goes on; start-up racing invalid events never hangs.
#include <gtest/gtest.h>
#include <zorvcore/Assert.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/MainThread.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "AnalyticsHost.h"
#include "LocalServer.h"
#include "WaitUntil.h"
#include "zorvappsupport/analytics/SDMUsageLogger.h"
#include "zorvappsupport/analytics/selftest/TransportTestSupport.h"
#include "zorvappsupport/feature/BetaFeature.h"

namespace zorvappsupport::analytics {
namespace {

using testsupport::SignalRecorder;
using testsupport::ValueOf;
using zorvtest::ScAnalyticsHost;
namespace usage = SDMUsageLogger;

constexpr int kThreads = 8;

// The value goes into content.type, the field by which the tests later tell "before-" events from
// "after-" ones, both in recorded deliveries and in request bodies.
void LogApproved(const std::string& value) {
  SDMEvent event("ZORVHOST", "Session", "settings", "loaded", kThrowException);
  event.AddSDMData("content", "type", zorvcore::Std8ToUTF8String(value));
  usage::LogEvent(event);
}

class DeliveryThreads : public ::testing::Test {
 protected:
  // Runs once ahead of the suite's first test, so both tests share one prepared process and its
  // entitlement.
  static void SetUpTestSuite() {
    ScAnalyticsHost::PrepareProcess();
    feature::SetEntitlementForFeatures(feature::kExternalUser);
  }
};

TEST_F(DeliveryThreads, NoRequestForAnEventLoggedAfterTheOptOutReturned) {
  zorvtest::LocalServer server{{.tls = true}};
  zorvtest::ScTrustLocalCertificate trust;
  server.Script("POST", "/ingest", zorvtest::Answer{200, "{}"});
  // The entry needs the server's port, so it can be made only once the server exists. It points
  // the ingest host at this machine before analytics starts.
  zorvcore::debug::ScDebugEntry host("maruvo.ingest.host", "127.0.0.1:" + std::to_string(server.Port()));
  zorvcore::debug::ScAssertCapture asserts;  // uploads racing the opt-out report the refusal
  ScAnalyticsHost analytics({.decision = OptOut::kOptedIn});
  ASSERT_TRUE(analytics.WaitUntilStarted());
  // Optional because a recorder can be built only inside the callback, where the transport is at
  // hand, yet has to outlive it. Declared after the host, the recorders are destroyed before it.
  std::optional<SignalRecorder> debugging;
  std::optional<SignalRecorder> uploading;
  usage::WithTransportLogger([&](SDMTransport* transport) {
    debugging.emplace(transport->GetDebuggingSignal());
    uploading.emplace(transport->GetUploadingSignal());
  });

  // Each thread reads this flag before it logs, and it is set only after SetOptOut has returned.
  // An "after-" event was therefore surely logged after the return, while one caught in between is
  // still named "before-" and breaks no check.
  std::atomic<bool> optedOut{false};
  std::atomic<int> loggedAfter{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // The count rises only once the opt-out is through, so the threads keep logging across it.
      // They stop at 160, but up to seven may already have passed the check at 159, so the total
      // can reach 167.
      for (int i = 0; loggedAfter.load() < kThreads * 20; ++i) {
        const bool after = optedOut.load();
        LogApproved((after ? "after-" : "before-") + std::to_string(t) + "-" + std::to_string(i));
        if (after) loggedAfter.fetch_add(1);
        if (i == 50 && t == 0) std::this_thread::yield();
      }
    });
  }
  // Waits until events are flowing, so that the opt-out lands in the middle of the logging.
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return debugging->Count() > 200; }));
  usage::SetOptOut(OptOut::kOptedOut);
  optedOut.store(true);
  for (auto& thread : threads) thread.join();
  zorvcore::threads::PumpMainThreadFor(std::chrono::milliseconds(300));  // late requests would arrive by now

  std::size_t afterOnDebugging = 0;
  for (const auto& delivery : debugging->Deliveries()) {
    afterOnDebugging += ValueOf(delivery.event, "content.type").value_or("").starts_with("after-");
  }
  // At least, not exactly, 160: each count follows its LogEvent call, and the last threads may
  // overshoot.
  EXPECT_GE(afterOnDebugging, static_cast<std::size_t>(kThreads * 20));
  // The transport itself stopped uploading (the ingest's own check of the decision aside).
  for (const auto& delivery : uploading->Deliveries()) {
    EXPECT_FALSE(ValueOf(delivery.event, "content.type").value_or("").starts_with("after-"));
  }
  // A request can be listed before its body has arrived. Searching it then could miss an "after-"
  // event, so all bodies must be read first.
  ASSERT_TRUE(zorvtest::WaitUntil([&] {
    const auto requests = server.Requests();
    return std::all_of(requests.begin(), requests.end(), [](const auto& request) { return request.bodyRead; });
  }));
  std::size_t beforeSent = 0;
  for (const auto& request : server.Requests()) {
    EXPECT_EQ(request.body.find("\"content.type\":\"after-"), std::string::npos);
    beforeSent += request.body.find("\"content.type\":\"before-") != std::string::npos;
  }
  // Without this, a run that uploaded nothing would meet the checks for absent "after-" events.
  EXPECT_GT(beforeSent, 0u);
}

TEST_F(DeliveryThreads, StartUpRacingInvalidEventsNeverHangs) {
  // A race shows only in some interleavings, so start-up is repeated with a new host each time,
  // against 80 invalid events from four threads.
  for (int run = 0; run < 50; ++run) {
    zorvcore::debug::ScAssertCapture asserts;  // every invalid event is reported
    ScAnalyticsHost analytics;
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 20; ++i) usage::LogEvent("ZORVHOST", "Unknown", "invalid", "event");
        done.fetch_add(1);
      });
    }
    // Called while the threads are already logging, which is what makes start-up and validation
    // overlap.
    usage::SetOptOut(OptOut::kOptedIn);
    const bool finished = zorvtest::WaitUntil(
        [&] {
          // Stays false if the callback does not run, so the wait then goes on until its time
          // limit.
          bool started = false;
          usage::WithTransportLogger([&](SDMTransport* transport) { started = transport->FinishInitComplete(); });
          return started && done.load() == 4;
        },
        zorvtest::Pump::kMainThread);
    // Joined before the assertion, because ASSERT_TRUE returns from the test and destroying a
    // joinable std::thread terminates the process.
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(finished) << "run " << run;
  }
}

}  // namespace
}  // namespace zorvappsupport::analytics
