#include "zorvappsupport/commandline/CommandLineTestHandler.h"

#include <algorithm>

#include <utest/utest.h>
#include <zorvcore/Assert.h>
#include <zorvcore/Console.h>
#include <zorvcore/InitializerRegistrar.h>
#include <zorvcore/Streams.h>
#include <zorvcore/Strings.h>

#include "CommandLineOptions.h"
#include "zorvappsupport/commandline/CommandLineSingleton.h"

namespace zorvappsupport::commandline {
namespace {

using zorvcore::UTF16String;

std::function<bool()>& PendingTestAction() {
  static std::function<bool()> action = [] { return true; };
  return action;
}

void ReportComplete(const char* message) {
  if (zorvcore::debug::DoSimpleAssert("commandline/src/CommandLineTestHandler", __LINE__, __func__, "false",
                                      zorvcore::AsUTF8View(message)) &&
      zorvcore::debug::IsDebuggerAttached()) {
    __builtin_trap();
  }
}

// A "test.run" that names nothing ("test.run=", "test.run=,"): a script that asked for tests must not pass
// without any.
void ReportEmptySelection() {
  CommandLineSingleton::GetInstance().NoteFailure();
  zorvcore::utility::streams::UTF16Out << u"test.run: the list names no self-test" << zorvcore::endl;
}

// The items of a "test.run" list, in order: split at commas, trimmed, empty items skipped, "all" in any case
// written as options::kAll; an item given twice counts once.
std::vector<UTF16String> SelectionItems(const UTF16String& text) {
  const UTF16String all = options::kAll.ToUTF16String();
  std::vector<UTF16String> items;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find(u',', start), text.size());
    UTF16String item = zorvcore::string::RightTrim(zorvcore::string::LeftTrim(text.substr(start, end - start)));
    if (zorvcore::string::ToLowerCase(item) == all) item = all;
    if (!item.empty() && std::find(items.begin(), items.end(), item) == items.end()) items.push_back(std::move(item));
    start = end + 1;
  }
  return items;
}

// Runs "test.run" for "all" and "test.run <name>" for each name. Beside "all" a name that matches tests runs
// with all of them (each test once); a name that matches no self-test still goes to the console, which reports
// it, and marks the command line as failed.
bool RunCommandLineTests(const zorvcore::ImmutableString& value) {
  auto& commandLine = CommandLineSingleton::GetInstance();
  const UTF16String all = options::kAll.ToUTF16String();
  const auto items = SelectionItems(value.ToUTF16String());
  const bool runsAll = std::find(items.begin(), items.end(), all) != items.end();
  if (items.empty()) ReportEmptySelection();
  for (const auto& item : items) {
    const bool matches = item == all || !utest::MatchingTests(zorvcore::UTF16ToStd8String(item)).empty();
    if (!matches) commandLine.NoteFailure();
    if (runsAll && item != all && matches) continue;
    const UTF16String command = item == all ? u"test.run" : u"test.run " + item;
    zorvcore::console::ExecuteCommand(command, zorvcore::utility::streams::UTF16Out);
  }
  ReportComplete("Test execution is complete, results in debug output.");
  return true;
}

bool ListTests() {
  zorvcore::console::ExecuteCommand(u"test.list", zorvcore::utility::streams::UTF16Out);
  ReportComplete("Test list is available in debug output.");
  return true;
}

}  // namespace

void CommandLineTestHandler::EvaluateMatch(const ICommandLineState* state) {
  const bool hasTestRun = state->KeyExists(options::kTestRun);
  if (hasTestRun && !state->GetValueForArgument(options::kTestRun).empty()) {
    PendingTestAction() = [value = state->GetValueForArgument(options::kTestRun)] {
      return RunCommandLineTests(value);
    };
    return;
  }
  if (hasTestRun) ReportEmptySelection();
  if (state->KeyExists(options::kTestList)) {
    PendingTestAction() = [] { return ListTests(); };
  }
}

bool RunPendingTestAction() {
  const auto& action = PendingTestAction();
  return action ? action() : true;
}

}  // namespace zorvappsupport::commandline

namespace zorvappsupport::commandline {
namespace {

// Runs the self-test action the command line chose, once the test framework is up.
const zorvcore::config::InitializerRegistrar sUnitTestRunnerRegistrar(
    "zorvappsupport::commandline::unittestrunner", 4, [] { return RunPendingTestAction(); }, {}, {},
    {{0, "zorvcore::unittesting::utest"}, {1, "zorvappsupport::commandline"}});

}  // namespace
}  // namespace zorvappsupport::commandline
