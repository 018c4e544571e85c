#include "zorvappsupport/commands/FaultInjectionCommands.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <zorvcore/Assert.h>
#include <zorvcore/Callstack.h>
#include <zorvcore/ClassRef.h>
#include <zorvcore/DebugReport.h>
#include <zorvcore/Errors.h>
#include <zorvcore/Executors.h>
#include <zorvcore/FailFast.h>
#include <zorvcore/Gate.h>
#include <zorvcore/Guid.h>
#include <zorvcore/Trail.h>
#include <zorvcore/TypeName.h>
#include <zorvcore/File.h>
#include <zorvcore/FileUtils.h>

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

// The text between the last "(" of the line and the ")" that ends it, a final comma after it allowed; none
// when the line does not end so. A carriage return anywhere keeps the line from matching.
std::optional<std::string_view> FrameOfLine(std::string_view line) {
  if (line.find('\r') != std::string_view::npos) return std::nullopt;
  if (!line.empty() && line.back() == ',') line.remove_suffix(1);
  if (line.empty() || line.back() != ')') return std::nullopt;
  line.remove_suffix(1);
  const auto open = line.rfind('(');
  if (open == std::string_view::npos) return std::nullopt;
  return line.substr(open + 1);
}

// A hexadecimal number with an optional "0x"; 0 when there are no digits.
std::uintptr_t ReadHexOffset(std::string_view text) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  std::uintptr_t value = 0;
  for (const char c : text) {
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) break;
    value = value * 16 + static_cast<std::uintptr_t>(digit);
  }
  return value;
}

std::uintptr_t AddressOfFrame(std::string_view frame) {
  const auto plus = frame.find('+');
  const std::string module(frame.substr(0, plus));
  const std::uintptr_t offset = plus == std::string_view::npos ? 0 : ReadHexOffset(frame.substr(plus + 1));
  return zorvcore::debug::GetModuleBaseAddress(module) + offset;
}

// The crash every crash command provokes: a write through a null pointer on the calling thread. Kept from the
// undefined-behaviour checker, so that the fault reaches the process's crash handling as it would in a release.
[[gnu::noinline]] __attribute__((no_sanitize("undefined"))) void ProvokeFault() {
  volatile std::uintptr_t nowhere = 0;
  *reinterpret_cast<volatile int*>(nowhere) = 1;
}

void CrashRace() {
  constexpr int kRacers = 16;
  const auto gate = std::make_shared<zorvcore::threads::OpenOnceGate>(false);
  std::vector<zorvcore::threads::AsyncExecutorRef> executors;
  for (int i = 0; i < kRacers; ++i) {
    executors.push_back(zorvcore::threads::CreatePreTerminationExecutor());
    zorvcore::threads::CallAsync(executors.back(), [gate] {
      gate->PassThroughUntil(zorvcore::threads::Gate::Clock::now() + std::chrono::seconds(86400));
      ProvokeFault();
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  gate->Open();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ProvokeFault();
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

void Assert::Execute(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream&) {
  ExecuteCommand(ArgumentContains(arguments, u"always"), ArgumentContains(arguments, u"extra"));
}

void Assert::ExecuteCommand(bool always, bool extra) {
  namespace debug = zorvcore::debug;
  constexpr const char* kFunction = "zorvappsupport::commands::Assert::ExecuteCommand";
  bool breakNow = false;
  if (extra) {
    auto dictionary = debug::CreateDebugDictionary(__FILE__, __LINE__, kFunction);
    if (always) {
      const float pi = 3.14159f;
      const float piSquared = pi * pi;
      dictionary.Set(debug::kDebugExpression, "condition != false");
      dictionary.Set("pi", static_cast<double>(pi));
      dictionary.Set("condition", false);
      dictionary.Set("piSquared", static_cast<double>(piSquared));
      dictionary.Set("otherMessage", "helpful message explaining context");
      zorvcore::oUTF8StringStream message;
      message << "the message: " << 10 << " and: " << 100;
      dictionary.Set(debug::kDebugMessage, zorvcore::AsStringView(message.str()));
    } else {
      dictionary.Set(debug::kDebugExpression, "false");
      dictionary.Set("someExtraData", 3.14159);
      dictionary.Set("moreData", "whatever you want");
      dictionary.Set("always", false);
    }
    breakNow = debug::BreakAfterAssertDialog(dictionary, debug::GenerateCallstack(debug::GetDefaultCallstackDepth()));
  } else {
    breakNow = debug::DoSimpleAssert(__FILE__, __LINE__, kFunction, "false", std::string_view());
  }
  if (breakNow && debug::IsDebuggerAttached()) __builtin_trap();
}

void Abort::Execute(const zorvcore::UTF16String&, zorvcore::UTF16OutputStream&) { std::abort(); }

void Crash::Execute(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream& output) {
  if (ArgumentContains(arguments, u"catch")) {
    if (ArgumentContains(arguments, u"always")) {
      output << kCrashCommand.name << u" catch always: not available in this build" << zorvcore::endl;
      return;
    }
    ProvokeFault();
  } else if (ArgumentStartsWith(arguments, u"finally")) {
    ProvokeFault();
  } else if (ArgumentStartsWith(arguments, u"race")) {
    CrashRace();
  } else {
    ProvokeFault();
  }
}

void Exit::Execute(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream&) {
  std::exit(ReadIntegerAfterBlank(arguments));
}

void Exit2::Execute(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream&) {
  std::_Exit(ReadIntegerAfterBlank(arguments));
}

void Exit3::Execute(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream&) {
  std::quick_exit(ReadIntegerAfterBlank(arguments));
}

void FastFail::Execute(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream&) {
  zorvcore::debug::FailFast(static_cast<std::uint32_t>(ReadIntegerAfterBlank(arguments)));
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

void Hang::Execute(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream&) {
  std::int64_t waitMs = -1;
  zorvcore::UTF16String rest = arguments;
  const auto busyAt = rest.find(u"busy");
  const bool busy = busyAt != zorvcore::UTF16String::npos;
  if (busy) rest.erase(busyAt, 5);
  std::int32_t seconds = 0;
  if (!rest.empty() && zorvcore::string::StringToNumber(zorvcore::UTF16ToStd8String(rest), seconds,
                                                        zorvcore::string::kNumberParseSkipWhiteSpace)) {
    waitMs = std::int64_t{seconds} * 1000;
  }
  using Clock = zorvcore::threads::Gate::Clock;
  const auto wait = waitMs < 0 ? std::chrono::milliseconds(std::chrono::hours(24)) : std::chrono::milliseconds(waitMs);
  const auto deadline = Clock::now() + wait;
  if (busy) {
    while (Clock::now() < deadline) {
    }
    return;
  }
  const zorvcore::threads::Gate closed(false);
  closed.PassThroughUntil(deadline);
}

void NullRef::Execute(const zorvcore::UTF16String&, zorvcore::UTF16OutputStream&) {
  zorvcore::config::DoThrowNullPtrException(zorvcore::debug::GetTypeName<zorvcore::classref::UnknownBase>());
}

void FakeTrovelError::Execute(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream&) {
  ExecuteCommand(arguments.empty() ? 1 : ReadInteger(arguments));
}

void FakeTrovelError::ExecuteCommand(std::int32_t count) {
  namespace trovel = zorvcore::debug::trovel;
  auto dictionary = zorvcore::debug::CreateDebugDictionary(
      __FILE__, __LINE__, "zorvappsupport::commands::FakeTrovelError::ExecuteCommand");
  dictionary.Set(trovel::kCheckpointCategory, "fake");
  dictionary.Set(trovel::kCheckpointLevel, trovel::kCheckpointLevel_Error);
  dictionary.Set(zorvcore::debug::kDebugMessage, "Fake Error Event");
  for (std::int32_t i = 0; i < count; ++i) {
    dictionary.Set(zorvcore::debug::kDebugAssertHash, zorvcore::utility::Guid::CreateUnique());
    trovel::LeaveTrail(dictionary);
  }
}

void Symbolicate::Execute(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream& output) {
  if (arguments.empty()) {
    output << "No input file specified!" << zorvcore::endl << "Usage: " << kSymbolicateCommand.help << zorvcore::endl;
    return;
  }
  const std::uint64_t size = zorvcore::filesupport::File(arguments, zorvcore::filesupport::kStorageTypeNative).Size();
  if (size > kMaxSymbolicateFileSize) {
    output << "File too large to symbolicate (" << size << " bytes, at most " << kMaxSymbolicateFileSize
           << "): " << arguments << zorvcore::endl;
    return;
  }
  const auto buffer = zorvcore::utility::FileUtils::SimpleReadFileIntoBuffer(arguments);
  const std::string_view text = buffer ? buffer->AsStringView() : std::string_view();
  std::vector<std::uintptr_t> addresses;
  for (std::size_t start = 0; start < text.size();) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string line = zorvcore::string::RightTrim(text.substr(start, end - start));
    start = end + 1;
    if (const auto frame = FrameOfLine(line)) {
      addresses.push_back(AddressOfFrame(*frame));
    } else {
      output << "Couldn't parse line: " << zorvcore::Std8ToUTF16String(line) << zorvcore::endl;
    }
  }
  for (const std::uintptr_t address : addresses) {
    const auto* pointer = reinterpret_cast<const void*>(address);
    const std::string description = zorvcore::debug::DefaultStringStackFrameDescription(pointer);
    if (description.empty()) {
      std::ostringstream printed;
      printed << pointer;
      output << "??? <" << printed.str() << ">";
    } else {
      output << description;
    }
    output << "\n";
  }
}

}  // namespace zorvappsupport::commands
