#pragma once
// Structured logging: records with a level, a source location, a channel, a message and up to 16 typed
// values, handed to the installed structured logger. Nothing is logged while no logger is installed, so
// callers build a record only when LoggingIsEnabled().

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <zorvcore/Clock.h>
#include <zorvcore/Strings.h>

namespace zorvcore::logging {

// Lower is more severe (the syslog scale).
enum LogLevel : std::int32_t {
  kLogLevelEmergency = 0,
  kLogLevelAlert = 1,
  kLogLevelCritical = 2,
  kLogLevelError = 3,
  kLogLevelWarning = 4,
  kLogLevelNotice = 5,
  kLogLevelInfo = 6,
  kLogLevelDebug = 7,
};

// "emergency", "alert", "critical", "error", "warning", "notice", "info", "debug"; "unknown" otherwise.
const char* ConvertLogLevelToText(std::int32_t level);

// A typed value of a record; the empty state marks a slot that holds nothing.
using LogValue = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, UTF8String>;

// A named value: the name lives in a 32-character field (31 characters and the terminating zero).
struct LogNamedValue {
  std::array<char, 32> name{};
  LogValue value;

  std::string_view Name() const;
  // Stores `text`, cut to 31 characters.
  void SetName(std::string_view text);
};

struct LogStackFrame {
  std::string text;
  std::uint32_t line = 0;
};

class LogMessage {
 public:
  static constexpr std::size_t kMaxValues = 16;
  static constexpr std::size_t kMaxStackFrames = 10;

  LogMessage() = default;
  // A record stamped with the current system time and the calling thread's id.
  LogMessage(std::int32_t level, std::string_view file, std::int32_t line, std::string_view function,
             std::string_view channel, std::string_view message);

  // Adds a named value in the first free slot; false when all 16 are taken or the value is empty.
  bool AddValue(std::string_view name, LogValue value);
  std::size_t ValueCount() const;

  std::int32_t level = kLogLevelInfo;
  std::int32_t sourceLine = 0;
  std::string sourceFile;
  std::string sourceFunction;
  std::string channel;
  std::string type;
  std::string message;
  std::string threadName;
  std::uint32_t threadId = 0;
  utility::SystemTicks time = 0;
  std::array<LogStackFrame, kMaxStackFrames> stackFrames{};
  std::array<LogNamedValue, kMaxValues> values{};
};

// Receives every record while installed; called on the logging thread, outside any lock of the logging
// machinery. Must be thread-safe.
class IStructuredLogger {
 public:
  virtual ~IStructuredLogger() = default;
  virtual void Log(std::shared_ptr<LogMessage> record) = 0;
};

// Installs `logger` (empty uninstalls); returns the previous one.
std::shared_ptr<IStructuredLogger> SetStructuredLogger(std::shared_ptr<IStructuredLogger> logger);
bool LoggingIsEnabled();
// Hands `record` to the installed logger; does nothing without one or with an empty record.
void Log(std::shared_ptr<LogMessage> record);

// Reports `exception` (the one being handled when left empty), raised in `sourceName`: a record of level
// error with type "exception" and the exception's text as message (plus `context` when given), and a trace
// on the channel "zorvcore.exception" at level 1. Returns the text it reported.
std::string LogException(std::string_view sourceName, std::string_view context = {},
                         std::exception_ptr exception = nullptr);

// Captures the records logged while it lives; restores the previous logger afterwards.
class ScLogCapture {
 public:
  ScLogCapture();
  ~ScLogCapture();
  ScLogCapture(const ScLogCapture&) = delete;
  ScLogCapture& operator=(const ScLogCapture&) = delete;

  std::vector<std::shared_ptr<LogMessage>> Records() const;
  std::size_t Count() const;

 private:
  class Logger;
  std::shared_ptr<Logger> mLogger;
  std::shared_ptr<IStructuredLogger> mPrevious;
};

}  // namespace zorvcore::logging
