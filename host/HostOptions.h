#pragma once
// The sample host's command line: the host's own options, and those of the library's command-line handlers,
// which it hands on unchanged. Read before anything starts; nothing here touches the process.
//
//   --settings=FILE, --script=FILE, --run=SECONDS (0 to kMaxRunSeconds), -h and --help, and the library's
//   options (CommandLineOptionNames.h), as "name" or "name=value".
//
// An option that neither the host nor the library takes, one given twice (only one of them could act), a host
// option without its value and a number that is not a whole number of seconds in range are refused. --help
// anywhere wins over everything else.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvhost {

inline constexpr long long kMaxRunSeconds = 86400;

// What zorvhost --help prints.
extern const std::string_view kUsage;

struct HostOptions {
  bool help = false;
  std::optional<std::filesystem::path> settingsPath;  // none: the default file, when there is one
  std::filesystem::path scriptPath;                   // empty: no script
  std::chrono::seconds runFor{0};
  std::vector<std::string> libraryArguments;  // the library's options, each one argument vector element
};

// Reads argv[1..argc-1]; nullopt (with one line naming the option in `error`) when the line is refused.
std::optional<HostOptions> ReadHostOptions(int argc, const char* const* argv, std::string& error);

}  // namespace zorvhost
