#pragma once
// The console: a process-wide registry of named commands, run from a command line such as
// "test.run MyExpectedTest" (the name, blanks, then the command's argument text), and the parser of
// "name=value name2" argument lines.
//
// Argument lines: tokens separated by blanks (space, tab, CR, LF). A token is "name" or "name=value", split at
// its first "=" outside quotes. Double quotes group text that holds blanks or "=" ("console.run=\"fault.exit 3\"");
// inside quotes \" is a quote and \\ a backslash. The quotes themselves are not part of the name or value.
// A token that repeats a name replaces its value. An unterminated quote or an empty name raises zorv_exception.
//
// Commands run on the calling thread; an exception a command raises leaves ExecuteCommand unchanged.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <zorvcore/Streams.h>
#include <zorvcore/Strings.h>

namespace zorvcore::console {

// The argument text and the output stream; returns the command's result code.
using CommandFunction = std::function<int(const UTF16String& arguments, UTF16OutputStream& output)>;

// Base of command classes: Execute runs once per invocation on a fresh object.
class Command {
 public:
  virtual ~Command() = default;
  virtual void Execute(const UTF16String& arguments, UTF16OutputStream& output) = 0;
  std::int32_t GetResultCode() const { return mResultCode; }

 protected:
  void SetResultCode(std::int32_t code) { mResultCode = code; }

 private:
  std::int32_t mResultCode = 0;
};

struct CommandInfo {
  UTF16String name;
  UTF16String help;
};

class CommandRegistry {
 public:
  // Adds a command. False (and nothing changed) for an empty name or function, or a name in use.
  static bool RegisterCommandFunction(const UTF16String& name, const UTF16String& help, CommandFunction function);
  // Registers class X: every invocation constructs an X from (name, help), calls Execute(arguments, output)
  // and answers its GetResultCode() (0 for classes without one).
  template <typename X>
  static bool RegisterCommandClass(const UTF16String& name, const UTF16String& help) {
    return RegisterCommandFunction(name, help, [name, help](const UTF16String& arguments, UTF16OutputStream& output) {
      X command(name, help);
      command.Execute(arguments, output);
      if constexpr (std::is_base_of_v<Command, X>) {
        return static_cast<int>(command.GetResultCode());
      } else {
        return 0;
      }
    });
  }
  // Removes a command; false when there is none of that name.
  static bool UnregisterCommand(const UTF16String& name);
  static bool IsCommandRegistered(const UTF16String& name);
  // Every command, ordered by name.
  static std::vector<CommandInfo> GetCommands();
};

// Runs "name arguments": the name ends at the first blank, the argument text starts after the blanks that
// follow it; what the command prints goes to `output`. Returns false (after writing "Unknown command: <name>"
// to `diagnostics`, or to `output` when none is given, and -1 to `result`) when no such command exists;
// otherwise true, with the command's result code in `result` when given.
bool ExecuteCommand(std::u16string_view commandLine, UTF16OutputStream& output, int* result = nullptr,
                    UTF16OutputStream* diagnostics = nullptr);
// Writes one line per command, ordered by name: its help text, or its name when it has none.
void ListCommands(UTF16OutputStream& output);

// The blank that separates tokens of an argument line.
constexpr char16_t kArgumentSeparator = u' ';
using ArgumentMap = std::map<UTF16String, UTF16String>;
// The map form: option name to value (empty for a bare name).
ArgumentMap ParseArguments(std::u16string_view line);
// The tokens of an argument line, quotes removed, in order.
std::vector<UTF16String> SplitArguments(std::u16string_view line);
// One element of an argument vector ("name=value" or "name") as a token of an argument line: the name (up to the
// first "=") and the value are each quoted (and escaped) when they are empty or hold blanks, quotes or
// backslashes, so that joining quoted elements with kArgumentSeparator keeps each one whole (an empty element
// becomes an option without a name, which ParseArguments refuses).
std::string QuoteArgument(std::string_view argument);

}  // namespace zorvcore::console
