// The unit-testing component: the console commands "test.run" and "test.list", registered by the initializer
// "zorvcore::unittesting::utest". Its init hook waits for "app-running-state", so that the components that run
// tests after it (their prerequisite) do so once the application runs and has processed its command line.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <utest/utest.h>
#include <zorvcore/Console.h>
#include <zorvcore/InitializerRegistrar.h>
#include <zorvcore/Streams.h>

namespace utest {
namespace {

const zorvcore::UTF16String kRunCommand = u"test.run";
const zorvcore::UTF16String kListCommand = u"test.list";

// Writes each test of the last run that failed, with the place and text of each failure.
void WriteFailures(zorvcore::UTF16OutputStream& output) {
  const auto* unit = ::testing::UnitTest::GetInstance();
  for (int s = 0; s < unit->total_test_suite_count(); ++s) {
    const auto* suite = unit->GetTestSuite(s);
    for (int t = 0; t < suite->total_test_count(); ++t) {
      const auto* test = suite->GetTestInfo(t);
      if (!test->should_run() || !test->result()->Failed()) continue;
      output << "FAILED " << suite->name() << "." << test->name() << "\n";
      for (int p = 0; p < test->result()->total_part_count(); ++p) {
        const auto& part = test->result()->GetTestPartResult(p);
        if (!part.failed()) continue;
        output << "  " << (part.file_name() ? part.file_name() : "?") << ":" << part.line_number() << ": "
               << part.summary() << "\n";
      }
    }
  }
}

// "test.run" runs every test; "test.run <name>" the suite or test of that name. Answers 0 when tests ran and
// all passed, 1 otherwise.
int RunCommand(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream& output) {
  const std::string selection = arguments.empty() ? "all" : zorvcore::UTF16ToStd8String(arguments);
  const RunResult result = RunTests(selection);
  if (result.ran == 0) {
    output << "test.run: no test matches \"" << selection << "\"" << zorvcore::endl;
    return 1;
  }
  output << "test.run " << selection << ": " << result.ran << " ran, " << result.failed << " failed\n";
  WriteFailures(output);
  output.Flush();
  return result.failed == 0 ? 0 : 1;
}

int ListCommand(const zorvcore::UTF16String&, zorvcore::UTF16OutputStream& output) {
  for (const auto& name : ListTests()) output << name << "\n";
  output.Flush();
  return 0;
}

void RegisterCommands() {
  zorvcore::console::CommandRegistry::RegisterCommandFunction(
      kRunCommand, u"test.run [suite or test] - Runs the self-tests (all of them without a name)", RunCommand);
  zorvcore::console::CommandRegistry::RegisterCommandFunction(kListCommand, u"test.list - Lists the self-tests",
                                                              ListCommand);
}

void UnregisterCommands() {
  zorvcore::console::CommandRegistry::UnregisterCommand(kRunCommand);
  zorvcore::console::CommandRegistry::UnregisterCommand(kListCommand);
}

const zorvcore::config::InitializerRegistrar sUnitTesting(
    "zorvcore::unittesting::utest", zorvcore::config::kInitializerDeferredUntilAppRunning, nullptr,
    UnregisterCommands, RegisterCommands, {"zorvcore::console"});

}  // namespace
}  // namespace utest
