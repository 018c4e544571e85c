// zorvhost's settings as a new user writes them: the sample file works as it stands, the process parameters
// are bounded, the remote flag service can be switched on, and the host says where it found the data
// dictionaries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "HostRun.h"
#include "TestEnvironment.h"

namespace {

namespace fs = std::filesystem;

using zorvtest::HostRun;
using zorvtest::RunHost;

fs::path WriteSettings(const std::string& name, const std::string& text) {
  const fs::path path = zorvtest::TestEnvironment::Root() / name;
  std::ofstream(path) << text;
  return path;
}

fs::path SampleSettings() {
  const char* source = std::getenv("ZORV_SOURCE_DIR");
  return fs::path(source != nullptr ? source : ".") / "host" / "zorvhost.settings";
}

// The sample settings file runs a whole session, analytics and the signed-in user included, without a single
// assertion.
TEST(HostSettings, TheSampleSettingsRunASessionWithoutAnAssertion) {
  const HostRun run = RunHost({"--settings=" + SampleSettings().string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.find("ASSERT "), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("zorvhost: data dictionaries: "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("app state 9 will-terminate-initializers"), std::string::npos) << run.out;
}

// Every section is there, every entry (also one left out as "# key=value") comes under a comment of its group
// of lines, and the SDK example holds the four keys its codeline selection needs.
TEST(HostSettings, TheSampleSettingsShowEverySectionWithEachEntryExplained) {
  std::ifstream file(SampleSettings());
  ASSERT_TRUE(file) << SampleSettings();
  const std::regex section("\\[([a-z]+)\\]");
  const std::regex entry("(# )?([A-Za-z_][^ =]*)=.*");
  std::set<std::string> sections;
  std::set<std::string> sdkKeys;
  bool explained = false;  // the current group of lines has a comment that is no entry
  int number = 0;
  for (std::string line; std::getline(file, line);) {
    ++number;
    std::smatch match;
    if (line.empty()) {
      explained = false;
    } else if (std::regex_match(line, match, section)) {
      sections.insert(match[1]);
    } else if (std::regex_match(line, match, entry)) {
      EXPECT_TRUE(explained) << "line " << number << " has no comment: " << line;
      if (match[1].matched && match[2].str().starts_with("sdk.guid.")) sdkKeys.insert(match[2].str().substr(9));
    } else if (line.starts_with("#")) {
      explained = true;
    }
  }
  EXPECT_EQ(sections, (std::set<std::string>{"analytics", "debug", "identity", "parameters", "trace", "user"}));
  EXPECT_EQ(sdkKeys, (std::set<std::string>{"0.0.0", "0.0.1", "1.0.0", "1.0.1"}));
}

// The platform keeps 18 process parameters and the host hands over 6 of its own: a settings file with more
// than 12 [parameters] entries is refused whole, naming the bound, rather than losing some of them.
TEST(HostSettings, MoreProcessParametersThanThePlatformKeepsAreRefused) {
  const auto parameters = [](int count) {
    std::string text = "[parameters]\nzorvappsupport.EnableShutdownAnalytics=ShutdownAnalytics.RegistryNameType1\n";
    for (int i = 1; i < count; ++i) text += "host.parameter" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    return text;
  };
  const fs::path tooMany = WriteSettings("thirteen.settings", parameters(13));
  const HostRun refused = RunHost({"--settings=" + tooMany.string()});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "zorvhost: " + tooMany.string() +
                             ": 13 [parameters] entries; at most 12 can be handed to the library (the platform "
                             "keeps 18 process parameters, 6 of them the host's own)\n");
  EXPECT_EQ(refused.out, "");

  const HostRun kept = RunHost({"--settings=" + WriteSettings("twelve.settings", parameters(12)).string()});
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(kept.err.find("ASSERT "), std::string::npos) << kept.err;
  EXPECT_NE(kept.out.find("zorvhost: previous session: "), std::string::npos) << kept.out;
}

// "zorvhost.enable_sluvane=true" switches the remote flag service on before the components start; its start
// traces the cached flags.
TEST(HostSettings, TheFlagServiceRunsWhenTheSettingsSwitchItOn) {
  for (const bool on : {false, true}) {
    const std::string text = std::string("[debug]\nzorvhost.enable_sluvane=") + (on ? "true" : "false") +
                             "\n[trace]\nSluvane=7\n";
    const HostRun run = RunHost({"--settings=" + WriteSettings("flags.settings", text).string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("zorvhost: the remote feature-flag service is on\n") != std::string::npos, on) << run.out;
    EXPECT_EQ(run.err.find("[Sluvane] Cached feature flags: ") != std::string::npos, on) << run.err;
  }
}

// At start-up the host says where the data dictionaries are looked up (<bin>/../share/<company>/<short
// name>/sdm_dictionaries) and how many loaded; another short name finds none, which it says too.
TEST(HostSettings, TheHostSaysWhereItLooksForTheDataDictionaries) {
  const char* bin = std::getenv("ZORV_TEST_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  const fs::path share = (fs::path(bin).parent_path() / "share" / "Morvex").lexically_normal();
  for (const std::string shortName : {"zorvhost", "otherhost"}) {
    SCOPED_TRACE(shortName);
    const std::string text = "[identity]\nshort_name=" + shortName +
                             "\ncompany=Morvex\n[analytics]\napi_key=k\nproject=p\nproverbial_bit=1\ndecision=out\n";
    const HostRun run = RunHost({"--settings=" + WriteSettings("dictionaries.settings", text).string()});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string folder = (share / shortName / "sdm_dictionaries").string();
    std::smatch match;
    ASSERT_TRUE(std::regex_search(run.out, match,
                                  std::regex("zorvhost: data dictionaries: ([0-9]+) loaded from (.*)\n")))
        << run.out;
    EXPECT_EQ(match[2].str(), folder);
    const bool none = match[1].str() == "0";
    EXPECT_EQ(none, shortName == "otherhost") << match[0];
    EXPECT_EQ(run.err.find("zorvhost: no data dictionary was loaded: every event is reported as "
                           "\"missing-event-rule\"; put .ddj files into " + folder) != std::string::npos,
              none)
        << run.err;
  }
}

}  // namespace
