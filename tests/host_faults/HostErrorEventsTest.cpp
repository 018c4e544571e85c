// zorvhost running fault.generateerrorevent with analytics on (opted out: nothing leaves the machine) and the
// analytics console dump traced: the trail-to-event logger turns each entry the command leaves into one
// "error-encountered" event, which the dump shows field by field.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "HostRun.h"
#include "TestEnvironment.h"

namespace {

namespace fs = std::filesystem;

using Fields = std::map<std::string, std::string>;

constexpr const char* kEventLine = "[sdm.analytics] * OPERATIONAL|Stability|info|error-encountered\t";
constexpr const char* kFieldLine = "[sdm.analytics] * \t";

fs::path WriteSettings() {
  const fs::path path = zorvtest::TestEnvironment::Root() / "events.settings";
  std::ofstream(path) << "[identity]\nname=Zorv Sample Host\nshort_name=zorvhost\ncompany=Morvex\nversion=1.0.0\n"
                         "build=1.Local\nvek_code=ZHST\nlanguage=en_US\n"
                         "[analytics]\napi_key=host-key\nproject=host-project\nproverbial_bit=1\ndecision=out\n"
                         "[user]\nmorvex_id=user@MorvexID\nemail=user@example.org\nservice_level=free\n"
                         "internal=false\n"
                         "[debug]\nmaruvo.ingest.host=127.0.0.1:1\nmaruvo.print.to.console.requires.relaunch=true\n"
                         "[trace]\nsdm.analytics=1\n";
  return path;
}

// The error-encountered events of the console dump, each as its "key : value" lines.
std::vector<Fields> ErrorEvents(const std::string& dump) {
  std::vector<Fields> events;
  std::istringstream lines(dump);
  bool inEvent = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.ends_with('\r')) line.pop_back();  // trace lines end with "\r\n"
    if (line.starts_with(kEventLine)) {
      events.emplace_back();
      inEvent = true;
    } else if (inEvent && line.starts_with(kFieldLine)) {
      const std::string field = line.substr(std::string(kFieldLine).size());
      const auto separator = field.find(" : ");
      if (separator != std::string::npos) events.back()[field.substr(0, separator)] = field.substr(separator + 3);
    } else {
      inEvent = false;
    }
  }
  return events;
}

TEST(HostErrorEvents, EachGeneratedErrorBecomesOneEvent) {
  struct Case {
    std::string command;
    std::size_t events;
  };
  for (const Case& c : {Case{"fault.generateerrorevent 5", 5}, Case{"fault.generateerrorevent", 1},
                        Case{"fault.generateerrorevent 0", 0}, Case{"fault.generateerrorevent abc", 0}}) {
    SCOPED_TRACE(c.command);
    const zorvtest::HostRun run =
        zorvtest::RunHost({"--settings=" + WriteSettings().string(), "console.run=" + c.command});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // The dump works in this session: the host's own event is there whatever the command left.
    ASSERT_NE(run.err.find("ZORVHOST|Session|settings|loaded\t"), std::string::npos) << run.err;
    std::vector<Fields> fake;
    for (const Fields& event : ErrorEvents(run.err)) {
      if (event.contains("event.error_type") && event.at("event.error_type") == "fake") fake.push_back(event);
    }
    ASSERT_EQ(fake.size(), c.events) << run.err;
    for (const Fields& event : fake) {
      EXPECT_EQ(event.at("event.error_desc"), "Fake Error Event");
      EXPECT_EQ(event.at("zorv.error_source_function"), "zorvappsupport::commands::FakeTrovelError::ExecuteCommand");
      EXPECT_EQ(event.at("zorv.error_source_file"), "commands/src/FaultInjectionCommands");
      EXPECT_EQ(event.at("zorv.content_count"), "1");  // the entries carry no skipped-event count
      EXPECT_EQ(event.at("event.error_code"), "no-value");
    }
  }
}

}  // namespace
