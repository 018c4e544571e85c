#pragma once
// Assertions report and go on: DoSimpleAssert hands the report to the assertion sink and returns whether the
// caller should break into a debugger. It never aborts.
//
// A report names its site by source unit ("feature/src/OverrideData", see SourceSite.h) and by the function's
// qualified name: the function text given is reduced to it (QualifiedFunctionName), so a signature as
// __PRETTY_FUNCTION__ spells it serves as well as a name.
//
// The default sink prints one line to stderr and asks for a break only when assertion display is enabled and
// a debugger is attached. Tests install their own sink, most simply with ScAssertCapture.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <zorvcore/Callstack.h>
#include <zorvcore/SourceSite.h>
#include <zorvcore/Strings.h>

namespace zorvcore::debug {

// One failed assertion as the sink receives it.
struct AssertReport {
  std::string file;      // the source unit
  int line = 0;
  std::string function;  // qualified
  std::string condition;
  UTF8String message;
  // Reports with data (BreakAfterAssertDialog) carry their entries as "key: value" lines and a call stack.
  std::string details;
  Callstack callstack;
};

// Receives every report on the asserting thread (never under a lock of the assertion machinery) and
// returns whether the caller should break. Must be thread-safe.
using AssertSink = std::function<bool(const AssertReport&)>;

// Installs `sink` (an empty function restores the default sink); returns the previous one.
AssertSink SetAssertSink(AssertSink sink);
// The default sink: one line to stderr; asks for a break when display is enabled and a debugger is attached.
bool DefaultAssertSink(const AssertReport& report);

// Reports a failed condition. Returns true when the caller should break (only with a debugger attached).
bool DoSimpleAssert(const char* file, int line, const char* function, const char* condition,
                    UTF8StringView message);
bool DoSimpleAssert(const char* file, int line, const char* function, const char* condition,
                    std::string_view message);
// Hands a complete report (its function reduced to the qualified name) to the sink; the answer is
// DoSimpleAssert's.
bool ReportAssert(const AssertReport& report);

// Assertions reported in this process so far.
std::uint64_t AssertCount();

// True when a debugger (any tracer) is attached to the process (TracerPid of /proc/self/status).
bool IsDebuggerAttached();
// Test control: while it lives IsDebuggerAttached answers `attached`. Does not nest.
class ScDebuggerAttachedOverride {
 public:
  explicit ScDebuggerAttachedOverride(bool attached);
  ~ScDebuggerAttachedOverride();
  ScDebuggerAttachedOverride(const ScDebuggerAttachedOverride&) = delete;
  ScDebuggerAttachedOverride& operator=(const ScDebuggerAttachedOverride&) = delete;
};

// Assertion display: while disabled, no report asks for a break. Enabled at start.
void DisableAssertDisplay();
void SetAssertDisplayEnabled(bool enabled);
bool AssertDisplayEnabled();

// Captures every report made while it lives (from any thread) instead of printing it; answers "do not
// break". Restores the previous sink when destroyed. Captures nest.
class ScAssertCapture {
 public:
  ScAssertCapture();
  ~ScAssertCapture();
  ScAssertCapture(const ScAssertCapture&) = delete;
  ScAssertCapture& operator=(const ScAssertCapture&) = delete;

  std::size_t Count() const;
  std::vector<AssertReport> Reports() const;
  std::optional<AssertReport> Last() const;
  // Whether some report's condition, message or details contain `text`.
  bool Contains(std::string_view text) const;
  void Clear();

 private:
  struct State;
  std::shared_ptr<State> mState;  // shared with the installed sink, so a late report never dangles
  AssertSink mPrevious;
};

}  // namespace zorvcore::debug

// Checks `condition`; when it fails, reports `message` (anything an oUTF8StringStream takes) and goes on.
#define ZORV_ASSERT_MSG(condition, message)                                                            \
  do {                                                                                                 \
    if (!(condition)) {                                                                                \
      ::zorvcore::oUTF8StringStream zorvAssertStream_;                                                 \
      zorvAssertStream_ << message;                                                                    \
      if (::zorvcore::debug::DoSimpleAssert(ZORV_SOURCE_UNIT, __LINE__, __PRETTY_FUNCTION__, #condition, \
                                            zorvAssertStream_.str()) &&                                \
          ::zorvcore::debug::IsDebuggerAttached()) {                                                   \
        __builtin_trap();                                                                              \
      }                                                                                                \
    }                                                                                                  \
  } while (false)

// Checks `condition` and reports it with an empty message. Every build reports; the ALWAYS form exists for
// sites that must report even where ordinary assertions would be left out, and behaves the same here.
#define ZORV_ASSERT(condition) ZORV_ASSERT_MSG(condition, "")
#define ZORV_ASSERT_ALWAYS(condition) ZORV_ASSERT_MSG(condition, "")
