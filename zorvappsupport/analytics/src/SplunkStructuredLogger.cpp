/*
 * Forwards two streams to the remote logger as JSON: log records handed over by the core, thinned
 * out by source line, and debug trail batches, redacted before they are converted. A single
 * instance is made and installed while the library loads; the init hook then connects its trail
 * receiver. Whichever of the shut-down hook and the unload destructor comes first moves the
 * instance pointer out, so the other finds it empty and does nothing. sInstanceMutex guards that
 * move, mTrailMutex the trail connection and mRepeatMutex the repeat counts.
 */
#include "zorvappsupport/analytics/src/SplunkStructuredLogger.h"

#include <zorvcore/Callstack.h>
#include <zorvcore/ClientIdentity.h>
#include <zorvcore/DebugReport.h>
#include <zorvcore/Executors.h>
#include <zorvcore/InitializerRegistrar.h>
#include <zorvcore/Json.h>
#include <zorvcore/Process.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <limits>
#include <string>

#include "zorvappsupport/analytics/src/TrailEntryValues.h"

namespace zorvappsupport::analytics {
namespace {

namespace json = zorvcore::serialization;
namespace trovel = zorvcore::debug::trovel;
using zorvcore::logging::LogMessage;

constexpr std::int32_t kMostSevereForwardedLevel = zorvcore::logging::kLogLevelError;

// Lets StopSplunkStructuredLogger tell whether an instance was made without calling
// GetSplunkStructuredLogger, which would make one.
std::atomic<bool> sStructuredLoggerMade{false};

// Subtracting 1 and masking clears the lowest set bit, which leaves zero for a power of two: 8 & 7
// is 0, while 6 & 5 is 4.
bool IsPowerOfTwo(std::int32_t count) { return count > 0 && (count & (count - 1)) == 0; }

std::any ToJSON(const zorvcore::logging::LogValue& value) {
  return std::visit(
      [](const auto& held) -> std::any {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return json::grammar::null{};
        } else {
          return held;
        }
      },
      value);
}

std::string CleanedName(const zorvcore::logging::LogNamedValue& slot) {
  std::string name;
  // Keeps letters and digits up to the first NUL: "user_id" becomes "userid". The cast matters
  // because isalnum is undefined for negative char values.
  for (const char c : slot.name) {
    if (c == '\0') break;
    if (std::isalnum(static_cast<unsigned char>(c))) name.push_back(c);
  }
  return name;
}

// Makes the instance and installs it: the one place that does. Its trail receiver is connected by the init
// hook, so that no trail work of this library runs in a process that never started its components.
std::shared_ptr<SplunkStructuredLogger> MakeInstalledLogger() {
  auto logger = std::make_shared<SplunkStructuredLogger>(CreateSplunkLogger());
  zorvcore::logging::SetStructuredLogger(logger);
  return logger;
}

std::mutex sInstanceMutex;  // guards the instance pointer against a stop running beside a first use

// Takes the instance out of the core's hands (a logger installed after it stays) and off the trail.
void Uninstall(const std::shared_ptr<SplunkStructuredLogger>& logger) {
  const auto previous = zorvcore::logging::SetStructuredLogger({});
  if (previous != logger) zorvcore::logging::SetStructuredLogger(previous);
  logger->DisconnectTrail();
}

// Made and installed while the library loads; taken down at unload if the shut-down hook never ran.
struct ScInstalledWhileLoaded {
  // The function's static pointer is finished inside this constructor, so it is destroyed after
  // this object and the destructor below can still use it.
  ScInstalledWhileLoaded() { GetSplunkStructuredLogger(); }
  ~ScInstalledWhileLoaded() {
    std::shared_ptr<SplunkStructuredLogger> logger;
    {
      std::lock_guard<std::mutex> lock(sInstanceMutex);
      logger = std::move(GetSplunkStructuredLogger());
    }
    if (logger) Uninstall(logger);
  }
};

const zorvcore::config::InitializerRegistrar sStructuredLoggerRegistrar(
    "zorvappsupport::SplunkStructuredLogger", 2,
    [] {
      std::lock_guard<std::mutex> lock(sInstanceMutex);
      if (const auto& logger = GetSplunkStructuredLogger()) logger->ConnectTrail();
      // A process may exit without the shut-down hook: its exit disconnects the trail before it tears down
      // what a batch uses.
      static const bool sDisconnectsAtExit = std::atexit([] {
        // Registered after the instance was made, so this runs before that static pointer is
        // destroyed.
        std::lock_guard<std::mutex> exitLock(sInstanceMutex);
        if (const auto& logger = GetSplunkStructuredLogger()) logger->DisconnectTrail();
      }) == 0;
      (void)sDisconnectsAtExit;
      return true;
    },
    [] { StopSplunkStructuredLogger(); }, {}, {"zorvappsupport::feature"});

const ScInstalledWhileLoaded sInstalledWhileLoaded;

}  // namespace

SplunkStructuredLogger::SplunkStructuredLogger(std::shared_ptr<SplunkLogger> splunkLogger)
    : mSplunkLogger(std::move(splunkLogger)) {}

SplunkStructuredLogger::~SplunkStructuredLogger() { DisconnectTrail(); }

void SplunkStructuredLogger::ConnectTrail() {
  std::lock_guard<std::mutex> lock(mTrailMutex);
  if (mTrailReceiver) return;
  // Needs an object already owned by a shared_ptr, so this cannot run in the constructor. A strong
  // pointer in the lambda would form a cycle, logger to receiver to logger, and keep the logger
  // alive until the trail is disconnected.
  const std::weak_ptr<SplunkStructuredLogger> weakSelf = weak_from_this();
  mTrailReceiver = trovel::ReceiverWithFunctionOnExecutor(
      [weakSelf](const trovel::TrailBatch& trail) {
        if (const auto self = weakSelf.lock()) self->ForwardTrailBatch(trail);
      },
      zorvcore::threads::CreateSerialExecutor());
  mTrailConnection = trovel::GetTrailChannel().Connect(mTrailReceiver);
}

void SplunkStructuredLogger::DisconnectTrail() {
  trovel::TrailChannel::ConnectionID connection = 0;
  {
    // Waits for a batch being forwarded; a batch that arrives later finds the receiver gone.
    std::lock_guard<std::mutex> lock(mTrailMutex);
    if (!mTrailReceiver) return;
    connection = std::exchange(mTrailConnection, 0);
    mTrailReceiver.reset();
  }
  // Called with mTrailMutex released, so that a Disconnect that waited for a running batch could
  // not deadlock with ForwardTrailBatch.
  trovel::GetTrailChannel().Disconnect(connection);
}

void SplunkStructuredLogger::Log(std::shared_ptr<LogMessage> record) {
  if (!record || !mSplunkLogger) return;
  std::int32_t count = 0;
  if (!ShouldForwardLogMessage(*record, count)) return;
  mSplunkLogger->Log(MakeLogMessageJSON(*record, count), zorvcore::utility::TicksToTimePoint(record->time));
}

// Counts records per source file and line, whatever their text, and lets through counts 1, 2, 4, 8
// and so on: the third from one line is dropped, the fourth is sent with event.count 4. Records
// above the level limit are not counted.
bool SplunkStructuredLogger::ShouldForwardLogMessage(const LogMessage& record, std::int32_t& count) {
  count = 0;
  if (record.level > kMostSevereForwardedLevel) return false;
  const zorvcore::Guid key =
      zorvcore::debug::ComputeAssertHashGuid(record.sourceFile, record.sourceFile, record.sourceLine);
  {
    std::lock_guard<std::mutex> lock(mRepeatMutex);
    std::int32_t& seen = mRepeatCounts[key];
    // Stops at 2147483647 to avoid signed overflow. That value is not a power of two, so a line
    // that reaches it is no longer forwarded.
    if (seen != std::numeric_limits<std::int32_t>::max()) ++seen;
    count = seen;
  }
  return IsPowerOfTwo(count);
}

void SplunkStructuredLogger::ForwardTrailBatch(const trovel::TrailBatch& trail) {
  // Held for the whole batch: this is the lock DisconnectTrail waits on, and the receiver test
  // drops a batch that arrives after it. Nothing called from here may connect or disconnect this
  // logger's trail.
  std::lock_guard<std::mutex> lock(mTrailMutex);
  if (!mSplunkLogger || !mTrailReceiver) return;
  for (const trovel::TrailEntry& left : trail) {
    // The event carries the time of forwarding; the entry's own timestamp, if present, goes into
    // info. The entry is copied because the batch is const and redaction changes it.
    const auto time = zorvcore::utility::GetSystemTimePoint();
    trovel::TrailEntry entry = left;
    mSplunkLogger->Log(MakeTrailEntryJSON(entry), time);
  }
}

std::any MakeLogMessageJSON(const LogMessage& record, std::int32_t count) {
  std::any message = json::MakeJSONObject();
  json::AddToObject(message, "event.level", zorvcore::logging::ConvertLogLevelToText(record.level));
  json::AddToObject(message, "event.count", count);
  json::AddToObject(message, "event.message", record.message);
  json::AddToObject(message, "event.payload", MakeLogPayloadJSON(record));
  json::AddToObject(message, "event.type", record.type);
  json::AddToObject(message, "zorv.ops.source_file", record.sourceFile);
  json::AddToObject(message, "zorv.ops.source_line", record.sourceLine);
  json::AddToObject(message, "zorv.ops.source_function", record.sourceFunction);
  json::AddToObject(message, "zorv.ops.processID", zorvcore::threads::GetCurrentProcessID());
  json::AddToObject(message, "zorv.ops.threadID", std::to_string(record.threadId));
  if (!record.threadName.empty()) json::AddToObject(message, "zorv.ops.thread_name", record.threadName);
  // An empty first slot means no stack, and both keys are left out. Frames and lines gain one
  // element each per slot, so equal indexes belong together.
  if (!record.stackFrames[0].text.empty()) {
    std::any frames = json::MakeJSONArray();
    std::any lines = json::MakeJSONArray();
    for (const auto& frame : record.stackFrames) {
      if (frame.text.empty()) break;
      json::AppendToArray(frames, frame.text);
      json::AppendToArray(lines, std::to_string(frame.line));
    }
    json::AddToObject(message, "zorv.ops.stack_frame", std::move(frames));
    json::AddToObject(message, "zorv.ops.stack_line_numbers", std::move(lines));
  }
  return message;
}

std::any MakeLogPayloadJSON(const LogMessage& record) {
  std::any payload = json::MakeJSONObject();
  for (const auto& slot : record.values) {
    const std::string name = CleanedName(slot);
    // The first name without letters or digits ends the payload; slots after it are not read.
    if (name.empty()) break;
    json::AddToObject(payload, name, ToJSON(slot.value));
  }
  return payload;
}

zorvcore::UTF8String MakeRedactedKey(const zorvcore::ImmutableString& key) {
  return zorvcore::Std8ToUTF8String("redacted-" + std::string(key.AsStringView()));
}

// Redacts the caller's entry in place. The assert count goes to the top level of the message,
// other values into info; an unredacted checkpoint name appears twice, as event.message and in
// info under its own key.
std::any MakeTrailEntryJSON(trovel::TrailEntry& entry) {
  std::any message = json::MakeJSONObject();
  std::any info = json::MakeJSONObject();
  // Redacted first: a checkpoint name marked as sensitive never becomes the message.
  entry.mData.Redact();
  const zorvcore::ImmutableString nameKey = zorvcore::utility::Dictionary::MakeKey(trovel::kCheckpointName);
  if (const auto* name = entry.mData.Find(nameKey); name && !name->HasRedactionMetadata()) {
    json::AddToObject(message, "event.message", name->AsUTF8String());
  }
  const auto categoryKey = zorvcore::utility::Dictionary::MakeKey(trovel::kCheckpointCategory);
  const auto timestampKey = zorvcore::utility::Dictionary::MakeKey(zorvcore::debug::kDebugTimestamp);
  const auto assertCountKey = zorvcore::utility::Dictionary::MakeKey(zorvcore::debug::kAssertCount);
  for (const auto& [key, value] : entry.mData) {
    if (key == categoryKey) {
      json::AddToObject(info, "category", value.AsUTF8String());
    } else if (key == timestampKey) {
      json::AddToObject(info, "timestamp", value.AsUTF8String());
    } else if (key == assertCountKey) {
      json::AddToObject(message, "event.count", DictionaryValueAsInt32(value));
    } else if (value.HasRedactionMetadata()) {
      // Sends the description of the redaction in place of the value, under "redacted-path" for a
      // key "path"; with an empty description the key is left out.
      const zorvcore::UTF8String description = value.InspectRedactionMetadata();
      if (!description.empty()) json::AddToObject(info, MakeRedactedKey(key), description);
    } else {
      json::AddToObject(info, key, value.AsUTF8String());
    }
  }
  json::AddToObject(message, "info", std::move(info));
  std::any callstack = json::MakeJSONArray();
  const std::size_t frames = std::min(entry.mCallstack.size(), SplunkStructuredLogger::kMaxCallstackFrames);
  for (std::size_t i = 0; i < frames; ++i) {
    json::AppendToArray(callstack, zorvcore::debug::DefaultStringStackFrameDescription(entry.mCallstack[i]));
  }
  json::AddToObject(message, "callstack", std::move(callstack));
  return message;
}

// Returns a reference so that a stop can move the pointer out. The static is initialized once, so
// later callers get an empty pointer, not a new instance, and must test for it.
std::shared_ptr<SplunkStructuredLogger>& GetSplunkStructuredLogger() {
  static std::shared_ptr<SplunkStructuredLogger> sInstance = MakeInstalledLogger();
  sStructuredLoggerMade = true;
  return sInstance;
}

void StopSplunkStructuredLogger() {
  if (!sStructuredLoggerMade) return;
  std::shared_ptr<SplunkStructuredLogger> logger;
  {
    std::lock_guard<std::mutex> lock(sInstanceMutex);
    logger = std::move(GetSplunkStructuredLogger());
  }
  if (!logger) return;
  // Uninstalled before the remote logger is shut down, so that the core stops handing over records
  // first.
  Uninstall(logger);
  if (logger->GetSplunkLogger()) logger->GetSplunkLogger()->Shutdown();
}

}  // namespace zorvappsupport::analytics
