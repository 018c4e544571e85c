/*
 * Turns the argument vector into a HostOptions value or a one-line refusal. A first pass looks
 * only for help; a second splits each argument at its first "=", checks that the name is known and
 * new, then either stores the whole argument for the library or interprets the value itself. The
 * first problem found ends the reading, so `error` describes just that one.
 */
#include "HostOptions.h"

#include <algorithm>
#include <set>

#include "zorvappsupport/commandline/CommandLineOptionNames.h"

namespace zorvhost {

// The limits are written out here as plain text: 86400 repeats kMaxRunSeconds and 5 s repeats
// CloseRequests::kAnswerLimit, so a change to either constant needs a change here too.
const std::string_view kUsage =
    R"(Usage: zorvhost [OPTION]...
Runs one session of a host application with libzorvappsupport.so loaded, and what its options ask for.

Options of the host:
  --settings=FILE    the settings file (default: $XDG_CONFIG_HOME/zorvhost/zorvhost.settings, when it exists)
  --script=FILE      runs a JavaScript file once the application runs (time-out: the [debug] entry
                     zorvscripting.script.timeout.ms, default 60000)
  --run=SECONDS      stays in the running state that long, 0 to 86400 (default 0)
  -h, --help         prints this text and exits
Options of the library:
  test.run=all|NAME[,NAME...]   runs the self-tests: all, or the named suites and tests
  test.list                     lists the self-tests
  console.run=COMMAND           runs one console command with its arguments, as "console.run=fault.hang 2"
  console.list                  lists the console commands

Each option is given at most once. What a command or a list prints goes to standard output, as do the
host's progress lines ("zorvhost: ..."); errors and diagnostics go to standard error.
SIGTERM, SIGINT and SIGHUP close the host in order (a running script is interrupted); a second one, or 5 s in
which the host does not answer the first, ends it at once.

Exit status: 0 all went well; 1 the command line was refused or could not be carried out, a self-test
failed or none ran, or the script failed (also when it timed out or was interrupted); 2 the settings are
unusable or the library cannot start; 128+N ended at once by signal N.
)";

namespace {

// A whole number of seconds written in decimal digits only, 0 to `limit`.
std::optional<long long> ReadSeconds(std::string_view text, long long limit) {
  // Eighteen digits stay below 10^18, which fits in a long long, so the loop below cannot overflow
  // before the limit is checked. Signs, blanks and fractions are refused; leading zeros pass but
  // count towards the 18.
  if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), [](char c) {
        return c >= '0' && c <= '9';
      })) {
    return std::nullopt;
  }
  long long value = 0;
  for (const char c : text) value = value * 10 + (c - '0');
  if (value > limit) return std::nullopt;
  return value;
}

bool IsLibraryOption(std::string_view name) {
  const auto& names = zorvappsupport::commandline::options::kHandledOptionNames;
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::optional<HostOptions> ReadHostOptions(int argc, const char* const* argv, std::string& error) {
  HostOptions options;
  // A pass of its own, so that help wins even when an earlier argument would be refused. The other
  // fields keep their defaults.
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      options.help = true;
      return options;
    }
  }
  std::set<std::string, std::less<>> seen;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // Without "=", find gives npos and substr takes the whole argument as the name. Only the first
    // "=" splits: "--script=a=b.js" has the value "a=b.js".
    const std::string_view name = argument.substr(0, argument.find('='));
    const bool hasValue = name.size() < argument.size();
    const std::string_view value = hasValue ? argument.substr(name.size() + 1) : std::string_view();
    const bool hostOption = name == "--settings" || name == "--script" || name == "--run";
    if (!hostOption && !IsLibraryOption(name)) {
      error = "unknown option \"" + std::string(argument) + "\" (zorvhost --help lists the options)";
      return std::nullopt;
    }
    // Keyed by name alone, so "--run=1 --run=2" is refused although the texts differ. Library
    // options are held to the same rule.
    if (!seen.emplace(name).second) {
      error = "option " + std::string(name) + " is given twice; only one could act";
      return std::nullopt;
    }
    if (!hostOption) {
      options.libraryArguments.emplace_back(argument);
      continue;
    }
    // Catches both "--run" and "--run=", as either leaves the value empty.
    if (value.empty()) {
      error = "option " + std::string(name) + " needs a value: " + std::string(name) +
              (name == "--run" ? "=SECONDS" : "=FILE");
      return std::nullopt;
    }
    if (name == "--settings") {
      options.settingsPath = value;
    } else if (name == "--script") {
      // Only --run can get this far; "--run=86401" makes ReadSeconds return nullopt and falls to
      // the error below.
      options.scriptPath = value;
    } else if (const auto seconds = ReadSeconds(value, kMaxRunSeconds)) {
      options.runFor = std::chrono::seconds(*seconds);
    } else {
      error = "--run=" + std::string(value) + ": the seconds must be a whole number from 0 to " +
              std::to_string(kMaxRunSeconds);
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace zorvhost
