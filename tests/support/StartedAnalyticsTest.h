#pragma once
// A fixture for events that travel the whole road in the test process: analytics started and opted in as a
// host does it (AnalyticsHost.h), uploads going to a local TLS server, the transport's debugging signal
// recorded. Header-only: include it from a folder that links zorvappsupport_objects and zorv_test_server.

#include <gtest/gtest.h>

#include <zorvcore/AppState.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/MainThread.h>

#include <optional>
#include <string>
#include <vector>

#include "AnalyticsHost.h"
#include "LocalServer.h"
#include "WaitUntil.h"
#include "zorvappsupport/analytics/SDMTransport.h"
#include "zorvappsupport/analytics/SDMUsageLogger.h"
#include "zorvappsupport/analytics/selftest/TransportTestSupport.h"
#include "zorvappsupport/feature/BetaFeature.h"
#include "zorvappsupport/licenseinfo/LicenseInfo.h"

namespace zorvtest {

class StartedAnalyticsTest : public ::testing::Test {
 protected:
  using Delivery = zorvappsupport::analytics::testsupport::SignalRecorder::Delivery;

  static void SetUpTestSuite() { ScAnalyticsHost::PrepareProcess(); }
  void SetUp() override {
    namespace analytics = zorvappsupport::analytics;
    zorvappsupport::feature::SetEntitlementForFeatures(zorvappsupport::feature::kExternalUser);
    zorvappsupport::LicenseInfo::RegisterLicenseInfo(zorvcore::Std8ToUTF8String("user@MorvexID"),
                                                     zorvcore::Std8ToUTF8String("user@example.org"), "free");
    zorvcore::threads::PumpMainThreadUntilIdle(kWaitLimit);
    zorvcore::appstatemanager::ResetAppStatesForTesting();
    mIngest.Script("POST", "/ingest", Answer{200, "{}"});
    mHost.emplace(ScAnalyticsHost::Options{.decision = analytics::OptOut::kOptedIn});
    ASSERT_TRUE(mHost->WaitUntilStarted());
    analytics::SDMUsageLogger::WithTransportLogger(
        [&](analytics::SDMTransport* transport) { mDebugging.emplace(transport->GetDebuggingSignal()); });
    ASSERT_TRUE(mDebugging);
  }
  void TearDown() override {
    mDebugging.reset();
    mHost.reset();
    zorvcore::appstatemanager::ResetAppStatesForTesting();
  }

  // What the debugging signal delivered so far of the event path `path` ("WORKFLOW|Subcategory|type|subtype").
  std::vector<Delivery> DeliveriesOf(const std::string& path) const {
    std::vector<Delivery> found;
    for (const auto& delivery : mDebugging->Deliveries()) {
      if (zorvappsupport::analytics::testsupport::PathOf(delivery.event) == path) found.push_back(delivery);
    }
    return found;
  }
  // The deliveries of `path` once one has come and what was queued for the main thread has run, so that a
  // second delivery would be there too.
  std::vector<Delivery> SettledDeliveriesOf(const std::string& path) const {
    EXPECT_TRUE(WaitUntil([&] { return !DeliveriesOf(path).empty(); }, Pump::kMainThread));
    zorvcore::threads::PumpMainThreadUntilIdle(kWaitLimit);
    return DeliveriesOf(path);
  }

  // A delivery that its rule admits: routed as `routing`, no key missing, none unexpected.
  static void ExpectValid(const Delivery& delivery, zorvappsupport::analytics::Routing routing) {
    const auto& results = delivery.status.mValidationResults;
    EXPECT_TRUE(results.IsValid());
    EXPECT_EQ(results.mRouting, routing);
    EXPECT_TRUE(results.mMissingRequiredKeys.empty());
    EXPECT_TRUE(results.mUnexpectedExtraKeys.empty());
  }

 private:
  LocalServer mIngest{{.tls = true}};
  ScTrustLocalCertificate mTrust;
  zorvcore::debug::ScDebugEntry mIngestHost{"maruvo.ingest.host", "127.0.0.1:" + std::to_string(mIngest.Port())};
  std::optional<ScAnalyticsHost> mHost;
  std::optional<zorvappsupport::analytics::testsupport::SignalRecorder> mDebugging;
};

}  // namespace zorvtest
