// The console commands' registration and the two feature dumps.
#include <gtest/gtest.h>

#include <zorvcore/ClientIdentity.h>
#include <zorvcore/Console.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Streams.h>

#include <map>
#include <string>
#include <vector>

#include "BetaFeatureSettings.h"
#include "zorvappsupport/commands/ConsoleCommands.h"
#include "zorvappsupport/feature/BetaFeature.h"
#include "zorvappsupport/feature/RegulatedServicesFeature.h"
#include "zorvappsupport/feature/src/BetaFeatureRegistry.h"

namespace zorvappsupport::commands {
namespace {

using zorvcore::console::CommandRegistry;
using namespace zorvappsupport::feature;

constexpr auto kVisible = static_cast<VisibilityInAllClientApps>(1);

// JIRA ids in the reverse order of the feature ids; one without a JIRA id (switched off by the test).
const BetaFeature sReleasedB("cd-released-b", kReleased, "B", "B one", "CD-1", kVisible, kTakesEffectImmediately,
                             kEnabledByDefault);
const BetaFeature sReleasedA("cd-released-a", kReleased, "A", "A one", "CD-2", kVisible, kTakesEffectImmediately,
                             kEnabledByDefault);
const BetaFeature sOff("cd-off", kOff, "Off stage", "Off stage one", "CD-3", kVisible, kTakesEffectImmediately,
                       kEnabledByDefault);
const BetaFeature sInternal("cd-internal", kInternal, "Internal", "Internal one", "CD-4", kVisible,
                            kTakesEffectImmediately, kEnabledByDefault);
const BetaFeature sPublic("cd-public", kPublicBeta, "Public", "Public one", "CD-5", kVisible,
                          kTakesEffectImmediately, kEnabledByDefault);

std::string RunCommand(const char16_t* commandLine) {
  zorvcore::UTF16StringOutputStream output;
  int result = -1;
  EXPECT_TRUE(zorvcore::console::ExecuteCommand(commandLine, output, &result)) << output.Std8String();
  EXPECT_EQ(result, 0);
  return output.Std8String();
}

class ConsoleCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zorvtest::UseBetaFeatureSettings();
    LockBetaFeatureRegistry();
    RegisterRegulatedFeature("cd-two-regions", RegulatedRegions(2 | 4));
    RegisterRegulatedFeature("cd-no-region", RegulatedRegions(1u << 9));
  }
  void SetUp() override { ASSERT_TRUE(RegisterConsoleCommands()); }
  void TearDown() override { UnregisterConsoleCommands(); }

  static zorvcore::config::ClientIdentity Identity(bool betaPrime) {
    auto identity = zorvcore::config::GetClientIdentity();
    identity.isBetaPrime = betaPrime;
    return identity;
  }
};

const std::vector<std::pair<std::u16string, std::u16string>> kExpectedCommands = {
    {u"fault.abort", u" - Calls std::abort() (causes abnormal program termination)"},
    {u"fault.assert",
     u" [always] [extra]- Fails a ZORV_ASSERT. Calls ZORV_ASSERT_ALWAYS if 'always' is specified on the command "
     u"line. Attaches extra data if you pass 'extra'"},
    {u"fault.bufferoverrun",
     u" - <read|write> <memory type> - Reads or writes past a buffer of memory. WARNING Can cause undefined "
     u"behavior."},
    {u"fault.bufferunderrun",
     u" -  <read|write> <memory type> - Reads or writes before a buffer of memory. WARNING Can cause undefined "
     u"behavior."},
    {u"fault.crash",
     u" - [catch [always]| finally | race] - Force-Crash the Application by dereferencing a nullptr, optionally "
     u"wrapped in the machine exception catch | finally macros. Optionally race to crash on multiple threads."},
    {u"fault.crashwithattribution", u" - crash the application and leave a breadcrumb blaming the crashing thread."},
    {u"fault.crashwithcontext", u" [skip] [recursive] - crash the application and leave a breadcrumb with scoped metadata."},
    {u"fault.panic", u" - [extra] invoke ZORV_PANIC, optionally with extra params"},
    {u"fault.exit",
     u" <status> - Calls exit() with a specified value (causes normal program termination to occur, executes static "
     u"destructors, and flushes critical IO)"},
    {u"fault.exit2",
     u" <status> - Calls _Exit() with a specified value (causes normal program termination to occur, but doesn't "
     u"execute static destructors nor flush critical IO)"},
    {u"fault.exit3",
     u" <status> - Calls quick_exit() with a specified value (causes normal program termination to occur and "
     u"doesn't execute static destructors, but does flush critical IO)"},
    {u"fault.fastfail", u" <code> - Calls __fastfail() (Immediately terminates the calling process with minimum overhead)"},
    {u"fault.hang",
     u" [seconds] - hangs the application by waiting on a closed gate (optionally, for the specified number of "
     u"seconds)"},
    {u"fault.nullref", u" - Dereferences a NULL reference object"},
    {u"fault.raise", u" <signal> - Calls std::raise() with the specified signal (runs the signal handler for particular signal)"},
    {u"fault.require", u" - Fails a ZORV_REQUIRE indicating a contract violation"},
    {u"fault.terminate", u" - Calls std::terminate() (typically called when exception handling fails)"},
    {u"fault.throw", u" <exception_type> <arguments> - Throws an exception"},
    {u"fault.useafterfree",
     u" -  <read|write> <memory type> - Reads or writes before a buffer of memory. WARNING Can cause undefined "
     u"behavior."},
    {u"fault.generateerrorevent",
     u" - [count] - generates [count] (or 1 by default) trovel error events that are all considered to be unique."},
    {u"zorvappsupport.DumpFeatures", u" - List zorvcore::appsupport::features"},
    {u"zorvappsupport.DumpRegulatedFeatures", u" - List RegulatedServices features and the regions where they are restricted"},
    {u"sdm.dumpanalytics", u" - <details|everything|stop|help> trace all SDMAnalytics events regardless of opt-out"},
    {u"fault.symbolicate", u" <file path> - Symbolicates the deferred windows stack in the specified file"},
};

TEST_F(ConsoleCommands, EveryCommandIsRegisteredWithItsNameAndHelpAndRemovedAgain) {
  std::map<std::u16string, std::u16string> registered;
  for (const auto& info : CommandRegistry::GetCommands()) registered[info.name] = info.help;
  ASSERT_EQ(kExpectedCommands.size(), 24u);
  for (const auto& [name, tail] : kExpectedCommands) {
    SCOPED_TRACE(zorvcore::UTF16ToStd8String(name));
    ASSERT_EQ(registered.count(name), 1u);
    EXPECT_EQ(registered[name], name + tail);
  }
  UnregisterConsoleCommands();
  for (const auto& [name, tail] : kExpectedCommands) EXPECT_FALSE(CommandRegistry::IsCommandRegistered(name));
}

TEST_F(ConsoleCommands, ANameTakenBeforeStaysWithItsOwner) {
  UnregisterConsoleCommands();
  ASSERT_TRUE(CommandRegistry::RegisterCommandFunction(u"fault.abort", u"someone else's",
                                                       [](const auto&, auto& output) {
                                                         output << "theirs";
                                                         return 3;
                                                       }));
  ASSERT_TRUE(RegisterConsoleCommands());
  UnregisterConsoleCommands();
  EXPECT_TRUE(CommandRegistry::IsCommandRegistered(u"fault.abort"));
  EXPECT_FALSE(CommandRegistry::IsCommandRegistered(u"fault.exit"));
  zorvcore::UTF16StringOutputStream output;
  int result = 0;
  EXPECT_TRUE(zorvcore::console::ExecuteCommand(u"fault.abort", output, &result));
  EXPECT_EQ(result, 3);
  EXPECT_TRUE(CommandRegistry::UnregisterCommand(u"fault.abort"));
}

TEST_F(ConsoleCommands, ACommandThisBuildLacksSaysSoAndDoesNothing) {
  UnavailableCommand command(u"fault.example", u"fault.example - help");
  zorvcore::UTF16StringOutputStream output;
  command.Execute(u"now", output);
  EXPECT_EQ(output.Std8String(), "fault.example: not available in this build\n");
}

// The dump's sections: header to its lines, in output order.
struct Dump {
  std::vector<std::string> headers;
  std::map<std::string, std::vector<std::string>> lines;  // only the lines of this test's features
};

Dump ParseDump(const std::string& text) {
  static const std::string kHeaderEnd = " -------------\n";
  Dump dump;
  EXPECT_EQ(text.substr(0, 2), "\n\n");
  std::size_t at = 2;
  while (at < text.size()) {
    const auto headerEnd = text.find(kHeaderEnd, at);
    EXPECT_NE(headerEnd, std::string::npos) << text.substr(at);
    if (headerEnd == std::string::npos) break;
    const std::string header = text.substr(at, headerEnd - at);
    dump.headers.push_back(header);
    const auto bodyStart = headerEnd + kHeaderEnd.size();
    const auto nextHeaderEnd = text.find(kHeaderEnd, bodyStart);
    const auto bodyEnd = nextHeaderEnd == std::string::npos ? text.size() : text.rfind('\n', nextHeaderEnd) + 1;
    std::string body = text.substr(bodyStart, bodyEnd - bodyStart);
    EXPECT_GE(body.size(), 2u);
    EXPECT_EQ(body.substr(body.size() - 2), "\n\n") << header;
    body.resize(body.size() - 2);
    for (std::size_t lineStart = 0; lineStart < body.size();) {
      const auto lineEnd = body.find('\n', lineStart);
      EXPECT_NE(lineEnd, std::string::npos) << header;
      if (lineEnd == std::string::npos) break;
      const std::string line = body.substr(lineStart, lineEnd - lineStart);
      // the test's features, and the library's own one without a JIRA id
      if (line.find("\tcd-") != std::string::npos || line.ends_with("\tPromptOnAbnormalOthers")) {
        dump.lines[header].push_back(line);
      }
      lineStart = lineEnd + 1;
    }
    at = bodyEnd;
  }
  return dump;
}

TEST_F(ConsoleCommands, FeatureDumpByBuildAndUser) {
  const std::vector<std::string> released = {"CD-1\tenabled: true\tcd-released-b",
                                             "CD-2\tenabled: true\tcd-released-a"};
  struct Case {
    const char* name;
    bool betaPrime;
    FeatureEntitlement user;
    std::vector<std::string> headers;
  };
  const std::vector<Case> cases = {
      {"not beta", false, kInternalUser, {"kReleased"}},
      {"beta, internal user", true, kInternalUser, {"kOff", "kInternal", "kPublicBeta", "kReleased"}},
      {"beta, external user", true, kExternalUser, {"kPublicBeta", "kReleased"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.user == kInternalUser) {
      SetEntitlementForFeatures(kInternalUser);
    } else {
      zorvtest::SwitchToExternalUser();
    }
    zorvcore::config::ScClientIdentity identity(Identity(c.betaPrime));
    const std::string text = RunCommand(u"zorvappsupport.DumpFeatures");
    const Dump dump = ParseDump(text);
    EXPECT_EQ(dump.headers, c.headers) << text;
    EXPECT_EQ(dump.lines.at("kReleased"), released) << text;
    if (c.headers.size() == 4) {
      EXPECT_EQ(dump.lines.at("kOff"), std::vector<std::string>{"CD-3\tenabled: false\tcd-off"});
      const std::vector<std::string> internal = {"\tenabled: true\tPromptOnAbnormalOthers",
                                                 "CD-4\tenabled: true\tcd-internal"};
      EXPECT_EQ(dump.lines.at("kInternal"), internal);
    }
    if (c.betaPrime) {
      EXPECT_EQ(dump.lines.at("kPublicBeta"), std::vector<std::string>{"CD-5\tenabled: true\tcd-public"});
    }
    EXPECT_EQ(RunCommand(u"zorvappsupport.DumpFeatures kOff everything"), text);
  }
}

TEST_F(ConsoleCommands, RegulatedFeatureDumpOnlyInBetaBuilds) {
  {
    zorvcore::config::ScClientIdentity identity(Identity(false));
    EXPECT_EQ(RunCommand(u"zorvappsupport.DumpRegulatedFeatures"), "");
  }
  zorvcore::config::ScClientIdentity identity(Identity(true));
  const std::string text = RunCommand(u"zorvappsupport.DumpRegulatedFeatures");
  EXPECT_EQ(text.rfind("\nRestricted Features:\n", 0), 0u) << text;
  const auto noRegion = text.find("cd-no-region disabled in []\n");
  const auto twoRegions = text.find("cd-two-regions disabled in [\"CN\", \"IN\"]\n");
  EXPECT_NE(noRegion, std::string::npos) << text;
  EXPECT_NE(twoRegions, std::string::npos) << text;
  EXPECT_LT(noRegion, twoRegions);
  EXPECT_EQ(RunCommand(u"zorvappsupport.DumpRegulatedFeatures anything"), text);
}

}  // namespace
}  // namespace zorvappsupport::commands
