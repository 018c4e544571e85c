// zorvhost with analytics on, as a child process whose settings point its direct ingest at the local TLS
// server: what a whole session sends (app states 1 to 7, the licensing event, the host's events, the merged
// repeat once with its count, never the LOCAL event), what the console dump shows, an opted-out session, the
// demo script's event logged twice, and the launch metrics of a first and a later launch.
#include <gtest/gtest.h>

#include <zorvcore/Json.h>
#include <zorvcore/Strings.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "LocalServer.h"
#include "HostRun.h"
#include "TestEnvironment.h"

namespace {

namespace json = zorvcore::serialization;

using zorvtest::HostRun;

// The "data" object of each recorded request, as key -> value.
std::vector<std::map<std::string, std::string>> SentData(const zorvtest::LocalServer& server) {
  std::vector<std::map<std::string, std::string>> sent;
  for (const auto& request : server.Requests()) {
    const auto document = json::JSONParseOrThrow(std::string_view(request.body));
    const auto& events = std::any_cast<const json::grammar::array&>(*json::GetVariantInObject(document, "events"));
    std::map<std::string, std::string> data;
    for (const auto& [key, value] : std::any_cast<const json::grammar::object&>(
             *json::GetVariantInObject(events.at(0), "data"))) {
      data[zorvcore::UTF8ToStd8String(key)] = zorvcore::UTF8ToStd8String(std::any_cast<zorvcore::UTF8String>(*value));
    }
    sent.push_back(std::move(data));
  }
  return sent;
}

std::string PathOf(const std::map<std::string, std::string>& data) {
  return data.at("event.workflow") + "|" + data.at("event.subcategory") + "|" + data.at("event.type") + "|" +
         data.at("event.subtype");
}

class HostAnalytics : public ::testing::Test {
 protected:
  HostAnalytics() { mServer.Script("POST", "/ingest", zorvtest::Answer{200, "{}"}); }

  HostRun RunHost(const std::string& decision, std::vector<std::string> extraArguments = {}) {
    const auto folder = zorvtest::TestEnvironment::Root();
    const auto settings = folder / "analytics.settings";
    std::ofstream(settings) << "[identity]\nname=Zorv Sample Host\nshort_name=zorvhost\ncompany=Morvex\n"
                               "version=1.0.0\nbuild=1.Local\nvek_code=ZHST\nlanguage=en_US\n"
                               "[analytics]\napi_key=host-key\nproject=host-project\nproverbial_bit=1\n"
                            << (decision.empty() ? "" : "decision=" + decision + "\n")
                            << "[user]\nmorvex_id=user@MorvexID\nemail=user@example.org\nservice_level=free\n"
                               "internal=false\n"
                               "[debug]\nmaruvo.ingest.host=127.0.0.1:"
                            << mServer.Port() << "\nzorvnet.ca_bundle="
                            << zorvtest::LocalCertificate::Get().certificateFile.string()
                            << "\nmaruvo.print.to.console.requires.relaunch=true\n[trace]\nsdm.analytics=1\n";
    extraArguments.insert(extraArguments.begin(), "--settings=" + settings.string());
    return zorvtest::RunHost(extraArguments);
  }

  zorvtest::LocalServer mServer{{.tls = true}};
};

std::size_t CountOf(const std::vector<std::string>& paths, const std::string& path) {
  return static_cast<std::size_t>(std::count(paths.begin(), paths.end(), path));
}

TEST_F(HostAnalytics, ASessionSendsItsStatesAndEventsAndPrintsThemAll) {
  const HostRun run = RunHost("in");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const auto sent = SentData(mServer);
  std::vector<std::string> paths;
  for (const auto& data : sent) paths.push_back(PathOf(data));
  for (const char* state : {"initialized-state", "event-loop-running-state", "app-running-state",
                            "prepare-to-quit-state", "will-terminate-state", "event-loop-terminated-state",
                            "terminating-state"}) {
    EXPECT_EQ(CountOf(paths, std::string("APP|State|enter|") + state), 1u) << state;
  }
  EXPECT_EQ(CountOf(paths, "APP|Lifecycle|licensing|complete"), 1u);
  EXPECT_EQ(CountOf(paths, "ZORVHOST|Session|settings|loaded"), 1u);
  EXPECT_EQ(CountOf(paths, "ZORVHOST|Session|command|test-run"), 0u);
  ASSERT_EQ(CountOf(paths, "ZORVHOST|Session|heartbeat|tick"), 1u);
  for (const auto& data : sent) {
    if (PathOf(data) == "ZORVHOST|Session|heartbeat|tick") {
      EXPECT_EQ(data.at("event.count"), "3");
    }
    EXPECT_EQ(data.at("event.user_guid"), "user@MorvexID");
  }
  EXPECT_EQ(mServer.Requests().at(0).Header("x-api-key"), "host-key");

  // The console dump (the default trace sink writes to stderr): every event, the LOCAL one in its banner.
  EXPECT_NE(run.err.find("APP|State|enter|terminating-state\t"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("APP|Lifecycle|licensing|complete\t"), std::string::npos);
  EXPECT_NE(run.err.find("ZORVHOST|Session|settings|loaded\t"), std::string::npos);
  // The merged repeat as flushed (its copies are marked " **CONCENTRATED**" only once start-up has ended).
  EXPECT_NE(run.err.find("ZORVHOST|Session|heartbeat|tick\t"), std::string::npos);
  EXPECT_NE(run.err.find("*  Routing is LOCAL. No data being sent to Morvex. *"), std::string::npos);
  EXPECT_NE(run.err.find("* ZORVHOST|Session|command|test-run\t"), std::string::npos);
}

TEST_F(HostAnalytics, AnOptedOutSessionSendsNothingAndStillPrints) {
  const HostRun run = RunHost("out");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(mServer.Requests().size(), 0u);
  EXPECT_NE(run.err.find("ZORVHOST|Session|settings|loaded\t"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("APP|State|enter|app-running-state\t"), std::string::npos);
  EXPECT_EQ(run.err.find("APP|Lifecycle|licensing|complete"), std::string::npos);
}

TEST_F(HostAnalytics, TheDemoScriptsEventArrivesTwiceWithOneGuid) {
  const char* source = std::getenv("ZORV_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const HostRun run = RunHost("in", {std::string("--script=") + source + "/host/scripts/analytics-demo.js"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  std::vector<std::string> guids;
  for (const auto& data : SentData(mServer)) {
    if (PathOf(data) == "Sample Host|Scripting|demo|analytics_demo") {
      guids.push_back(data.at("event.guid"));
      EXPECT_EQ(data.at("ui.path"), "/scripts/analytics-demo");
      EXPECT_NE(data.at("content.name"), "holiday.mov");  // private: only its digest travels
    }
  }
  ASSERT_EQ(guids.size(), 2u);
  EXPECT_EQ(guids[0], guids[1]);
}

// The first session makes the host's preferences folder, so only it is a first launch. Each sends its launch
// event once, with the duration the host printed and every resource reading present.
TEST_F(HostAnalytics, EachLaunchSendsItsMetricsOnceWithThePrintedDuration) {
  std::size_t seen = 0;
  for (const std::string firstLaunch : {"true", "false", "false"}) {
    SCOPED_TRACE(firstLaunch);
    const HostRun run = RunHost("in");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::smatch printed;
    ASSERT_TRUE(std::regex_search(run.out, printed, std::regex("launched in ([0-9]+) ms \\(first launch: (\\w+)\\)")))
        << run.out;
    EXPECT_EQ(printed[2].str(), firstLaunch);
    const auto sent = SentData(mServer);
    std::vector<std::map<std::string, std::string>> launches;
    for (std::size_t i = seen; i < sent.size(); ++i) {
      if (PathOf(sent[i]) == "PERFORMANCE|Lifecycle|complete|init") launches.push_back(sent[i]);
    }
    seen = sent.size();
    ASSERT_EQ(launches.size(), 1u);
    const auto& data = launches[0];
    EXPECT_EQ(data.at("zorv.first_launch"), firstLaunch);
    EXPECT_EQ(data.at("zorv.event_duration_ms"), printed[1].str());
    EXPECT_EQ(data.at("event.value"), printed[1].str());
    EXPECT_GT(std::stoull(printed[1].str()), 0u);
    for (const char* key : {"zorv.ram_usage_kb", "zorv.loaded_modules_count", "zorv.thread_count"}) {
      EXPECT_GT(std::stoull(data.at(key)), 0u) << key;
    }
  }
}

}  // namespace
