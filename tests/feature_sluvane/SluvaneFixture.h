#pragma once
// What the remote feature-flag tests share: the local server that plays the flag service, the settings that
// point the client at it, a token host, started analytics whose debugging signal records the flag events,
// captured traces, log records and assertions (checked for secrets after every test), and helpers for the
// two cache keys of the source "Sluvane".

#include <gtest/gtest.h>

#include <zorvcore/AppState.h>
#include <zorvcore/Assert.h>
#include <zorvcore/Base64.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Guid.h>
#include <zorvcore/Log.h>
#include <zorvcore/MainThread.h>
#include <zorvcore/Trace.h>
#include <zorvnet/Requests.h>

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "AnalyticsHost.h"
#include "LocalServer.h"
#include "TokenHost.h"
#include "WaitUntil.h"
#include "zorvappsupport/analytics/SDMTransport.h"
#include "zorvappsupport/analytics/SDMUsageLogger.h"
#include "zorvappsupport/analytics/selftest/TransportTestSupport.h"
#include "zorvappsupport/feature/BetaFeature.h"
#include "zorvappsupport/feature/FeatureCache.h"
#include "zorvappsupport/feature/Sluvane.h"
#include "zorvappsupport/feature/src/SluvaneClient.h"
#include "zorvappsupport/licenseinfo/LicenseInfo.h"

namespace sluvanetest {

using zorvcore::UTF8String;
namespace feature = zorvappsupport::feature;
namespace analytics = zorvappsupport::analytics;
namespace appstate = zorvcore::appstatemanager;

inline UTF8String U8(const std::string& text) { return zorvcore::Std8ToUTF8String(text); }
inline std::string S(const UTF8String& text) { return zorvcore::UTF8ToStd8String(text); }
// A fresh GUID follows the prefix, so a search for the value in captured text cannot match by
// chance.
inline std::string Unique(const std::string& prefix) {
  return prefix + zorvcore::UTF8ToStd8String(zorvcore::Guid::CreateUnique().AsUTF8String());
}
// A user id of the form the identity service gives.
inline std::string UserID(const std::string& prefix) { return Unique(prefix) + "@MorvexID"; }
inline std::string Base64(const std::string& text) {
  return S(zorvcore::utility::EncodeBinaryDataToUTF8String(text));
}

constexpr const char* kPath = "/vrelk/api/v2/feature";
// Flag events are picked out of the other analytics traffic by comparing this whole path.
constexpr const char* kEventPath = "OPERATIONAL|Sluvane|info|sluvane-feature-flag";

using Records = std::map<std::string, std::pair<std::string, feature::FeatureState>>;

// Returns a map sorted by name, so tests can compare the complete content of a key without
// depending on the order of its records.
inline Records ReadKey(std::uint32_t key) {
  feature::FeatureCache cache(feature::kSluvaneSource, key);
  cache.ReadCachedValues();
  Records records;
  for (const auto& record : cache.GetFeatures()) records[S(record.mID)] = {S(record.mPayload), record.mState};
  return records;
}

// The ttl is signed and relative to now: -10 writes a key that has already expired and so calls
// for a download, while 3600 writes a current one. The records get the override state.
inline void WriteKey(std::uint32_t key, const std::vector<std::pair<std::string, std::string>>& flags,
                     std::int64_t ttl) {
  feature::FeatureCache cache(feature::kSluvaneSource, key);
  for (const auto& [name, payload] : flags) cache.AddFeature(U8(name), U8(payload), feature::kOverride);
  cache.SetSignedExpiry(ttl);
  cache.WriteCachedValues();
}

// A flag entry of a reply: name and the text put in "v" as it stands.
struct Entry {
  std::string k;
  std::string v;
};
// Encodes the payload as the service does. Tests that need a broken payload build an Entry
// directly instead.
inline Entry Flag(const std::string& name, const std::string& payload) { return {name, Base64(payload)}; }

// Computed anew on each call, because the product key differs in staging. A test has to switch the
// environment before it builds a reply.
inline std::string ClientKey() {
  return S(feature::MakeSluvaneClientKey(feature::MakeSluvaneProductKey()));
}

// A reply body for this process's client key with one release holding `entries`.
inline std::string Reply(const std::vector<Entry>& entries, const std::string& ttl = "300") {
  // Flag("a", "kOn") becomes {"k":"a","v":"a09u"}, with commas between entries. Names are inserted
  // without escaping, so a test must escape them itself. The ttl is pasted as raw text, which
  // allows malformed values such as "300" in quotes.
  std::string meta;
  for (const Entry& entry : entries) {
    meta += (meta.empty() ? "" : ",") + std::string(R"({"k":")") + entry.k + R"(","v":")" + entry.v + R"("})";
  }
  return R"({"ttl":)" + ttl + R"(,"clients":{")" + ClientKey() + R"(":{"releases":[{"meta":[)" + meta + "]}]}}}";
}

// (value, name, status) of a flag event.
using FlagEvent = std::tuple<std::string, std::string, std::string>;

// Members are constructed in the order of their declaration: the servers and random credentials
// come first because the debug entries are initialized from them.
class SluvaneTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { zorvtest::ScAnalyticsHost::PrepareProcess(); }

  SluvaneTest()
      : ingestHost("maruvo.ingest.host", "127.0.0.1:" + std::to_string(ingest.Port())),
        originProduction("zorvappsupport.sluvane.origin.production", server.URL()),
        originStaging("zorvappsupport.sluvane.origin.staging", server.URL()),
        clientIDProduction("zorvappsupport.sluvane.client_id.production", clientID),
        clientIDStaging("zorvappsupport.sluvane.client_id.staging", stagingClientID),
        secretProduction("zorvappsupport.sluvane.client_secret.production", secret),
        secretStaging("zorvappsupport.sluvane.client_secret.staging", stagingSecret) {}

  // The reset comes first so that a download already spent by an earlier test does not block this
  // one.
  void SetUp() override {
    feature::ResetSluvaneForTesting();
    ClearKeys();
    appstate::ResetAppStatesForTesting();
    feature::SetEntitlementForFeatures(feature::kExternalUser);
    // Scripted before analytics starts, so that events sent during start-up find an answer.
    ingest.Script("POST", "/ingest", zorvtest::Answer{200, "{}"});
    analyticsHost.emplace(zorvtest::ScAnalyticsHost::Options{.decision = analytics::OptOut::kOptedIn});
    ASSERT_TRUE(analyticsHost->WaitUntilStarted());
    // The recorder attaches to the transport's signal here, before a test can start the client, so
    // the start-up events are recorded too.
    analytics::SDMUsageLogger::WithTransportLogger(
        [&](analytics::SDMTransport* transport) { debugging.emplace(transport->GetDebuggingSignal()); });
    ASSERT_TRUE(debugging);
    RegisterUser(userGUID);
  }

  void TearDown() override {
    // The client is reset and outstanding work is drained while the recorder, the host and the
    // servers still exist.
    feature::ResetSluvaneForTesting();
    EXPECT_TRUE(zorvnet::WaitUntilIdle(zorvtest::kWaitLimit));
    zorvcore::threads::PumpMainThreadUntilIdle(zorvtest::kWaitLimit);
    // The recorder goes before the analytics host that owns the signal it listens to.
    debugging.reset();
    analyticsHost.reset();
    ClearKeys();
    appstate::ResetAppStatesForTesting();
    // Comes last, so that text captured during the teardown is searched as well.
    ExpectNoSecretCaptured();
  }

  static void ClearKeys() {
    feature::DeleteCacheKey(feature::kSluvaneSource, 0);
    feature::DeleteCacheKey(feature::kSluvaneSource, 1);
  }

  // Pumps the main thread before returning, so work that the user change queued there has run when
  // the test goes on.
  static void RegisterUser(const std::string& guid) {
    zorvappsupport::LicenseInfo::RegisterLicenseInfo(U8(guid), U8(guid + "@example.org"), "free");
    zorvcore::threads::PumpMainThreadUntilIdle(zorvtest::kWaitLimit);
  }

  // Switches the client on and runs the registrar's initialization hook.
  static void Start() {
    // The switch has to be on before the hook runs; with it off, the hook succeeds without
    // downloading.
    feature::EnableSluvane(true);
    EXPECT_TRUE(feature::StartSluvane());
  }

  // Rebuilds the list from the recorded deliveries at each call, in delivery order. "<absent>"
  // marks a key missing from the event, as opposed to the "no-value" text the client itself sends.
  std::vector<FlagEvent> FlagEvents() const {
    std::vector<FlagEvent> events;
    for (const auto& delivery : debugging->Deliveries()) {
      if (analytics::testsupport::PathOf(delivery.event) != kEventPath) continue;
      const auto value = [&](const char* key) {
        return analytics::testsupport::ValueOf(delivery.event, key).value_or("<absent>");
      };
      events.emplace_back(value("event.value"), value("content.name"), value("content.status"));
    }
    return events;
  }

  // Pumps the main thread until `count` flag events have been broadcast.
  bool WaitForFlagEvents(std::size_t count) const {
    // More events than asked for also end the wait, so a test that needs an exact number compares
    // the list afterwards.
    return zorvtest::WaitUntil([&] { return FlagEvents().size() >= count; }, zorvtest::Pump::kMainThread);
  }

  static bool WaitForDeferredKey() {
    return zorvtest::WaitUntil([] { return feature::CacheKeyExists(feature::kSluvaneSource, 1); },
                               zorvtest::Pump::kMainThread);
  }

  // Joins traces, assertions and log records into one text and searches it for the first token,
  // both secrets and both client ids. Log values are included when they hold text; other value
  // types contribute their names alone.
  void ExpectNoSecretCaptured() const {
    std::string captured = traces.Text();
    for (const auto& report : asserts.Reports()) captured += report.condition + S(report.message) + report.details;
    for (const auto& record : logs.Records()) {
      captured += record->message;
      for (const auto& value : record->values) {
        captured += std::string(value.Name());
        if (const auto* text = std::get_if<UTF8String>(&value.value)) captured += S(*text);
      }
    }
    for (const std::string& secretText : {zorvtest::TokenHost::Token(1), secret, stagingSecret, clientID,
                                          stagingClientID}) {
      EXPECT_EQ(captured.find(secretText), std::string::npos) << "captured: " << secretText;
    }
  }

  // The analytics ingest server speaks TLS, so its certificate has to be trusted while the test
  // runs. The flag server below uses the default options.
  zorvtest::LocalServer ingest{{.tls = true}};
  const zorvtest::ScTrustLocalCertificate trust;
  zorvtest::LocalServer server;
  const std::string clientID = Unique("client-");
  const std::string stagingClientID = Unique("staging-client-");
  const std::string secret = Unique("gm1-secret-");
  const std::string stagingSecret = Unique("stg-secret-");
  const std::string userGUID = UserID("guid-");
  // These scoped settings refer the client to the servers and credentials above. They are
  // destroyed before them, so no setting outlives the server it points to.
  const zorvcore::debug::ScDebugEntry ingestHost;
  const zorvcore::debug::ScDebugEntry originProduction;
  const zorvcore::debug::ScDebugEntry originStaging;
  const zorvcore::debug::ScDebugEntry clientIDProduction;
  const zorvcore::debug::ScDebugEntry clientIDStaging;
  const zorvcore::debug::ScDebugEntry secretProduction;
  const zorvcore::debug::ScDebugEntry secretStaging;
  // Set ahead of the capture below so that the client's detailed traces are recorded; several
  // tests wait for them or search them.
  const zorvcore::debug::ScTraceLevel traceLevel{"Sluvane", 7};
  const zorvcore::debug::ScTraceCapture traces;
  const zorvcore::debug::ScAssertCapture asserts;
  const zorvcore::logging::ScLogCapture logs;
  zorvtest::TokenHost tokens;
  // Optional because SetUp builds the host once the ingest answer is scripted and TearDown ends it
  // at a chosen point, ahead of the secret search.
  std::optional<zorvtest::ScAnalyticsHost> analyticsHost;
  std::optional<analytics::testsupport::SignalRecorder> debugging;
};

}  // namespace sluvanetest
