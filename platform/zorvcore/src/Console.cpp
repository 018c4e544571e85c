/*
 * Keeps a process-wide table of named commands and runs command lines against it. ExecuteCommand
 * cuts the first word off a line, looks up a copy of its function and passes the rest on unparsed.
 * ParseArguments and SplitArguments turn such a rest into options or a token list through one
 * shared tokenizer, and QuoteArgument writes an argument so that this tokenizer reads it back as
 * one token. The table's mutex is not held while a command runs.
 */
#include <zorvcore/Console.h>

#include <mutex>
#include <optional>
#include <utility>

#include <zorvcore/Errors.h>

namespace zorvcore::console {
namespace {

struct RegisteredCommand {
  UTF16String help;
  CommandFunction function;
};

class Registry {
 public:
  static Registry& Instance() {
    static auto* sRegistry = new Registry();  // never destroyed: libraries unregister while they unload
    return *sRegistry;
  }

  bool Add(const UTF16String& name, const UTF16String& help, CommandFunction function) {
    std::lock_guard<std::mutex> lock(mMutex);
    // emplace leaves an existing entry alone: registering a name twice returns false and the first
    // function stays.
    return mCommands.emplace(name, RegisteredCommand{help, std::move(function)}).second;
  }

  bool Remove(const UTF16String& name) {
    // Destroying a function also destroys what it captured; if that called back into the registry
    // with the mutex still held, it would deadlock.
    std::optional<RegisteredCommand> removed;  // released after the lock
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mCommands.find(name);
    if (found == mCommands.end()) return false;
    removed = std::move(found->second);
    mCommands.erase(found);
    return true;
  }

  bool Contains(const UTF16String& name) const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCommands.count(name) != 0;
  }

  // Returns a copy, so that the caller runs it without the lock and a command may register or
  // unregister commands, itself included. An empty function means that the name is unknown, which
  // is why RegisterCommandFunction refuses empty ones.
  CommandFunction Find(const UTF16String& name) const {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mCommands.find(name);
    return found == mCommands.end() ? CommandFunction() : found->second.function;
  }

  std::vector<CommandInfo> List() const {
    std::vector<CommandInfo> commands;
    std::lock_guard<std::mutex> lock(mMutex);
    for (const auto& [name, command] : mCommands) commands.push_back({name, command.help});
    return commands;
  }

 private:
  mutable std::mutex mMutex;
  std::map<UTF16String, RegisteredCommand> mCommands;
};

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

std::size_t SkipBlanks(std::u16string_view line, std::size_t position) {
  while (position < line.size() && IsBlank(line[position])) ++position;
  return position;
}

[[noreturn]] void RaiseMalformed(const std::string& what, std::size_t position) {
  throw zorv_exception("Malformed argument line: " + what + " at position " + std::to_string(position),
                       kResultInvalidArgument);
}

// One token of an argument line: its text with quotes removed, and where its first unquoted "=" fell.
struct Token {
  UTF16String text;
  std::optional<std::size_t> equalsAt;  // index into text
};

// Reads the token that starts at `position` (not a blank) and moves `position` past it.
Token ReadToken(std::u16string_view line, std::size_t& position) {
  Token token;
  bool quoted = false;
  std::size_t quoteStart = 0;
  for (; position < line.size(); ++position) {
    const char16_t c = line[position];
    if (quoted) {
      // Inside quotes a backslash escapes only a quote or another backslash; before other
      // characters, and anywhere outside quotes, it is plain text.
      if (c == u'\\' && position + 1 < line.size() && (line[position + 1] == u'"' || line[position + 1] == u'\\')) {
        token.text.push_back(line[++position]);
      } else if (c == u'"') {
        quoted = false;
      } else {
        token.text.push_back(c);
      }
    } else if (IsBlank(c)) {
      break;
    } else if (c == u'"') {
      // Quotes may open and close in mid-token: a"b c"d is one token with the text ab cd.
      quoted = true;
      quoteStart = position;
    } else {
      // The index counts in the text without quotes: "a=b"=c gives the text a=b=c and equalsAt 3,
      // as the quoted sign is passed over.
      if (c == u'=' && !token.equalsAt) token.equalsAt = token.text.size();
      token.text.push_back(c);
    }
  }
  if (quoted) RaiseMalformed("unterminated quote", quoteStart);
  return token;
}

template <typename OnToken>
void ForEachToken(std::u16string_view line, OnToken onToken) {
  for (std::size_t position = SkipBlanks(line, 0); position < line.size(); position = SkipBlanks(line, position)) {
    const std::size_t start = position;
    onToken(ReadToken(line, position), start);
  }
}

// An empty text is quoted too, so that an empty element stays a token of its own.
bool NeedsQuotes(std::string_view text) {
  // The blanks here must match IsBlank, or an argument holding one that is missing would be split
  // on reading. The "=" is left to QuoteArgument.
  return text.empty() || text.find_first_of(" \t\r\n\"\\") != std::string_view::npos;
}

std::string Quote(std::string_view text) {
  if (!NeedsQuotes(text)) return std::string(text);
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

}  // namespace

bool CommandRegistry::RegisterCommandFunction(const UTF16String& name, const UTF16String& help,
                                              CommandFunction function) {
  if (name.empty() || !function) return false;
  return Registry::Instance().Add(name, help, std::move(function));
}

bool CommandRegistry::UnregisterCommand(const UTF16String& name) { return Registry::Instance().Remove(name); }

bool CommandRegistry::IsCommandRegistered(const UTF16String& name) { return Registry::Instance().Contains(name); }

std::vector<CommandInfo> CommandRegistry::GetCommands() { return Registry::Instance().List(); }

bool ExecuteCommand(std::u16string_view commandLine, UTF16OutputStream& output, int* result,
                    UTF16OutputStream* diagnostics) {
  const std::size_t nameStart = SkipBlanks(commandLine, 0);
  std::size_t nameEnd = nameStart;
  while (nameEnd < commandLine.size() && !IsBlank(commandLine[nameEnd])) ++nameEnd;
  const UTF16String name(commandLine.substr(nameStart, nameEnd - nameStart));
  // The rest goes over as it stands, with its quotes and trailing blanks, so each command chooses
  // its own parsing.
  const UTF16String arguments(commandLine.substr(SkipBlanks(commandLine, nameEnd)));

  const CommandFunction command = Registry::Instance().Find(name);
  if (!command) {
    (diagnostics != nullptr ? *diagnostics : output) << u"Unknown command: " << name << endl;
    if (result) *result = -1;
    return false;
  }
  const int code = command(arguments, output);
  if (result) *result = code;
  // True says that the command was found and returned, not that it succeeded; its code tells that.
  // When the command throws, *result stays untouched.
  return true;
}

void ListCommands(UTF16OutputStream& output) {
  for (const auto& command : CommandRegistry::GetCommands()) {
    output << (command.help.empty() ? command.name : command.help) << u"\n";
  }
  output.Flush();
}

ArgumentMap ParseArguments(std::u16string_view line) {
  ArgumentMap arguments;
  ForEachToken(line, [&arguments](Token token, std::size_t start) {
    const std::size_t nameLength = token.equalsAt.value_or(token.text.size());
    // Refuses =x and also "", which SplitArguments accepts as an empty element.
    if (nameLength == 0) RaiseMalformed("empty option name", start);
    UTF16String value = token.equalsAt ? token.text.substr(nameLength + 1) : UTF16String();
    // A repeated name keeps its last value: a=1 b a=2 gives a the value 2 and b an empty one.
    arguments[token.text.substr(0, nameLength)] = std::move(value);
  });
  return arguments;
}

std::vector<UTF16String> SplitArguments(std::u16string_view line) {
  std::vector<UTF16String> tokens;
  ForEachToken(line, [&tokens](Token token, std::size_t) { tokens.push_back(std::move(token.text)); });
  return tokens;
}

std::string QuoteArgument(std::string_view argument) {
  const std::size_t equals = argument.find('=');
  if (equals == std::string_view::npos) return Quote(argument);
  // The halves are quoted apart so that the "=" stays outside the quotes, where ReadToken looks
  // for it: name=a b becomes name="a b". Inside quotes it would become part of the option name.
  return Quote(argument.substr(0, equals)) + "=" + Quote(argument.substr(equals + 1));
}

}  // namespace zorvcore::console
