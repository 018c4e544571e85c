// Three launches of the application sharing one registry: the first downloads the flags and promotes them at
// app state 5, the second (the service gone) answers from them without a request, the third (its clock past
// the expiry, the port refused) logs the "error" event and still answers from the cache.
#include <gtest/gtest.h>

#include <zorvcore/AppState.h>
#include <zorvcore/Assert.h>
#include <zorvcore/Clock.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/MainThread.h>
#include <zorvcore/RegistryKey.h>
#include <zorvcore/TestClock.h>
#include <zorvnet/Requests.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "FreshProcess.h"
#include "LocalPorts.h"
#include "SluvaneFixture.h"
#include "TestEnvironment.h"

namespace sluvanetest {
namespace {

namespace fs = std::filesystem;

// In seconds, as the clock arithmetic in Launch shows. The scripted answer and the clock jump of
// run 3 both use it, so a changed value keeps that jump past the expiry.
constexpr std::int64_t kTTL = 3600;

// A file that can't be opened gives an empty string, no error; for the run file std::stoi then
// throws.
std::string ReadText(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

// One launch: the origin and the run number come from files in the shared folder.
std::string Launch(const fs::path& folder) {
  // Each launch is a new process, so what the first one stores must reach the others on disk. Both
  // hives point into the shared folder before any other set-up, so the flags are not looked up
  // elsewhere.
  zorvcore::registry::SetHiveFile(zorvcore::RegistryRootKey::kUser, folder / "user.sqlite3");
  zorvcore::registry::SetHiveFile(zorvcore::RegistryRootKey::kMachine, folder / "machine.sqlite3");
  const int run = std::stoi(ReadText(folder / "run"));
  // Filled in run 3 only; the other runs keep the system clock. As a local of Launch it holds the
  // shifted time until the result has been built.
  std::optional<zorvcore::utility::ScTestClock> clock;
  if (run == 3) {
    clock.emplace();
    // Twice the lifetime, 2 * 3600 = 7200 seconds ahead, while the flags of run 1 last 3600. The
    // shift precedes StartSluvane, so start-up already sees an expired cache.
    clock->Clock().SetSystemTime(zorvcore::utility::GetSystemTimeTicks() +
                                 2 * kTTL * zorvcore::utility::kSystemTicksPerSecond);
  }
  const zorvcore::debug::ScAssertCapture asserts;
  zorvtest::ScAnalyticsHost::PrepareProcess();
  const zorvcore::debug::ScDebugEntry origin("zorvappsupport.sluvane.origin.production", ReadText(folder / "origin"));
  const zorvcore::debug::ScDebugEntry clientID("zorvappsupport.sluvane.client_id.production", "restart-client");
  const zorvcore::debug::ScDebugEntry secret("zorvappsupport.sluvane.client_secret.production", "gm1-restart");
  zorvtest::TokenHost tokens;
  zorvappsupport::LicenseInfo::RegisterLicenseInfo(U8("restart@MorvexID"), U8("restart@example.org"), "free");
  zorvcore::threads::PumpMainThreadUntilIdle(zorvtest::kWaitLimit);
  zorvtest::ScAnalyticsHost host({.decision = analytics::OptOut::kOptedIn});
  if (!host.WaitUntilStarted()) return "analytics did not start";
  // Optional because the transport is reachable only inside the callback. The recorder has to
  // exist before StartSluvane, or the start-up events would be missed.
  std::optional<analytics::testsupport::SignalRecorder> debugging;
  analytics::SDMUsageLogger::WithTransportLogger(
      [&](analytics::SDMTransport* transport) { debugging.emplace(transport->GetDebuggingSignal()); });

  feature::EnableSluvane(true);
  feature::StartSluvane();
  // The flag events in byte order: the start-up events and a download's are logged from different threads.
  const auto flagEvents = [&] {
    std::vector<std::string> entries;
    for (const auto& delivery : debugging->Deliveries()) {
      if (analytics::testsupport::PathOf(delivery.event) != kEventPath) continue;
      const auto value = [&](const char* key) {
        return analytics::testsupport::ValueOf(delivery.event, key).value_or("?");
      };
      // One entry looks like "enabled:restart-on:kOn;". A key the event lacks shows as "?", so it
      // can't be mistaken for a real value.
      entries.push_back(value("event.value") + ":" + value("content.name") + ":" + value("content.status") + ";");
    }
    std::sort(entries.begin(), entries.end());
    std::string text;
    for (const std::string& entry : entries) text += entry;
    return text;
  };
  // Looks for the text anywhere in the joined entries, so other events may come before or after
  // it. The main thread is pumped meanwhile, as work queued there would otherwise never run.
  const auto waitForEvent = [&](const std::string& text) {
    return zorvtest::WaitUntil([&] { return flagEvents().find(text) != std::string::npos; },
                               zorvtest::Pump::kMainThread);
  };
  if (run == 1) {
    // The download has to be in the cache before the state changes below, because that change
    // promotes what is there; raised earlier, it would leave nothing for the next launch.
    if (!zorvtest::WaitUntil([] { return feature::CacheKeyExists(feature::kSluvaneSource, 1); },
                             zorvtest::Pump::kMainThread)) {
      return "no download";
    }
    zorvcore::appstatemanager::SetState(zorvcore::appstatemanager::kWillTerminate);
  }
  // A failure is returned as text: the body runs in a child process, and the parent's comparison
  // then prints the reason together with the events seen so far.
  if (run == 2 && !waitForEvent("enabled:sluvane-fallback:kOff;")) return "no start-up events: " + flagEvents();
  if (run == 3 && !waitForEvent("error:no-value:no-value;")) return "no error event: " + flagEvents();
  // Network first, main thread second, since a finished request may still queue work there. Only
  // then are the token count and the events settled enough to report.
  zorvnet::WaitUntilIdle(zorvtest::kWaitLimit);
  zorvcore::threads::PumpMainThreadUntilIdle(zorvtest::kWaitLimit);
  return "on=" + std::to_string(feature::IsFeatureEnabledSluvane("restart-on")) +
         " fallback=" + std::to_string(feature::IsFeatureEnabledSluvane("sluvane-fallback")) +
         " tokens=" + std::to_string(tokens.Calls()) + " events=" + flagEvents();
}

// Runs during static initialisation, so the body is known under this name before a test starts.
// The RunInFreshProcess calls must use the same string.
const bool sRegistered = zorvtest::RegisterFreshProcessBody("Sluvane.Launch", &Launch);

TEST(SluvaneRestart, FlagsOfOneLaunchAnswerTheNextOnes) {
  const fs::path folder = zorvtest::TestEnvironment::Root() / "sluvane-restart";
  fs::create_directories(folder);
  {
    // The server lives only in this block; its end takes the service away from runs 2 and 3.
    zorvtest::LocalServer server;
    server.Script("GET", kPath, zorvtest::Answer{200, R"({"ttl":)" + std::to_string(kTTL) + R"(,"clients":{")" +
                                                          ClientKey() + R"(":{"releases":[{"meta":[{"k":"restart-on","v":")" +
                                                          Base64("kOn") + R"("},{"k":"sluvane-fallback","v":")" +
                                                          Base64("kOff") + R"("}]}]}}})"});
    WriteText(folder / "origin", server.URL());
    WriteText(folder / "run", "1");
    // Asked after the promotion: the flags answer already (the fall-back feature alone would be on).
    EXPECT_EQ(zorvtest::RunInFreshProcess("Sluvane.Launch", folder),
              "on=1 fallback=0 tokens=1 events=disabled:testFlag100Percent:no-value;"
              "disabled:testFlag50Percent:no-value;");
    // The flags were fetched with one request; the token call is counted by TokenHost, not here.
    EXPECT_EQ(server.Requests().size(), 1u);
  }
  std::string refused = zorvtest::URLWithoutListener();
  refused.pop_back();
  WriteText(folder / "origin", refused);
  WriteText(folder / "run", "2");
  // No token is asked for while the cache is fresh. The word "enabled" does not mean the feature
  // is on: sluvane-fallback is logged as enabled with status kOff, and the query answers 0.
  EXPECT_EQ(zorvtest::RunInFreshProcess("Sluvane.Launch", folder),
            "on=1 fallback=0 tokens=0 events=enabled:restart-on:kOn;enabled:sluvane-fallback:kOff;");
  WriteText(folder / "run", "3");
  // One token shows that the expired cache led to a download attempt. The error entry comes last
  // because "er" sorts after "en".
  EXPECT_EQ(zorvtest::RunInFreshProcess("Sluvane.Launch", folder),
            "on=1 fallback=0 tokens=1 events=enabled:restart-on:kOn;enabled:sluvane-fallback:kOff;"
            "error:no-value:no-value;");
}

}  // namespace
}  // namespace sluvanetest
