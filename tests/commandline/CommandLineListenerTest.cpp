// The state-3 listener: whatever the command line does, it is processed once, a failure is reported as an
// assertion and marks the command line as failed, and the application goes on. Each case runs in a new process
// (the library's registrars run once per process).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <zorvcore/AppState.h>
#include <zorvcore/Assert.h>
#include <zorvcore/Console.h>
#include <zorvcore/ImmutableString.h>
#include <zorvcore/InitializerRegistrar.h>

#include "zorvappsupport/commandline/CommandLineSingleton.h"

namespace {

using zorvappsupport::commandline::CommandLineSingleton;
namespace appstate = zorvcore::appstatemanager;

int sCommandRuns = 0;

// Runs the session up to and past "app-running-state" twice over and exits with 0 when the listener behaved:
// the probe command ran `runs` times (the line is processed once), the failure (if `fails`) was reported with `report`
// and noted, and shut-down completed. Otherwise it prints what went wrong and exits with 1.
[[noreturn]] void RunSession(const char* line, int runs, bool fails, const char* report) {
  zorvcore::console::CommandRegistry::RegisterCommandFunction(
      u"probe.throw", u"", [](const zorvcore::UTF16String&, zorvcore::UTF16OutputStream&) -> int {
        ++sCommandRuns;
        throw std::runtime_error("probe failure");
      });
  zorvcore::console::CommandRegistry::RegisterCommandFunction(
      u"probe.count", u"", [](const zorvcore::UTF16String&, zorvcore::UTF16OutputStream&) {
        ++sCommandRuns;
        return 0;
      });
  auto& commandLine = CommandLineSingleton::GetInstance();
  commandLine.SetCommandLineArguments(zorvcore::ImmutableString(line));
  zorvcore::debug::ScAssertCapture asserts;
  zorvcore::config::RunInitializers();
  for (auto state : {appstate::kInitialized, appstate::kEventLoopRunning, appstate::kAppRunning, appstate::kDeactivated,
                     appstate::kActivated, appstate::kAppRunning}) {
    appstate::SetState(state);
  }
  zorvcore::config::RunShutdown();
  std::string problems;
  if (sCommandRuns != runs) problems += "the probe ran " + std::to_string(sCommandRuns) + " times; ";
  if (commandLine.HasFailed() != fails) problems += fails ? "no failure noted; " : "a failure noted; ";
  if (fails && !asserts.Contains(report)) problems += std::string("no assertion holding ") + report + "; ";
  if (!fails && asserts.Contains("xception caught")) problems += "an exception was reported; ";
  std::fprintf(stderr, "%s\n", problems.empty() ? "listener ok" : problems.c_str());
  std::_Exit(problems.empty() ? 0 : 1);
}

struct ListenerCase {
  const char* line;
  int runs;
  bool fails;
  const char* report;
};

TEST(CommandLineListener, ReportsFailuresProcessesOnceAndLetsGo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ListenerCase cases[] = {
      {"console.run=probe.count", 1, false, ""},
      {"test.run=NoSuch =x", 0, true,
       "Exception caught in zorvappsupport::commandline::OnAppState: Failed to parse command line arguments"},
      {"console.run=\"unterminated", 0, true, "Failed to parse command line arguments"},
      {"console.run=probe.throw", 1, true,
       "Exception caught in zorvappsupport::commandline::OnAppState: probe failure"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(RunSession(c.line, c.runs, c.fails, c.report), ::testing::ExitedWithCode(0), "listener ok") << c.line;
  }
}

}  // namespace
