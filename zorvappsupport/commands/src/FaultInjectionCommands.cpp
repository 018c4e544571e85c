#include "zorvappsupport/commands/FaultInjectionCommands.h"

#include <csignal>
#include <cstdlib>
#include <exception>
#include <limits>

#include "zorvappsupport/commands/CommandNames.h"

namespace zorvappsupport::commands {
namespace {

char16_t FoldAscii(char16_t unit) { return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit; }

// The position of the first occurrence of `word` in `text` under the folded comparison, or npos.
std::size_t FindFolded(const zorvcore::UTF16String& text, const zorvcore::UTF16String& word) {
  if (word.size() > text.size()) return zorvcore::UTF16String::npos;
  for (std::size_t start = 0; start + word.size() <= text.size(); ++start) {
    std::size_t i = 0;
    while (i < word.size() && FoldAscii(text[start + i]) == FoldAscii(word[i])) ++i;
    if (i == word.size()) return start;
  }
  return zorvcore::UTF16String::npos;
}

bool IsWhiteSpace(char16_t unit) { return unit == u' ' || (unit >= u'\t' && unit <= u'\r'); }

}  // namespace

bool ArgumentContains(const zorvcore::UTF16String& arguments, const zorvcore::UTF16String& word) {
  return FindFolded(arguments, word) != zorvcore::UTF16String::npos;
}

bool ArgumentStartsWith(const zorvcore::UTF16String& arguments, const zorvcore::UTF16String& word) {
  return !arguments.empty() && FindFolded(arguments, word) == 0;
}

std::int32_t ReadInteger(const zorvcore::UTF16String& text) {
  std::size_t i = 0;
  while (i < text.size() && IsWhiteSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  const std::size_t firstDigit = i;
  std::int64_t value = 0;
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    if (value > kLimit) return 0;
  }
  if (i == firstDigit) return 0;
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max()) return 0;
  return static_cast<std::int32_t>(value);
}

std::int32_t ReadIntegerAfterBlank(const zorvcore::UTF16String& arguments) {
  const auto blank = arguments.find(u' ');
  return ReadInteger(blank == zorvcore::UTF16String::npos ? arguments : arguments.substr(blank));
}

void Abort::Execute(const zorvcore::UTF16String&, zorvcore::UTF16OutputStream&) { std::abort(); }

void Exit::Execute(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream&) {
  std::exit(ReadIntegerAfterBlank(arguments));
}

void Exit2::Execute(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream&) {
  std::_Exit(ReadIntegerAfterBlank(arguments));
}

void Exit3::Execute(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream&) {
  std::quick_exit(ReadIntegerAfterBlank(arguments));
}

void Terminate::Execute(const zorvcore::UTF16String&, zorvcore::UTF16OutputStream&) { std::terminate(); }

void Raise::Execute(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream& output) {
  const std::int32_t signal = ReadIntegerAfterBlank(arguments);
  if (signal == 0) {
    output << "Usage:\t" << "(thread.)" << kRaiseCommand.name << " <signal>\n"
           << "\t 2) SIGINT    4) SIGILL      6) SIGABRT_COMPAT" << "\n"
           << "\t 8) SIGFPE   11) SIGSEGV    15) SIGTERM" << "\n"
           << "\t21) SIGBREAK 22) SIGABRT" << "\n";
    return;
  }
  const int result = std::raise(signal);
  output << result << "\r\n" << zorvcore::flush;
}

}  // namespace zorvappsupport::commands
