/*
 * Turns a console command's argument text into one chosen failure of the process. Words and
 * numbers in the text are usually read by the exported argument helpers; the failure itself comes
 * from a standard or platform call or from a helper in the unnamed namespace. The crash commands
 * share the null write in ProvokeFault. The memory commands share RunMemoryCommand, which parses
 * the text and calls back into BadAccess or UseAfterFreeAccess, and both of these touch memory
 * through Access. Symbolicate is the exception: it reads a saved stack and prints frames.
 */
#include "zorvappsupport/commands/FaultInjectionCommands.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/assert/source_location.hpp>
#include <boost/function/function_base.hpp>
#include <boost/throw_exception.hpp>

#include <zorvcore/Allocators.h>
#include <zorvcore/Assert.h>
#include <zorvcore/Callstack.h>
#include <zorvcore/ClassRef.h>
#include <zorvcore/CrashHandler.h>
#include <zorvcore/DebugReport.h>
#include <zorvcore/Dir.h>
#include <zorvcore/ErrorManager.h>
#include <zorvcore/Errors.h>
#include <zorvcore/Executors.h>
#include <zorvcore/FailFast.h>
#include <zorvcore/File.h>
#include <zorvcore/FileUtils.h>
#include <zorvcore/Gate.h>
#include <zorvcore/Panic.h>
#include <zorvcore/Guid.h>
#include <zorvcore/Trace.h>
#include <zorvcore/ThreadName.h>
#include <zorvcore/Trail.h>
#include <zorvcore/TypeName.h>

#include "zorvappsupport/commands/CommandNames.h"

namespace zorvappsupport::commands {
namespace {

// Upper and lower case ASCII letters lie 32 apart, so u'A' (65) becomes u'a' (97). Folding never
// changes the length of a text, so positions found in folded text are valid in the original.
char16_t FoldAscii(char16_t unit) { return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit; }

// The position of the first occurrence of `word` in `text` under the folded comparison, or npos.
std::size_t FindFolded(const zorvcore::UTF16String& text, const zorvcore::UTF16String& word) {
  // A word longer than the text cannot occur in it. An empty word is found at position 0.
  if (word.size() > text.size()) return zorvcore::UTF16String::npos;
  for (std::size_t start = 0; start + word.size() <= text.size(); ++start) {
    std::size_t i = 0;
    while (i < word.size() && FoldAscii(text[start + i]) == FoldAscii(word[i])) ++i;
    // The inner loop stops at the first difference, so reaching the word's full length means that
    // every unit matched.
    if (i == word.size()) return start;
  }
  return zorvcore::UTF16String::npos;
}

// The text between the last "(" of the line and the ")" that ends it, a final comma after it allowed; none
// when the line does not end so. A carriage return anywhere keeps the line from matching.
std::optional<std::string_view> FrameOfLine(std::string_view line) {
  // The returned view points into the caller's line and is valid only as long as that line is. For
  // "main (app+0x1f)," it is "app+0x1f".
  if (line.find('\r') != std::string_view::npos) return std::nullopt;
  if (!line.empty() && line.back() == ',') line.remove_suffix(1);
  if (line.empty() || line.back() != ')') return std::nullopt;
  line.remove_suffix(1);
  // Searching from the end skips parentheses earlier in the line, such as those of a function's
  // parameter list.
  const auto open = line.rfind('(');
  if (open == std::string_view::npos) return std::nullopt;
  return line.substr(open + 1);
}

// A hexadecimal number with an optional "0x"; 0 when there are no digits.
std::uintptr_t ReadHexOffset(std::string_view text) {
  // The prefix goes only when both characters are there; a lone "0" stays and is read as a digit.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  std::uintptr_t value = 0;
  for (const char c : text) {
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    // Reading ends at the first character that is not a hexadecimal digit, and what was read so
    // far counts: "0x1Fz" gives 1 * 16 + 15 = 31.
    if (digit < 0) break;
    value = value * 16 + static_cast<std::uintptr_t>(digit);
  }
  return value;
}

std::uintptr_t AddressOfFrame(std::string_view frame) {
  // With no "+", the position is npos, so the first substr takes the whole frame as the module and
  // the offset is 0. For "app+0x20" the result is the base address of "app" plus 32.
  const auto plus = frame.find('+');
  const std::string module(frame.substr(0, plus));
  const std::uintptr_t offset = plus == std::string_view::npos ? 0 : ReadHexOffset(frame.substr(plus + 1));
  return zorvcore::debug::GetModuleBaseAddress(module) + offset;
}

// The crash every crash command provokes: a write through a null pointer on the calling thread. Kept from the
// undefined-behaviour checker, so that the fault reaches the process's crash handling as it would in a release.
[[gnu::noinline]] __attribute__((no_sanitize("undefined"))) void ProvokeFault() {
  // The address is read from a volatile, so the compiler cannot prove that it is null and drop or
  // replace the write.
  volatile std::uintptr_t nowhere = 0;
  *reinterpret_cast<volatile int*>(nowhere) = 1;
}

// --- Crash attribution and crash contexts ---

constexpr const char* kCrashAttributionThreadName = "CrashAttributionTest";

// Compares the full name the platform keeps for the thread: the kernel's copy holds only its first 15 bytes.
void AttributeCrashToTestThread() {
  namespace trovel = zorvcore::debug::trovel;
  // The function is installed for the whole process, so it also has to cope with crashes that have
  // nothing to do with this command; those threads fail the name test and leave no entry.
  if (zorvcore::threads::GetCurrentThreadName() != kCrashAttributionThreadName) return;
  zorvcore::utility::Dictionary entry;
  entry.Set(trovel::kCheckpointName, "Successfully confirmed crashing thread name");
  entry.Set(trovel::kCheckpointCategory, "crashattribution");
  entry.Set(trovel::kCheckpointLevel, trovel::kCheckpointLevel_Error);
  trovel::LeaveTrail(std::move(entry), true);
}

// Built on the first call and shared from then on, so the returned reference stays valid. The
// first call comes from the callback that fills a context.
const zorvcore::UTF8String& CrashContextFunctionName() {
  static const zorvcore::UTF8String sName =
      zorvcore::Std8ToUTF8String("zorvappsupport::commands::CrashWithContext::Execute");
  return sName;
}

const zorvcore::UTF8String& RecursiveCrashContextFunctionName() {
  static const zorvcore::UTF8String sName =
      zorvcore::Std8ToUTF8String("zorvappsupport::commands::CrashWithContext::ExecuteRecursive");
  return sName;
}

// The five entries every crash context of crashwithcontext starts with (context B after its own three).
void SetCrashContextSite(zorvcore::utility::Dictionary& context, const zorvcore::UTF8String& function) {
  namespace trovel = zorvcore::debug::trovel;
  // The context callbacks call this at different points: the first context and the recursive ones
  // before their own entries, the second after its three.
  context.Set(zorvcore::debug::kDebugMessage, "Crashed with context");
  context.Set(trovel::kCheckpointLevel, trovel::kCheckpointLevel_Error);
  context.Set(trovel::kCheckpointCategory, "crash");
  context.Set(zorvcore::debug::kDebugSourceFunction, function);
  context.Set(zorvcore::debug::kDebugSourceFile, __FILE__);
}

void CrashRace() {
  constexpr int kRacers = 16;
  // Shared ownership, because each racer's task holds the gate too; it must outlive this frame's
  // use of it for as long as a task can still touch it.
  const auto gate = std::make_shared<zorvcore::threads::OpenOnceGate>(false);
  std::vector<zorvcore::threads::AsyncExecutorRef> executors;
  for (int i = 0; i < kRacers; ++i) {
    executors.push_back(zorvcore::threads::CreatePreTerminationExecutor());
    zorvcore::threads::CallAsync(executors.back(), [gate] {
      // The day-long deadline only bounds the wait; in practice the racers are released by Open
      // below.
      gate->PassThroughUntil(zorvcore::threads::Gate::Clock::now() + std::chrono::seconds(86400));
      ProvokeFault();
    });
  }
  // Gives the tasks time to start and reach the gate, so that opening it lets them fault close
  // together. Nothing checks that all sixteen have arrived.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  gate->Open();
  // Leaves the racers time to fault first. The calling thread then faults as well, so the command
  // crashes even if no task got to run.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ProvokeFault();
}

// --- Memory faults ---

constexpr std::string_view kBadAccessChannel = "zorvappsupport.commands.BadAccess";
constexpr std::string_view kBufferOverrunChannel = "zorvappsupport.commands.BuffrOverrun";
constexpr std::string_view kBufferUnderrunChannel = "zorvappsupport.commands.BufferUnderrun";
constexpr std::string_view kUseAfterFreeChannel = "zorvappsupport.commands.UseAfterFree";
// Used both to ask whether a channel is on and to write to it, so the cached answer applies to the
// lines actually written.
constexpr int kMemoryTraceLevel = 5;

// One trace site: asks whether its channel is on only when the trace settings changed since it last asked.
class TraceSite {
 public:
  explicit TraceSite(std::string_view channel) : mChannel(channel) {}
  void Write(std::string_view text) {
    // The count is read before the channel is asked about. If the settings change in between, the
    // older count is stored and the next Write asks again, so a stale answer does not stick.
    const std::uint64_t changes = zorvcore::debug::TraceChangeCount();
    if (changes != mChanges.load(std::memory_order_acquire)) {
      // The answer is stored before the count, with release order. A thread that sees the new
      // count through its acquire load therefore sees this answer too, not the one before it.
      mEnabled.store(zorvcore::debug::TraceEnabled(mChannel, kMemoryTraceLevel), std::memory_order_release);
      mChanges.store(changes, std::memory_order_release);
    }
    if (!mEnabled.load(std::memory_order_acquire)) return;
    std::ostringstream line;
    line << text << "\r\n";
    zorvcore::debug::Trace(kMemoryTraceLevel, mChannel, line.str());
  }

 private:
  // A view without ownership; the channel names handed in are constants that live as long as the
  // process.
  const std::string_view mChannel;
  // Starts at the largest value, which a change counter is not expected to reach, so the first
  // Write asks about the channel.
  std::atomic<std::uint64_t> mChanges{std::numeric_limits<std::uint64_t>::max()};
  std::atomic<bool> mEnabled{false};
};

// One site per channel, made on the first call and shared by later commands, so the cached answers
// last between invocations. A channel that is none of the first three gets the use-after-free
// site, so a new channel needs its own test here.
TraceSite& SiteOf(std::string_view channel) {
  static TraceSite sBadAccess(kBadAccessChannel);
  static TraceSite sOverrun(kBufferOverrunChannel);
  static TraceSite sUnderrun(kBufferUnderrunChannel);
  static TraceSite sUseAfterFree(kUseAfterFreeChannel);
  if (channel == kBadAccessChannel) return sBadAccess;
  if (channel == kBufferOverrunChannel) return sOverrun;
  if (channel == kBufferUnderrunChannel) return sUnderrun;
  return sUseAfterFree;
}

std::string AddressLine(const char* what, const volatile void* address) {
  std::ostringstream line;
  // Output streams take a pointer to const void as an address. The overload for volatile pointers
  // came only with C++23; before it such a pointer converts to bool and prints as 1, hence the
  // cast.
  line << what << const_cast<const void*>(address);
  return line.str();
}

// Reads or writes the 64-bit word at `address`, tracing the address before and the value found after.
__attribute__((no_sanitize("undefined"))) void Access(TraceSite& site, volatile std::uint64_t* address, bool write) {
  // Traced before the access, because the access may end the process and this line is then the
  // last one written.
  site.Write(AddressLine(write ? "Writing at " : "Reading at ", address));
  if (write) *address = 0xBADBADBADBADBAD1ull;
  std::ostringstream value;
  // The word is read back in both modes, so a write command performs a write and then a read at
  // the same address. After a write that held, the trace shows badbadbadbadbad1.
  value << "Value: 0x" << std::hex << *address;
  site.Write(value.str());
}

// Buffers of each kind of static memory, four words each.
std::uint64_t sDataBuffer[4] = {1, 2, 3, 4};
// Without an initialiser it is zero-filled static storage, while the non-zero values of
// sDataBuffer put that one among the initialised data. Giving this buffer values would make "bss"
// test the same kind of memory as "data".
std::uint64_t sBssBuffer[4];

// An index the compiler cannot see through, so that it neither rejects nor removes the access.
std::ptrdiff_t Opaque(std::ptrdiff_t index) {
  // The value has to be loaded again from the volatile, so the optimiser cannot tie the result to
  // the constant passed in.
  volatile std::ptrdiff_t opaque = index;
  return opaque;
}

// The platform allocator a kind names, or null.
zorvcore::allocator::BlockRecycler* AllocatorOfKind(const std::string& kind) {
  // Kinds are compared with case. The caller uses the null result to recognise a word that names
  // no allocator, so this lookup also validates.
  if (kind == "sba") return &zorvcore::allocator::SmallBlockAllocator::Get();
  if (kind == "recycler") return &zorvcore::allocator::MemoryRecycler::Get();
  return nullptr;
}

std::uint64_t* AllocateWords(zorvcore::allocator::BlockRecycler& allocator) {
  // Four words of 8 bytes, 32 in all, the size that the indexes in BadAccess assume.
  return static_cast<std::uint64_t*>(allocator.Allocate(4 * sizeof(std::uint64_t)));
}

// Shared by the overrun and underrun commands, which differ only in `past`. Each branch makes its
// own buffer, accesses it through the same index and, where it allocated, releases it afterwards.
void BadAccess(bool past, bool write, const std::string& kind) {
  TraceSite& site = SiteOf(kBadAccessChannel);
  // Valid indexes are 0 to 3. Index 4 is the word starting at byte 32, directly after the buffer;
  // -1 is the 8 bytes directly before it.
  const std::ptrdiff_t index = Opaque(past ? 4 : -1);
  if (kind == "text") {
    // Code has no buffer to run past, so the address of ProvokeFault stands in for one, and the
    // access lands one word after or before the function's start. Code pages are normally not
    // writable, so "write text" usually faults where "read text" succeeds.
    auto* code = reinterpret_cast<volatile std::uint64_t*>(reinterpret_cast<std::uintptr_t>(&ProvokeFault));
    Access(site, code + Opaque(past ? 1 : -1), write);
  } else if (kind == "data") {
    Access(site, sDataBuffer + index, write);
  } else if (kind == "bss") {
    Access(site, sBssBuffer + index, write);
  } else if (kind == "heap") {
    auto* heap = new std::uint64_t[4]();
    Access(site, heap + index, write);
    // Released only after the access, so a heap that checks its bookkeeping can notice here what
    // the write damaged.
    delete[] heap;
  } else if (kind == "stack") {
    std::uint64_t stack[4] = {};
    Access(site, stack + index, write);
  } else if (auto* allocator = AllocatorOfKind(kind)) {
    std::uint64_t* block = AllocateWords(*allocator);
    Access(site, block + index, write);
    allocator->Free(block);
  } else {
    // Goes to the channel shared by both directions, while a wrong access word is traced by
    // RunMemoryCommand on the command's own channel.
    site.Write("Invalid Argument: " + kind);
  }
}

// The accesses after the end of a lifetime are the point of this command: the compiler is told so.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
// Accesses the second word of a four-word buffer whose lifetime has ended. The index is within the
// former bounds, so the only thing wrong with the access is its time.
void UseAfterFreeAccess(bool write, const std::string& kind) {
  TraceSite& site = SiteOf(kUseAfterFreeChannel);
  if (kind == "heap") {
    auto* heap = new std::uint64_t[4]();
    delete[] heap;
    Access(site, heap + Opaque(1), write);
  } else if (kind == "stack") {
    // Declared outside the inner block so that the address survives the array it points to.
    volatile std::uint64_t* released = nullptr;
    {
      std::uint64_t stack[4] = {};
      released = stack + Opaque(1);
      // Gives the trace a value from before the block ends, to compare with the one read
      // afterwards. The "stack" kind therefore traces two accesses, and this one is a read even
      // for "write".
      Access(site, released, false);  // the word as it was while in scope
    }
    Access(site, released, write);
  } else if (auto* allocator = AllocatorOfKind(kind)) {
    std::uint64_t* block = AllocateWords(*allocator);
    // The block goes back before the access; the pointer is kept only as an address.
    allocator->Free(block);
    Access(site, block + Opaque(1), write);
  } else {
    site.Write("Invalid Argument: " + kind);
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The usage lines that the commands accessing memory before a buffer share.
constexpr const char* kBeforeHeapLine =
    " <read|write> heap    # Tries to read/write before a memory region allocated on the heap.\n";
constexpr const char* kBeforeStackLine =
    " <read|write> stack   # Tries to read/write before a memroy region allocated on the stack\n";
constexpr const char* kBeforeSbaLine =
    " <read|write> sba     # Tries to read/write before a memory region allocated by the Small Block Allocator.\n";

// The shared rule of the three memory commands: an empty text prints the usage; "read " or "write " (any case)
// then the kind runs `access`; anything else is traced on the command's channel.
void RunMemoryCommand(const zorvcore::UTF16String& arguments, const CommandText& command,
                      const std::vector<const char*>& usage, std::string_view channel,
                      zorvcore::UTF16OutputStream& output,
                      const std::function<void(bool write, const std::string& kind)>& access) {
  if (arguments.empty()) {
    output << "Usage:\t" << command.name << " <access type> <memory type>\n";
    // The lines begin with a space because they are appended directly to the command's name.
    for (const char* line : usage) output << "\t" << command.name << line;
  } else if (ArgumentStartsWith(arguments, u"read ")) {
    // Drops the 5 units of "read " and passes on the rest as it is. "READ heap" therefore works,
    // while "read Heap" or "read  heap" reaches the access function with a kind it does not know.
    access(false, zorvcore::UTF16ToStd8String(arguments.substr(5)));
  } else if (ArgumentStartsWith(arguments, u"write ")) {
    access(true, zorvcore::UTF16ToStd8String(arguments.substr(6)));
  } else {
    SiteOf(channel).Write("Invalid Arguments: " + zorvcore::UTF16ToStd8String(arguments));
  }
}

// --- Throw ---

constexpr zorvcore::Result kFileFaultCode = zorvcore::MakeResult(0xA0630017u);
constexpr zorvcore::Result kDirFaultCode = zorvcore::MakeResult(0xA0630018u);
constexpr zorvcore::Result kNoexceptFaultCode = zorvcore::MakeResult(0xF865001Eu);
// A plain name for the site of the file, dir and result exceptions; the helper functions and the
// boost case use the compiler's own function text instead.
constexpr const char* kThrowFunction = "zorvappsupport::commands::Throw::Execute";

// Takes and returns the exception by value with its concrete type, so the throw expression throws
// that type and not a base class. The line comes from the caller, since __LINE__ in here would
// name this function; the file is the same for both.
template <typename Exception>
Exception WithSite(Exception error, int line, const char* function) {
  error.AddAdditionalData(std::string(zorvcore::debug::kDebugSourceFile), __FILE__);
  error.AddAdditionalData(std::string(zorvcore::debug::kDebugSourceLine), std::to_string(line));
  error.AddAdditionalData(std::string(zorvcore::debug::kDebugSourceFunction), function);
  error.AddAdditionalData(std::string(zorvcore::debug::kDebugExpression), "");
  return error;
}

// Shares its name with the command class Throw in the enclosing namespace. Inside the unnamed
// namespace the function is found first, so the calls below reach it and not the class.
[[noreturn, gnu::noinline]] void Throw() {
  throw WithSite(zorvcore::zorv_exception("Throw from fault injection commands.", kNoexceptFaultCode), __LINE__,
                 __PRETTY_FUNCTION__);
}

// An exception may not leave a noexcept function: the language calls std::terminate, so no handler
// around the command sees this one.
void ThrowInsideNoexcept() noexcept { Throw(); }

struct ThrowsWhenDestroyed {
  // Destructors are noexcept unless declared otherwise, so this also ends in std::terminate, even
  // with no other exception in flight.
  ~ThrowsWhenDestroyed() { Throw(); }
};

// Stops in the debugger when a report asked to break and one is attached.
void BreakIfAsked(bool breakNow) {
  // Both conditions are needed: without a debugger the trap would itself end the process.
  if (breakNow && zorvcore::debug::IsDebuggerAttached()) __builtin_trap();
}

// The range from tab to carriage return also covers line feed, vertical tab and form feed. Other
// Unicode blanks do not count.
bool IsWhiteSpace(char16_t unit) { return unit == u' ' || (unit >= u'\t' && unit <= u'\r'); }

}  // namespace

// Looks for a run of characters, not a separate word, so "noskip" contains "skip".
bool ArgumentContains(const zorvcore::UTF16String& arguments, const zorvcore::UTF16String& word) {
  return FindFolded(arguments, word) != zorvcore::UTF16String::npos;
}

// A first occurrence at position 0 is the same as a prefix. What follows is not examined, so a
// command that needs a complete word includes the blank in `word`, as in "file ".
bool ArgumentStartsWith(const zorvcore::UTF16String& arguments, const zorvcore::UTF16String& word) {
  return !arguments.empty() && FindFolded(arguments, word) == 0;
}

std::int32_t ReadInteger(const zorvcore::UTF16String& text) {
  std::size_t i = 0;
  while (i < text.size() && IsWhiteSpace(text[i])) ++i;
  bool negative = false;
  // At most one sign is taken, and the position moves past it only when there is one. "--5" then
  // has no digit where one is expected and gives 0.
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  const std::size_t firstDigit = i;
  std::int64_t value = 0;
  // The limit is 2147483648, one more than the largest positive result, because "-2147483648" is
  // valid and its digits are read before the sign is applied.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    // Checking after every digit keeps the 64-bit value from overflowing however long the text is:
    // it never exceeds the limit times ten plus nine.
    if (value > kLimit) return 0;
  }
  // Catches an empty text, a lone sign and text that starts with something else.
  if (i == firstDigit) return 0;
  if (negative) value = -value;
  // Only "2147483648" without a minus gets this far and is still too large.
  if (value > std::numeric_limits<std::int32_t>::max()) return 0;
  return static_cast<std::int32_t>(value);
}

std::int32_t ReadIntegerAfterBlank(const zorvcore::UTF16String& arguments) {
  const auto blank = arguments.find(u' ');
  // The substring keeps its leading space, which ReadInteger skips. "code 7" gives 7, "7" gives 7,
  // and "3 4" gives 4, the number after the space.
  return ReadInteger(blank == zorvcore::UTF16String::npos ? arguments : arguments.substr(blank));
}

void Assert::Execute(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream&) {
  ExecuteCommand(ArgumentContains(arguments, u"always"), ArgumentContains(arguments, u"extra"));
}

// Builds the report in one of two ways and lets the report's answer decide about breaking. With
// `extra`, `always` selects which set of sample data goes into the dictionary.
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
      // The temporary string behind the view lives until the end of this statement, so the view
      // must not be kept in a variable of its own.
      dictionary.Set(debug::kDebugMessage, zorvcore::AsStringView(message.str()));
    } else {
      dictionary.Set(debug::kDebugExpression, "false");
      dictionary.Set("someExtraData", 3.14159);
      dictionary.Set("moreData", "whatever you want");
      dictionary.Set("always", false);
    }
    // The reporting call returns whether to break; the trap itself comes later, at the common exit
    // of both forms.
    breakNow = debug::BreakAfterAssertDialog(dictionary, debug::GenerateCallstack(debug::GetDefaultCallstackDepth()));
  } else {
    breakNow = debug::DoSimpleAssert(__FILE__, __LINE__, kFunction, "false", std::string_view());
  }
  BreakIfAsked(breakNow);
}

// Raises SIGABRT; neither destructors nor functions registered with atexit run.
void Abort::Execute(const zorvcore::UTF16String&, zorvcore::UTF16OutputStream&) { std::abort(); }

void Crash::Execute(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream&) {
  // Tested first and anywhere in the text, so "race catch" counts as "catch". The other words
  // count only at the start.
  if (ArgumentContains(arguments, u"catch")) {
    if (ArgumentContains(arguments, u"always")) {
      ExecuteCatchAlways();
      // Reached when the guard has dealt with the fault; without this return the unguarded crash
      // below would follow.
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

void Crash::ExecuteCatchAlways() {
  namespace exceptions = zorvcore::utility::exceptions;
  // The guard gets the faulting function and a filter. The filter receives the exception's code
  // and passes it on together with this site, and its return value goes back to the guard.
  exceptions::GuardMachineExceptions(&ProvokeFault, [](std::uint32_t code) {
    return exceptions::InternalHiddenFilterWindowsSEHException(code, false, __FILE__, __LINE__,
                                                               "zorvappsupport::commands::Crash::ExecuteCatchAlways");
  });
}

void CrashWithAttribution::Execute(const zorvcore::UTF16String&, zorvcore::UTF16OutputStream&) {
  // The initialiser of a local static runs once even when threads arrive together, so repeated
  // commands do not install the function again.
  static const bool sInstalled = [] {
    zorvcore::config::InstallCrashAttributionFunction(&AttributeCrashToTestThread);
    return true;
  }();
  if (!sInstalled) return;
  // The name must be the same constant that AttributeCrashToTestThread compares with, or the crash
  // would leave no trail entry.
  const auto thread = zorvcore::threads::CreateNamedThread(kCrashAttributionThreadName, &ProvokeFault,
                                                           zorvcore::threads::ThreadPriority::kHigh);
  // Keeps the command from returning while the other thread is still on its way to the fault.
  thread->Join();
}

void CrashWithContext::Execute(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream&) {
  namespace detail = zorvcore::debug::detail;
  // Pushes and pops are paired by hand. An early return added between here and the end would leave
  // contexts on the thread, where they would describe later, unrelated crashes.
  detail::PushCrashContextForCurrentThread([](zorvcore::utility::Dictionary& context) {
    SetCrashContextSite(context, CrashContextFunctionName());
    zorvcore::debug::AddDebugInformation(context);
    context.Set("scope", std::uint64_t{1});
    context.Set("helpfulValue", false);
    context.Set(zorvcore::utility::Dictionary::MakeKey("moreInfo"), "all the info");
  });
  // Uses the keys "scope" and "helpfulValue" again with other values, so a report shows how equal
  // keys in nested contexts are treated.
  detail::PushCrashContextForCurrentThread([](zorvcore::utility::Dictionary& context) {
    context.Set("extra", "extra, read all about it");
    context.Set("helpfulValue", true);
    context.Set("scope", std::uint64_t{2});
    SetCrashContextSite(context, CrashContextFunctionName());
    zorvcore::debug::AddDebugInformation(context);
  });
  if (!ArgumentContains(arguments, u"skip")) {
    if (ArgumentContains(arguments, u"recursive")) {
      // Adds contexts with depths 5, 4, 3, 2 and 1, so seven are in place when the fault comes.
      ExecuteRecursive(5);
    } else {
      ProvokeFault();
    }
  }
  // The "skip" path arrives here; after a fault the process does not normally come back to pop
  // anything.
  detail::PopCrashContextForCurrentThread();
  detail::PopCrashContextForCurrentThread();
}

void CrashWithContext::ExecuteRecursive(int depth) {
  // Captures the depth by value, so the callback does not depend on this frame's parameter.
  zorvcore::debug::detail::PushCrashContextForCurrentThread([depth](zorvcore::utility::Dictionary& context) {
    SetCrashContextSite(context, RecursiveCrashContextFunctionName());
    zorvcore::debug::AddDebugInformation(context);
    context.Set("inNumRecursions", static_cast<std::uint64_t>(depth));
    context.Set(zorvcore::utility::Dictionary::MakeKey("Testing recursion"), true);
  });
  // The deepest level, depth 1, faults while the contexts of all levels above are still pushed. A
  // starting depth of 1 or less pushes one context and faults at once.
  if (depth > 1) {
    ExecuteRecursive(depth - 1);
  } else {
    ProvokeFault();
  }
  zorvcore::debug::detail::PopCrashContextForCurrentThread();
}

void Panic::Execute(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream&) {
  auto dictionary =
      zorvcore::debug::CreateDebugDictionary(__FILE__, __LINE__, "zorvappsupport::commands::Panic::Execute");
  dictionary.Set("checkpoint", "FaultInjectionCommands::Panic");
  if (ArgumentStartsWith(arguments, u"extra")) {
    dictionary.Set("someData", std::uint64_t{17});
    dictionary.Set("someOtherData", false);
  }
  zorvcore::config::Panic(dictionary,
                          zorvcore::debug::GenerateCallstack(zorvcore::debug::GetDefaultCallstackDepth()));
}

void Exit::Execute(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream&) {
  // Runs atexit functions and static destructors, but does not unwind the stack, so local objects
  // of the callers are not destroyed.
  std::exit(ReadIntegerAfterBlank(arguments));
}

void Exit2::Execute(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream&) {
  // Ends at once, without atexit functions or static destructors.
  std::_Exit(ReadIntegerAfterBlank(arguments));
}

void Exit3::Execute(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream&) {
  // Runs only the functions registered with at_quick_exit, then ends like _Exit.
  std::quick_exit(ReadIntegerAfterBlank(arguments));
}

void FastFail::Execute(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream&) {
  // The cast keeps the bits: -1 becomes 0xFFFFFFFF.
  zorvcore::debug::FailFast(static_cast<std::uint32_t>(ReadIntegerAfterBlank(arguments)));
}

void Terminate::Execute(const zorvcore::UTF16String&, zorvcore::UTF16OutputStream&) { std::terminate(); }

void Raise::Execute(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream& output) {
  const std::int32_t signal = ReadIntegerAfterBlank(arguments);
  // Zero stands for both "0" and an unreadable text, so signal number 0 cannot be sent from here.
  if (signal == 0) {
    output << "Usage:\t" << "(thread.)" << kRaiseCommand.name << " <signal>\n"
           << "\t 2) SIGINT    4) SIGILL      6) SIGABRT_COMPAT" << "\n"
           << "\t 8) SIGFPE   11) SIGSEGV    15) SIGTERM" << "\n"
           << "\t21) SIGBREAK 22) SIGABRT" << "\n";
    return;
  }
  const int result = std::raise(signal);
  // Reached when the signal was ignored or its handler returned, or when raise refused the number;
  // the result is then non-zero.
  output << result << "\r\n" << zorvcore::flush;
}

void BufferOverrun::Execute(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream& output) {
  RunMemoryCommand(arguments, kBufferOverrunCommand,
                   {" <read|write> text    # Tries to read/write to the TEXT (or Code) segment.\n",
                    " <read|write> data    # Tries to read/write past an Initialized variable.\n",
                    " <read|write> bss     # Tries to read/write past an Uninitialized variable.\n",
                    " <read|write> heap    # Tries to read/write past a memory region allocated on the heap.\n",
                    " <read|write> stack   # Tries to read/write past a memroy region allocated on the stack\n",
                    " <read|write> sba     # Tries to read/write past a memory region allocated by the Small Block "
                    "Allocator.\n",
                    " <read|write> recycler # Tries to read/write past a memory region allocated by the "
                    "MemoryRecycler.\n"},
                   kBufferOverrunChannel, output,
                   [](bool write, const std::string& kind) { BadAccess(true, write, kind); });
}

void BufferUnderrun::Execute(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream& output) {
  RunMemoryCommand(arguments, kBufferUnderrunCommand,
                   {" <read|write> text    # Tries to read/write to the TEXT (or Code) segment.\n",
                    " <read|write> data    # Tries to read/write before an Initialized variable.\n",
                    " <read|write> bss     # Tries to read/write before an Uninitialized variable.\n", kBeforeHeapLine,
                    kBeforeStackLine, kBeforeSbaLine},
                   kBufferUnderrunChannel, output,
                   [](bool write, const std::string& kind) { BadAccess(false, write, kind); });
}

void UseAfterFree::Execute(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream& output) {
  RunMemoryCommand(arguments, kUseAfterFreeCommand, {kBeforeHeapLine, kBeforeStackLine, kBeforeSbaLine},
                   kUseAfterFreeChannel, output,
                   [](bool write, const std::string& kind) { UseAfterFreeAccess(write, kind); });
}

void Throw::Execute(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream& output) {
  if (arguments.empty()) {
    const auto& name = kThrowCommand.name;
    output << "Usage:\t" << name << " <exception_type> <arguments>\n";
    for (const char* line :
         {" warning                   # Test throws a non-fatal (recoverable) exception using zorvcore's ErrorManager\n",
          " fatal                     # Test throws a fatal (non-recoverable) exception using zorvcore's ErrorManager\n",
          " memory                    # Throws std::bad_alloc to simulate low-memory conditions\n",
          " file <path>               # Throws a zorvcore::filesupport::file_exception for the given path\n",
          " dir <path>                # Throws a zorvcore::filesupport::dir_exception for the given path\n",
          " noexcept\t\t             # Throws from a function that doesn't throw.\n",
          " destructor\t\t         # Throws from a destructor.\n",
          " int <number>              # Throws an int\n",
          " result <number>           # Throws a zorvcore::config::zorv_exception with a custom zorvcore::Result\n",
          " boost           \t\t\t # Throws a boost::exception\n",
          " <description>             # Throws a std::runtime_error\n"}) {
      output << "\t" << name << line;
    }
    return;
  }
  // Cuts off the matched word together with its blank; the lengths passed below have to equal
  // those of the words tested.
  const auto after = [&](std::size_t length) { return arguments.substr(length); };
  // The branches are tried in order, and words without a trailing blank match as mere prefixes:
  // "memory leak" throws std::bad_alloc. "file " needs its blank, so "filename missing" falls
  // through to the std::runtime_error.
  if (ArgumentStartsWith(arguments, u"fatal")) {
    zorvcore::config::TestThrowError(true);
  } else if (ArgumentStartsWith(arguments, u"warning")) {
    zorvcore::config::TestThrowError(false);
  } else if (ArgumentStartsWith(arguments, u"memory")) {
    throw std::bad_alloc();
  } else if (ArgumentStartsWith(arguments, u"file ")) {
    // Everything after the blank is the path, further blanks included.
    throw WithSite(zorvcore::filesupport::file_exception(
                       zorvcore::filesupport::File(after(5), zorvcore::filesupport::kStorageTypeNative), kFileFaultCode),
                   __LINE__, kThrowFunction);
  } else if (ArgumentStartsWith(arguments, u"dir ")) {
    throw WithSite(zorvcore::filesupport::dir_exception(
                       zorvcore::filesupport::Dir(after(4), zorvcore::filesupport::kStorageTypeNative), kDirFaultCode),
                   __LINE__, kThrowFunction);
  } else if (ArgumentStartsWith(arguments, u"noexcept")) {
    ThrowInsideNoexcept();
  } else if (ArgumentStartsWith(arguments, u"destructor")) {
    // The object is destroyed at the end of this branch, and that is where the exception is
    // thrown.
    ThrowsWhenDestroyed local;
  } else if (ArgumentStartsWith(arguments, u"int ")) {
    // Throws a plain integer, which a handler for std::exception does not catch. "int 42" throws
    // 42, and "int abc" throws 0.
    throw ReadInteger(after(4));
  } else if (ArgumentStartsWith(arguments, u"result ")) {
    throw WithSite(zorvcore::zorv_exception("$$$/zorvappsupport/commands/FaultInjectionCommands/ResultException="
                                            "Exception With Custom zorvcore::Result",
                                            zorvcore::MakeResult(static_cast<std::uint32_t>(ReadInteger(after(7))))),
                   __LINE__, kThrowFunction);
  } else if (ArgumentStartsWith(arguments, u"boost ")) {
    // Boost wraps the exception so that it can be caught both as boost::exception and as its own
    // type, and attaches the source location.
    boost::throw_exception(boost::bad_function_call(),
                           boost::source_location(__FILE__, __LINE__, __PRETTY_FUNCTION__));
  } else {
    throw std::runtime_error(zorvcore::UTF16ToStd8String(arguments));
  }
}

// Seconds other than a whole number from 0 to Hang::kMaxSeconds are refused (std::invalid_argument): a
// negative or unreadable number must not turn into the day-long hang of no number at all.
void Hang::Execute(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream&) {
  // Negative means that no number was given, which is distinct from an explicit 0, a wait that
  // ends at once.
  std::int64_t waitMs = -1;
  zorvcore::UTF16String rest = arguments;
  // Matched exactly, unlike the words of the other commands: "BUSY" stays in the text and is then
  // refused as a number.
  const auto busyAt = rest.find(u"busy");
  const bool busy = busyAt != zorvcore::UTF16String::npos;
  // Removes the 4 letters and the blank after them; erase stops at the end of the text when there
  // is no blank. "busy 30" leaves "30", and "busy" leaves nothing, which means the full day.
  if (busy) rest.erase(busyAt, 5);
  const std::string number = zorvcore::string::RightTrim(zorvcore::string::LeftTrim(zorvcore::UTF16ToStd8String(rest)));
  if (!number.empty()) {
    std::int64_t seconds = 0;
    // The range is tested only after a successful parse. The upper bound also keeps the
    // multiplication below small: 86400 seconds are 86400000 milliseconds.
    if (!zorvcore::string::StringToNumber(number, seconds, zorvcore::string::kNumberParseStrict) || seconds < 0 ||
        seconds > kMaxSeconds) {
      throw std::invalid_argument(zorvcore::UTF16ToStd8String(kHangCommand.name) +
                                  ": the seconds must be a whole number from 0 to " + std::to_string(kMaxSeconds) +
                                  ", not \"" + number + "\"");
    }
    waitMs = seconds * 1000;
  }
  using Clock = zorvcore::threads::Gate::Clock;
  const auto wait = waitMs < 0 ? std::chrono::milliseconds(std::chrono::hours(24)) : std::chrono::milliseconds(waitMs);
  // Fixed once on the gate's own clock, so the spinning and the blocking form end at the same
  // moment.
  const auto deadline = Clock::now() + wait;
  if (busy) {
    while (Clock::now() < deadline) {
    }
    return;
  }
  // A local gate that no other thread can reach, so nothing can open it and only the deadline ends
  // the wait.
  const zorvcore::threads::Gate closed(false);
  closed.PassThroughUntil(deadline);
}

void Require::Execute(const zorvcore::UTF16String&, zorvcore::UTF16OutputStream&) {
  // The assertion is reported, and may stop in the debugger, before the error is thrown; after
  // ThrowError the report would no longer be reached.
  BreakIfAsked(zorvcore::debug::DoSimpleAssert(__FILE__, __LINE__, "zorvappsupport::commands::Require::Execute",
                                               "false", std::string_view()));
  const zorvcore::UTF8StringView none;
  zorvcore::config::ThrowError(
      zorvcore::config::ErrorLevel::kRecoverable,
      "$$$/zorvcore/utility/Error/Contract/InputContractViolation=An input contract violation has occurred!",
      zorvcore::config::kErrorModuleUtility, zorvcore::config::kErrorInputContractViolation, true, none, none, none,
      none);
}

void NullRef::Execute(const zorvcore::UTF16String&, zorvcore::UTF16OutputStream&) {
  zorvcore::config::DoThrowNullPtrException(zorvcore::debug::GetTypeName<zorvcore::classref::UnknownBase>());
}

void FakeTrovelError::Execute(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream&) {
  // Only an empty text means 1. A text without a readable number gives 0, and for 0 or a negative
  // count the loop leaves no entries.
  ExecuteCommand(arguments.empty() ? 1 : ReadInteger(arguments));
}

void FakeTrovelError::ExecuteCommand(std::int32_t count) {
  namespace trovel = zorvcore::debug::trovel;
  // One dictionary serves all entries; what changes from one to the next is the hash set in the
  // loop.
  auto dictionary = zorvcore::debug::CreateDebugDictionary(
      __FILE__, __LINE__, "zorvappsupport::commands::FakeTrovelError::ExecuteCommand");
  dictionary.Set(trovel::kCheckpointCategory, "fake");
  dictionary.Set(trovel::kCheckpointLevel, trovel::kCheckpointLevel_Error);
  dictionary.Set(zorvcore::debug::kDebugMessage, "Fake Error Event");
  for (std::int32_t i = 0; i < count; ++i) {
    dictionary.Set(zorvcore::debug::kDebugAssertHash, zorvcore::utility::Guid::CreateUnique());
    // Passed without std::move, because the next round needs the same dictionary again.
    trovel::LeaveTrail(dictionary);
  }
}

void Symbolicate::Execute(const zorvcore::UTF16String& arguments, zorvcore::UTF16OutputStream& output) {
  if (arguments.empty()) {
    output << "No input file specified!" << zorvcore::endl << "Usage: " << kSymbolicateCommand.help << zorvcore::endl;
    return;
  }
  // The size is asked for first, so an oversized file is turned away before memory is taken for
  // its contents.
  const std::uint64_t size = zorvcore::filesupport::File(arguments, zorvcore::filesupport::kStorageTypeNative).Size();
  if (size > kMaxSymbolicateFileSize) {
    output << "File too large to symbolicate (" << size << " bytes, at most " << kMaxSymbolicateFileSize
           << "): " << arguments << zorvcore::endl;
    return;
  }
  const auto buffer = zorvcore::utility::FileUtils::SimpleReadFileIntoBuffer(arguments);
  // The view points into the buffer, which therefore has to stay in scope for the whole loop. A
  // missing buffer counts as an empty text and prints nothing.
  const std::string_view text = buffer ? buffer->AsStringView() : std::string_view();
  // Addresses are collected first and described afterwards, so complaints about unreadable lines
  // come before all the frames.
  std::vector<std::uintptr_t> addresses;
  for (std::size_t start = 0; start < text.size();) {
    auto end = text.find('\n', start);
    // Lets the last line end without a line feed. When there is one, the start moves to the text's
    // size and the loop ends without an extra empty line.
    if (end == std::string_view::npos) end = text.size();
    const std::string line = zorvcore::string::RightTrim(text.substr(start, end - start));
    start = end + 1;
    // The frame is a view into `line`, so it is turned into an address before this round's string
    // goes away. An empty line inside the file has no frame and is reported too.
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
      // The address goes through a narrow stream first, and the finished text is then written to
      // the command's output.
      printed << pointer;
      output << "??? <" << printed.str() << ">";
    } else {
      output << description;
    }
    output << "\n";
  }
}

}  // namespace zorvappsupport::commands
