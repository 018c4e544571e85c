/*
 * Turns failed assertions into reports and hands each to one replaceable sink. DoSimpleAssert
 * fills in a report, and ReportAssert tidies the function name, counts it, leaves a trail entry
 * and calls the installed sink, or the default one that writes a line to stderr. The returned flag
 * says whether a break is wanted. ScAssertCapture installs a collecting sink for its lifetime and
 * puts the previous one back at the end, so nested captures must end in reverse order.
 */
#include <zorvcore/Assert.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>

#include <zorvcore/SourceSite.h>
#include <zorvcore/Trail.h>

namespace zorvcore::debug {
namespace {

std::mutex sSinkMutex;
AssertSink sSink;  // empty: the default sink
std::atomic<std::uint64_t> sAssertCount{0};
std::atomic<bool> sDisplayEnabled{true};

// Returns a copy so that the sink runs without the lock: a sink may then assert or replace the
// sink itself without deadlocking. A sink can still be called shortly after it was replaced.
AssertSink CurrentSink() {
  std::lock_guard lock(sSinkMutex);
  return sSink;
}

// The report's details on one line, entries separated by "; ".
std::string DetailsOnOneLine(const std::string& details) {
  std::string line;
  // From "a\r\nb\n" this loop builds "a; b; ", and the trimming after it leaves "a; b".
  for (char c : details) {
    if (c == '\n') {
      line += "; ";
    } else if (c != '\r') {
      line += c;
    }
  }
  while (line.size() >= 2 && line.compare(line.size() - 2, 2, "; ") == 0) line.resize(line.size() - 2);
  return line;
}

}  // namespace

struct ScAssertCapture::State {
  mutable std::mutex mutex;
  std::vector<AssertReport> reports;
};

// Passing an empty sink brings the default back, and an empty result means the default was in use.
AssertSink SetAssertSink(AssertSink sink) {
  std::lock_guard lock(sSinkMutex);
  AssertSink previous = std::move(sSink);
  sSink = std::move(sink);
  return previous;
}

bool DefaultAssertSink(const AssertReport& report) {
  std::string line = "ASSERT " + report.file + ":" + std::to_string(report.line) + " " + report.function + " (" +
                     report.condition + "): " + UTF8ToStd8String(report.message);
  if (!report.details.empty()) line += " [" + DetailsOnOneLine(report.details) + "]";
  line += '\n';
  std::fputs(line.c_str(), stderr);
  return AssertDisplayEnabled() && IsDebuggerAttached();
}

// The assertion's entry on the trail.
static void LeaveAssertTrail(const AssertReport& report) {
  utility::Dictionary data;
  data.Set(trovel::kCheckpointLevel, trovel::kCheckpointLevel_Error);
  data.Set(trovel::kCheckpointName, report.condition);
  data.Set(trovel::kCheckpointCategory, trovel::kCheckpointCategory_Assert);
  data.Set(trovel::kCheckpointAssertFile, report.file);
  data.Set(trovel::kCheckpointAssertLine, static_cast<std::int64_t>(report.line));
  data.Set(trovel::kCheckpointAssertFunction, report.function);
  data.Set(trovel::kCheckpointAssertMessage, report.message);
  trovel::LeaveTrail(std::move(data));
}

bool ReportAssert(const AssertReport& site) {
  AssertReport report = site;
  report.function = QualifiedFunctionName(site.function);
  // Relaxed order is enough, since the count guards no other data.
  sAssertCount.fetch_add(1, std::memory_order_relaxed);
  // The entry is left before the sink runs, so it exists even if the sink does not return.
  LeaveAssertTrail(report);
  const AssertSink sink = CurrentSink();
  const bool wantsBreak = sink ? sink(report) : DefaultAssertSink(report);
  // With the display disabled the sink still receives the report, but its wish for a break is
  // ignored.
  return wantsBreak && AssertDisplayEnabled();
}

bool DoSimpleAssert(const char* file, int line, const char* function, const char* condition,
                    UTF8StringView message) {
  AssertReport report;
  // Null pointers become empty strings, because building a std::string from null is undefined.
  report.file = file != nullptr ? file : "";
  report.line = line;
  report.function = function != nullptr ? function : "";
  report.condition = condition != nullptr ? condition : "";
  // An empty view may carry a null pointer, which the string copy must not see.
  if (!message.empty()) report.message.assign(message.data(), message.size());
  return ReportAssert(report);
}

bool DoSimpleAssert(const char* file, int line, const char* function, const char* condition,
                    std::string_view message) {
  return DoSimpleAssert(file, line, function, condition, AsUTF8View(message));
}

std::uint64_t AssertCount() { return sAssertCount.load(std::memory_order_relaxed); }

namespace {
// -1: no override; else the overriding answer.
std::atomic<int> gDebuggerAttachedOverride{-1};
}  // namespace

ScDebuggerAttachedOverride::ScDebuggerAttachedOverride(bool attached) { gDebuggerAttachedOverride.store(attached ? 1 : 0); }
// There is one process-wide override and no stack of them: the end of any override brings back the
// real check.
ScDebuggerAttachedOverride::~ScDebuggerAttachedOverride() { gDebuggerAttachedOverride.store(-1); }

bool IsDebuggerAttached() {
  if (const int overridden = gDebuggerAttachedOverride.load(); overridden >= 0) return overridden == 1;
  // Linux names the tracing process in this file, with 0 for none. If it cannot be opened or has
  // no such line, the loop ends and the answer is false.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("TracerPid:", 0) == 0) {
      // 10 is the length of "TracerPid:". For "TracerPid:\t4321" the search stops at the 4, which
      // means attached; the first digit is enough, as a process number has no leading zero.
      const std::size_t digit = line.find_first_not_of(" \t", 10);
      return digit != std::string::npos && line[digit] != '0';
    }
  }
  return false;
}

void DisableAssertDisplay() { SetAssertDisplayEnabled(false); }
void SetAssertDisplayEnabled(bool enabled) { sDisplayEnabled.store(enabled, std::memory_order_relaxed); }
bool AssertDisplayEnabled() { return sDisplayEnabled.load(std::memory_order_relaxed); }

ScAssertCapture::ScAssertCapture() : mState(std::make_shared<State>()) {
  // The sink shares ownership of the state, so a copy another thread is still running stays valid
  // after the capture is destroyed.
  mPrevious = SetAssertSink([state = mState](const AssertReport& report) {
    std::lock_guard lock(state->mutex);
    state->reports.push_back(report);
    // Asks for no break, and since the default sink is bypassed, nothing is written to stderr.
    return false;
  });
}

ScAssertCapture::~ScAssertCapture() { SetAssertSink(std::move(mPrevious)); }

std::size_t ScAssertCapture::Count() const {
  std::lock_guard lock(mState->mutex);
  return mState->reports.size();
}

std::vector<AssertReport> ScAssertCapture::Reports() const {
  std::lock_guard lock(mState->mutex);
  return mState->reports;
}

std::optional<AssertReport> ScAssertCapture::Last() const {
  std::lock_guard lock(mState->mutex);
  if (mState->reports.empty()) return std::nullopt;
  return mState->reports.back();
}

// Searches condition, message and details, but not file or function. An empty text matches as soon
// as one report exists.
bool ScAssertCapture::Contains(std::string_view text) const {
  std::lock_guard lock(mState->mutex);
  for (const AssertReport& report : mState->reports) {
    if (report.condition.find(text) != std::string::npos ||
        AsStringView(report.message).find(text) != std::string_view::npos ||
        report.details.find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Empties this capture's list only; AssertCount keeps its total.
void ScAssertCapture::Clear() {
  std::lock_guard lock(mState->mutex);
  mState->reports.clear();
}

}  // namespace zorvcore::debug
