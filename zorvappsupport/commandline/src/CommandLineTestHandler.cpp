#include "zorvappsupport/commandline/CommandLineTestHandler.h"

#include <zorvcore/Assert.h>
#include <zorvcore/Console.h>
#include <zorvcore/InitializerRegistrar.h>
#include <zorvcore/Streams.h>
#include <zorvcore/Strings.h>

#include "CommandLineOptions.h"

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

// Items of a comma list: runs of commas separate; leading commas give one empty first item; trailing commas
// give no empty last item.
std::vector<UTF16String> SplitAtCommas(const UTF16String& text) {
  std::vector<UTF16String> items;
  std::size_t pos = 0;
  if (!text.empty() && text[0] == u',') {
    items.emplace_back();
    pos = text.find_first_not_of(u',');
  }
  while (pos != UTF16String::npos && pos < text.size()) {
    const auto end = text.find(u',', pos);
    items.push_back(text.substr(pos, end == UTF16String::npos ? UTF16String::npos : end - pos));
    pos = end == UTF16String::npos ? end : text.find_first_not_of(u',', end);
  }
  return items;
}

bool RunCommandLineTests(const zorvcore::ImmutableString& value) {
  for (const auto& item : SplitAtCommas(value.ToUTF16String())) {
    const auto name = zorvcore::string::RightTrim(zorvcore::string::LeftTrim(item));
    UTF16String command = u"test.run";
    if (zorvcore::string::ToLowerCase(name) != options::kAll.ToUTF16String()) command += u" " + name;
    zorvcore::console::ExecuteCommand(command, zorvcore::utility::streams::UTF16Out);
  }
  ReportComplete("Test execution is complete, results in debug output.");
  return true;
}

bool ListTests() {
  zorvcore::console::ExecuteCommand(u"test.list", zorvcore::utility::streams::Debug);
  ReportComplete("Test list is available in debug output.");
  return true;
}

}  // namespace

void CommandLineTestHandler::EvaluateMatch(const ICommandLineState* state) {
  if (state->KeyExists(options::kTestRun) && !state->GetValueForArgument(options::kTestRun).empty()) {
    PendingTestAction() = [value = state->GetValueForArgument(options::kTestRun)] {
      return RunCommandLineTests(value);
    };
  } else if (state->KeyExists(options::kTestList)) {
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
