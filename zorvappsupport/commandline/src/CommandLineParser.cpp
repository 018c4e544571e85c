/*
 * Turns an argument line into a map of options through the console's parser and answers lookups
 * from that map.
 */
#include "zorvappsupport/commandline/CommandLineParser.h"

#include <stdexcept>

#include <zorvcore/Console.h>

namespace zorvappsupport::commandline {

void CommandLineParser::Parse(const zorvcore::ImmutableString& arguments) {
  try {
    auto parsed = zorvcore::console::ParseArguments(arguments.ToUTF16String());
    // Cleared only after parsing has succeeded, so a rejected line leaves the earlier options in
    // place.
    mArguments.clear();
    for (auto& [name, value] : parsed) mArguments.emplace(name, std::move(value));
  } catch (...) {
    throw std::runtime_error("Failed to parse command line arguments");
  }
}

bool CommandLineParser::KeyExists(const zorvcore::ImmutableString& name) const {
  return mArguments.contains(name.ToUTF16String());
}

zorvcore::ImmutableString CommandLineParser::GetValueForArgument(const zorvcore::ImmutableString& name) const {
  return zorvcore::ImmutableString(mArguments.at(name.ToUTF16String()));
}

}  // namespace zorvappsupport::commandline
