/*
 * Passes structured log records to one replaceable, process-wide logger and turns exceptions into
 * log text. A record gathers its thread and time on construction, takes named values in a fixed
 * set of slots, and is then handed to Log(), which drops it when no logger is set. ScLogCapture
 * installs a logger of its own for its lifetime and puts the former one back at the end.
 */
#include <zorvcore/Log.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include <zorvcore/Errors.h>
#include <zorvcore/SourceSite.h>
#include <zorvcore/ThreadName.h>
#include <zorvcore/Trace.h>

namespace zorvcore::logging {
namespace {

constexpr std::string_view kExceptionChannel = "zorvcore.exception";

std::mutex sLoggerMutex;
std::shared_ptr<IStructuredLogger> sLogger;

// Hands out a shared copy, so the logger runs outside the lock and stays alive even if another
// thread replaces it meanwhile.
std::shared_ptr<IStructuredLogger> CurrentLogger() {
  std::lock_guard lock(sLoggerMutex);
  return sLogger;
}

// The text of an exception: `what` of a standard exception, a fixed text for anything else.
std::string ExceptionText(const std::exception_ptr& exception) {
  try {
    // Rethrowing is the way to learn the type of a stored exception. The pointer must not be null,
    // which LogException checks first.
    std::rethrow_exception(exception);
  } catch (const zorv_exception& error) {
    return std::string(error.what()) + " (" + ResultToHexString(error.GetResult()) + ")";
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

const char* ConvertLogLevelToText(std::int32_t level) {
  static constexpr const char* kTexts[] = {"emergency", "alert",  "critical", "error",
                                           "warning",   "notice", "info",     "debug"};
  // Level 0 gives "emergency", 7 gives "debug", and -1 or 8 gives "unknown".
  if (level < 0 || level >= static_cast<std::int32_t>(std::size(kTexts))) return "unknown";
  return kTexts[level];
}

// The length is bounded by the array, so the search for the terminator cannot run past its end.
std::string_view LogNamedValue::Name() const { return std::string_view(name.data(), ::strnlen(name.data(), name.size())); }

void LogNamedValue::SetName(std::string_view text) {
  name.fill('\0');
  // Longer names are cut one short of the array size, which leaves a terminating zero from the
  // fill above.
  std::copy_n(text.begin(), std::min(text.size(), name.size() - 1), name.begin());
}

// The thread's name and ID are those of the constructing thread, so a record must be created where
// the event happens; it may then be handled on another thread.
LogMessage::LogMessage(std::int32_t level, std::string_view file, std::int32_t line, std::string_view function,
                       std::string_view channel, std::string_view message)
    : level(level),
      sourceLine(line),
      sourceFile(file),
      sourceFunction(debug::QualifiedFunctionName(function)),
      channel(channel),
      message(message),
      threadName(threads::GetCurrentThreadName()),
      threadId(static_cast<std::uint32_t>(::syscall(SYS_gettid))),
      time(utility::GetSystemTimeTicks()) {}

bool LogMessage::AddValue(std::string_view name, LogValue value) {
  // An empty value marks a free slot, so storing one would leave the slot looking unused.
  if (std::holds_alternative<std::monostate>(value)) return false;
  for (LogNamedValue& slot : values) {
    if (!std::holds_alternative<std::monostate>(slot.value)) continue;
    slot.SetName(name);
    slot.value = std::move(value);
    return true;
  }
  // With every slot taken the value is dropped, and the caller learns of it only through this
  // result.
  return false;
}

std::size_t LogMessage::ValueCount() const {
  return static_cast<std::size_t>(std::count_if(values.begin(), values.end(), [](const LogNamedValue& slot) {
    return !std::holds_alternative<std::monostate>(slot.value);
  }));
}

// The former logger is returned rather than released here, so the caller can reinstate it and its
// destructor does not run under the lock.
std::shared_ptr<IStructuredLogger> SetStructuredLogger(std::shared_ptr<IStructuredLogger> logger) {
  std::lock_guard lock(sLoggerMutex);
  std::shared_ptr<IStructuredLogger> previous = std::move(sLogger);
  sLogger = std::move(logger);
  return previous;
}

bool LoggingIsEnabled() { return CurrentLogger() != nullptr; }

void Log(std::shared_ptr<LogMessage> record) {
  if (!record) return;
  if (const std::shared_ptr<IStructuredLogger> logger = CurrentLogger()) logger->Log(std::move(record));
}

std::string LogException(std::string_view sourceName, std::string_view context, std::exception_ptr exception) {
  // Inside a catch block the caller may pass null, and the exception being handled is used.
  if (!exception) exception = std::current_exception();
  std::string text = exception ? ExceptionText(exception) : std::string("no exception");
  // An exception text "disk full" with the context "saving" gives "disk full: saving".
  if (!context.empty()) text += std::string(": ") + std::string(context);
  // Spares building a record nobody would receive. If the logger is removed after this test, Log()
  // simply drops the record.
  if (LoggingIsEnabled()) {
    auto record = std::make_shared<LogMessage>(kLogLevelError, "", 0, sourceName, kExceptionChannel, text);
    record->type = "exception";
    Log(std::move(record));
  }
  ZORV_TRACE(1, kExceptionChannel, sourceName << ": " << text << "\r\n");
  return text;
}

// Collects records in order of arrival. Both methods take the lock because any thread may log
// while the capture's owner reads.
class ScLogCapture::Logger : public IStructuredLogger {
 public:
  void Log(std::shared_ptr<LogMessage> record) override {
    std::lock_guard lock(mMutex);
    mRecords.push_back(std::move(record));
  }
  std::vector<std::shared_ptr<LogMessage>> Records() const {
    std::lock_guard lock(mMutex);
    // Copies the list but not the messages, which the caller then shares with the capture.
    return mRecords;
  }

 private:
  mutable std::mutex mMutex;
  std::vector<std::shared_ptr<LogMessage>> mRecords;
};

// mPrevious is initialized by installing mLogger, so mLogger has to be declared before it in the
// class.
ScLogCapture::ScLogCapture() : mLogger(std::make_shared<Logger>()), mPrevious(SetStructuredLogger(mLogger)) {}

// Nested captures must end in reverse order of creation, or an ended capture's logger would be
// installed again.
ScLogCapture::~ScLogCapture() { SetStructuredLogger(std::move(mPrevious)); }

std::vector<std::shared_ptr<LogMessage>> ScLogCapture::Records() const { return mLogger->Records(); }

std::size_t ScLogCapture::Count() const { return mLogger->Records().size(); }

}  // namespace zorvcore::logging
