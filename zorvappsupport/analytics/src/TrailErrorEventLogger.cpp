#include "zorvappsupport/analytics/src/TrailErrorEventLogger.h"

#include <zorvcore/DebugReport.h>
#include <zorvcore/Executors.h>
#include <zorvcore/InitializerRegistrar.h>

#include <cstdlib>
#include <mutex>
#include <optional>

#include "zorvappsupport/analytics/SDMUsageLogger.h"
#include "zorvappsupport/analytics/src/TrailEntryValues.h"
#include "zorvappsupport/analytics/src/TrailErrorEventDelivery.h"

namespace zorvappsupport::analytics {
namespace {

namespace trovel = zorvcore::debug::trovel;
namespace debug = zorvcore::debug;
using zorvcore::utility::Dictionary;
using zorvcore::utility::DictionaryValue;

constexpr const char* kWorkflow = "OPERATIONAL";
constexpr const char* kSubcategory = "Stability";
constexpr const char* kType = "info";
constexpr const char* kSubtype = "error-encountered";

// Qualifying entries so far; touched only on the receiver's serial executor, held at kMaxTrailErrorEvents + 1.
std::int32_t sErrorEntryCount = 0;

std::optional<zorvcore::UTF8String> TextOf(const Dictionary& entry, std::string_view key) {
  const DictionaryValue* value = entry.Find(Dictionary::MakeKey(key));
  if (!value) return std::nullopt;
  return value->AsUTF8String();
}

// The first present of `keys`, else the none value.
zorvcore::UTF8String FirstTextOf(const Dictionary& entry, std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    if (auto text = TextOf(entry, key)) return *text;
  }
  return SDMEvent::GetSDMDataNoneMagicValue();
}

class TrailReceiverConnection;
extern TrailReceiverConnection sTrailReceiver;

// The process-wide receiver. Disconnect waits for a batch being converted; a batch that arrives later is
// dropped, so nothing of this library runs on the trail's executor once the shut-down hook (or unloading) has
// disconnected it.
class TrailReceiverConnection {
 public:
  void Connect() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      if (mConnection != 0) return;
      mConnection = trovel::GetTrailChannel().Connect(mReceiver);
    }
    // A process may exit without the shut-down hook. Its exit tears down what was set up before the hook
    // below was registered only after running it, so the event's ingredients (the random source of its
    // guid, the clock) are set up first, and the exit disconnects before they go.
    static const bool sDisconnectsAtExit = [] {
      BuildTrailErrorEvent(Dictionary{});
      return std::atexit([] { sTrailReceiver.Disconnect(); }) == 0;
    }();
    (void)sDisconnectsAtExit;
  }
  // Converts what was left so far now, on the calling thread.
  void ConvertQueued() { mReceiver->DeliverQueued(); }
  void Disconnect() {
    trovel::TrailChannel::ConnectionID connection = 0;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      connection = std::exchange(mConnection, 0);
    }
    if (connection != 0) trovel::GetTrailChannel().Disconnect(connection);
  }
  ~TrailReceiverConnection() { Disconnect(); }

 private:
  void Deliver(const trovel::TrailBatch& trail) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mConnection != 0) LogTrailBatchAsEvents(trail);
  }

  std::mutex mMutex;  // also held while a batch is converted
  const std::shared_ptr<trovel::TrailReceiver> mReceiver = trovel::ReceiverWithFunctionOnExecutor(
      [this](const trovel::TrailBatch& trail) { Deliver(trail); }, zorvcore::threads::CreateSerialExecutor());
  trovel::TrailChannel::ConnectionID mConnection = 0;  // guarded by mMutex
};

TrailReceiverConnection sTrailReceiver;

const zorvcore::config::InitializerRegistrar sTrovelSDMLoggerRegistrar(
    "zorvappsupport::trovelsdmlogger", 4,
    [] {
      sTrailReceiver.Connect();
      return true;
    },
    [] { sTrailReceiver.Disconnect(); }, [] {}, {"zorvappsupport::SDMUsageLogger"});

}  // namespace

void ConvertQueuedTrailErrors() { sTrailReceiver.ConvertQueued(); }

void LogTrailBatchAsEvents(const trovel::TrailBatch& trail) {
  for (const trovel::TrailEntry& left : trail) {
    if (TrailErrorEventDelivery::IsEcho(left)) continue;
    Dictionary entry = left.mData;
    TrailErrorToSDMEvent(entry, [](const SDMEvent& event) { SDMUsageLogger::LogEvent(event); });
  }
}

void TrailErrorToSDMEvent(Dictionary& entry, const TrailEventSink& logEvent) {
  const auto category = TextOf(entry, trovel::kCheckpointCategory);
  if (!category) return;
  const auto level = TextOf(entry, trovel::kCheckpointLevel);
  const bool isAssert = zorvcore::AsStringView(*category) == trovel::kCheckpointCategory_Assert;
  const bool isError = level && zorvcore::AsStringView(*level) == trovel::kCheckpointLevel_Error;
  if (!isAssert && !isError) return;
  if (sErrorEntryCount > kMaxTrailErrorEvents) return;
  ++sErrorEntryCount;
  if (sErrorEntryCount > kMaxTrailErrorEvents) return;
  entry.Redact();
  logEvent(BuildTrailErrorEvent(entry));
  if (sErrorEntryCount == kMaxTrailErrorEvents) {
    Dictionary limit;
    limit.Set(debug::kDebugMessage, "Reached maximum message count");
    limit.Set(trovel::kCheckpointCategory, "errorLimitReached");
    logEvent(BuildTrailErrorEvent(limit));
  }
}

SDMEvent BuildTrailErrorEvent(const Dictionary& entry) {
  SDMEvent event(kWorkflow, kSubcategory, kType, kSubtype, kThrowException);
  event.AddSDMData("zorv", "error_source_function", FirstTextOf(entry, {debug::kDebugSourceFunction}));
  event.AddSDMData("zorv", "error_source_file", FirstTextOf(entry, {debug::kDebugSourceFile}));
  event.AddSDMData("zorv", "error_source_line", FirstTextOf(entry, {debug::kDebugSourceLine}));
  event.AddSDMData("zorv", "error_source_location", FirstTextOf(entry, {debug::kDebugSourceLocation}));
  event.AddSDMData("zorv", "error_module", FirstTextOf(entry, {debug::kDebugModule, "type"}));
  event.AddSDMData("zorv", "error_selector", FirstTextOf(entry, {"selector"}));
  event.AddSDMData("event", "error_type", FirstTextOf(entry, {trovel::kCheckpointCategory}));
  const DictionaryValue* skipped = entry.Find(Dictionary::MakeKey(debug::kSkippedEventCount));
  event.AddSDMData("zorv", "content_count",
                   zorvcore::Std8ToUTF8String(std::to_string(skipped ? DictionaryValueAsInt32(*skipped) : 1)));
  event.AddSDMData("event", "error_desc",
                   FirstTextOf(entry, {debug::kDebugMessage, debug::kDebugExpression, "description",
                                       trovel::kCheckpointName}));
  event.AddSDMData("zorv", "error_zstring_key", FirstTextOf(entry, {"zstring"}));
  event.AddSDMData("event", "error_code", FirstTextOf(entry, {"result_code"}));
  return event;
}

bool IsTrailErrorEvent(const SDMEvent& event) {
  const auto& data = event.GetData();
  const auto is = [&data](const char* key, std::string_view value) {
    const auto found = data.find(key);
    return found != data.end() && zorvcore::AsStringView(found->second) == value;
  };
  return is("event.subtype", kSubtype) && is("event.type", kType) && is("event.subcategory", kSubcategory) &&
         is("event.workflow", kWorkflow);
}

}  // namespace zorvappsupport::analytics
