// zorvhost with "[analytics] sdk=zorvmaruvo": the sample host loads the binding before its registrars run and
// hands over the keys of its settings; its session reaches the TLS ingest server through the binding.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "HostRun.h"
#include "LocalServer.h"
#include "MaruvoTestSupport.h"
#include "TestEnvironment.h"

namespace {

// With the host's decision ("in") or none (the SDK decides).
class MaruvoHost : public ::testing::TestWithParam<const char*> {};

TEST_P(MaruvoHost, ASessionGoesThroughTheBindingWithItsKeys) {
  const std::string decision = GetParam();
  zorvtest::LocalServer server{{.tls = true}};
  server.Script("POST", "/ingest", zorvtest::Answer{200, "{}"});
  const auto settings = zorvtest::TestEnvironment::Root() / "maruvo.settings";
  {
    std::ofstream file(settings);
    file << "[identity]\nname=Zorv Sample Host\nshort_name=zorvhost\ncompany=Morvex\nversion=1.0.0\n"
            "build=1.Local\nvek_code=ZHST\nlanguage=en_US\n"
            "[analytics]\napi_key=host-key\nproject=host-project\nproverbial_bit=1\n"
         << (decision.empty() ? "" : "decision=" + decision + "\n")
         << "sdk=zorvmaruvo\nsdk.selection=3\nsdk.project=host-sdk-project\n";
    for (int platform : {0, 1}) {
      for (int codeline : {0, 1}) {
        for (int environment : {0, 1}) {
          file << "sdk.guid." << platform << "." << codeline << "." << environment << "="
               << zorvtest::TestGuid(platform, codeline, environment) << "\n";
        }
      }
    }
    file << "[user]\nmorvex_id=user@MorvexID\nemail=user@example.org\nservice_level=free\ninternal=false\n"
            "[debug]\nmaruvo.ingest.host=127.0.0.1:"
         << server.Port() << "\nzorvnet.ca_bundle=" << zorvtest::LocalCertificate::Get().certificateFile.string()
         << "\n";
  }
  const zorvtest::HostRun run = zorvtest::RunHost({"--settings=" + settings.string()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  ASSERT_FALSE(server.Requests().empty()) << run.out << run.err;
  // The host's decision goes in before the binding is ready, so the SDK never decides first.
  EXPECT_EQ(run.err.find("SetOptOut"), std::string::npos) << run.err;
  ASSERT_TRUE(zorvtest::WaitForBodies(server, server.Requests().size()));

  std::vector<std::string> states;
  std::set<std::string> sessions;
  bool hostEvent = false;
  for (const auto& batch : zorvtest::ReadBatches(server)) {
    EXPECT_EQ(batch.apiKey, zorvtest::TestGuid(0, 0, 0));
    for (std::size_t i = 0; i < batch.events.size(); ++i) {
      const auto& data = batch.events[i];
      EXPECT_EQ(batch.projects[i], "host-sdk-project");
      EXPECT_EQ(data.at("event.user_guid"), "user@MorvexID");
      EXPECT_FALSE(data.contains("user.service_level"));  // the transport's identity stays off the SDK road
      sessions.insert(data.at("event.session_guid"));
      if (data.at("event.workflow") == "APP" && data.at("event.subcategory") == "State") {
        states.push_back(data.at("event.subtype"));
      }
      hostEvent = hostEvent || data.at("event.workflow") == "ZORVHOST";
    }
  }
  // The SDK registry lets go of the transport at state 7 before that state's event is logged.
  EXPECT_EQ(states, (std::vector<std::string>{"initialized-state", "event-loop-running-state", "app-running-state",
                                              "prepare-to-quit-state", "will-terminate-state",
                                              "event-loop-terminated-state"}));
  EXPECT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions.begin()->size(), 36u);
  EXPECT_TRUE(hostEvent);
}

INSTANTIATE_TEST_SUITE_P(Decisions, MaruvoHost, ::testing::Values("in", ""),
                         [](const auto& info) { return std::string(*info.param ? "HostDecides" : "SDKDecides"); });

}  // namespace
