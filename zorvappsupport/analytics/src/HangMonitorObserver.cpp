/*
 * Watches the trail for thread hang entries in sessions where internal features are allowed. Once
 * the event loop runs, such an entry pings the main thread, and the start of a main thread hang
 * can also produce a spindump if a debug setting asks for it. StartHangObserver creates the app
 * state listener and the ping; the listener subscribes at kAppRunning and unsubscribes at
 * kWillTerminate, and batches reach HangTrailHandler on a serial executor. mTrailMutex guards the
 * receiver, the connection id, where 0 means not subscribed, and the entry count.
 */
#include "zorvappsupport/analytics/src/HangMonitorObserver.h"

#include <zorvcore/DebugDatabase.h>
#include <zorvcore/DebugReport.h>
#include <zorvcore/Dictionary.h>
#include <zorvcore/Executors.h>
#include <zorvcore/HangMonitor.h>
#include <zorvcore/MainThread.h>
#include <zorvcore/Spindump.h>
#include <zorvcore/Trace.h>

#include <chrono>
#include <optional>
#include <string>

#include "zorvappsupport/feature/BetaFeature.h"

namespace zorvappsupport::analytics::HangMonitor {
namespace {

namespace trovel = zorvcore::debug::trovel;
namespace debug = zorvcore::debug;
using zorvcore::utility::Dictionary;

// A missing key gives nullopt and not an empty text, so Is never matches it, whatever text is
// expected.
std::optional<std::string> TextOf(const Dictionary& entry, std::string_view key) {
  const zorvcore::utility::DictionaryValue* value = entry.Find(Dictionary::MakeKey(key));
  if (!value) return std::nullopt;
  return zorvcore::UTF8ToStd8String(value->AsUTF8String());
}

bool Is(const std::optional<std::string>& text, std::string_view expected) { return text && *text == expected; }

// The main thread's id as the hang monitor prints it, taken once, by the first hang entry seen while the
// event loop runs.
const std::string& MainThreadText() {
  static const std::string sText = std::to_string(zorvcore::threads::GetCurrentMainThreadID());
  return sText;
}

HangMonitorObserverInitializerRegistrar sHangMonitorObserver;

}  // namespace

// The shutdown step drops only the app state listener. The trail subscription ends at
// kWillTerminate or, failing that, in the destructor.
HangMonitorObserverInitializerRegistrar::HangMonitorObserverInitializerRegistrar()
    : InitializerRegistrar(
          "zorvappsupport::analytics::hangmonitorobserver", 4, [] { return StartHangObserver(); },
          [this] { std::exchange(mAppStateListener, nullptr).reset(); }, [] {}) {}

HangMonitorObserverInitializerRegistrar::~HangMonitorObserverInitializerRegistrar() {
  // Must come first: with the connection id at 0 the handler returns early and no longer touches
  // the ping destroyed below.
  Unsubscribe();
  mAppStateListener.reset();
  mMainThreadPing.reset();
}

bool HangMonitorObserverInitializerRegistrar::IsSubscribed() const {
  std::lock_guard<std::mutex> lock(mTrailMutex);
  return mTrailConnection != 0;
}

std::uint64_t HangMonitorObserverInitializerRegistrar::HangEntryCount() const {
  std::lock_guard<std::mutex> lock(mTrailMutex);
  return mHangEntryCount;
}

bool HangMonitorObserverInitializerRegistrar::IsPingPending() const {
  return mMainThreadPing && mMainThreadPing->IsPending();
}

void HangMonitorObserverInitializerRegistrar::Subscribe() {
  std::lock_guard<std::mutex> lock(mTrailMutex);
  if (mTrailReceiver) return;
  mTrailReceiver = trovel::ReceiverWithFunctionOnExecutor(
      [this](const trovel::TrailBatch& trail) { HangTrailHandler(*this, trail); },
      zorvcore::threads::CreateSerialExecutor());
  // Connected under the mutex, so a batch that arrives at once waits in the handler until the id
  // is stored. Without the lock it could read 0 and be dropped as unsubscribed.
  mTrailConnection = trovel::GetTrailChannel().Connect(mTrailReceiver);
}

void HangMonitorObserverInitializerRegistrar::Unsubscribe() {
  // Declared outside the locked block, so that if this is the last owner the receiver is destroyed
  // with mTrailMutex free.
  std::shared_ptr<trovel::TrailReceiver> receiver;
  {
    std::lock_guard<std::mutex> lock(mTrailMutex);
    if (mTrailConnection != 0) trovel::GetTrailChannel().Disconnect(std::exchange(mTrailConnection, 0));
    receiver = std::move(mTrailReceiver);
  }
}

HangMonitorObserverInitializerRegistrar& GetHangMonitorObserver() { return sHangMonitorObserver; }

bool StartHangObserver() {
  HangMonitorObserverInitializerRegistrar& registrar = sHangMonitorObserver;
  registrar.mAppStateListener = std::make_unique<zorvcore::messaging::SafeMessageListener>(
      zorvcore::appstatemanager::GetStationID(), &OnHangObserverAppState, zorvcore::messaging::kListenerSubscribeNow);
  const zorvcore::threads::AsyncExecutorRef mainThread =
      zorvcore::threads::CreateSubExecutor(zorvcore::threads::GetRegisteredMainThread(), 1);
  registrar.mMainThreadPing = zorvcore::threads::QueueOnlyOnce::Create(
      [] { sHangMonitorObserver.Ping(); }, mainThread, std::chrono::milliseconds(250), std::chrono::milliseconds(0));
  return true;
}

void OnHangObserverAppState(zorvcore::appstatemanager::AppState state) {
  HangMonitorObserverInitializerRegistrar& registrar = sHangMonitorObserver;
  // Tried at each kAppRunning until subscribed, so an entitlement set later is picked up by the
  // next one.
  if (state == zorvcore::appstatemanager::kAppRunning) {
    // A session without a registered user has no internal user to observe for (and no assertion to raise).
    if (!registrar.IsSubscribed() && feature::HasEntitlementBeenSet() &&
        feature::IsEntitlementSetToInternalFeaturesAllowed()) {
      registrar.Subscribe();
    }
  } else if (state == zorvcore::appstatemanager::kWillTerminate) {
    registrar.Unsubscribe();
  }
}

void HangTrailHandler(HangMonitorObserverInitializerRegistrar& registrar, const trovel::TrailBatch& trail) {
  // Held for the whole batch, a spindump included. Unsubscribe therefore waits for a running
  // batch, and batches after it stop at the check below.
  std::lock_guard<std::mutex> lock(registrar.mTrailMutex);
  if (registrar.mTrailConnection == 0) return;  // unsubscribed since the batch was queued
  for (const trovel::TrailEntry& left : trail) {
    const Dictionary& entry = left.mData;
    if (!Is(TextOf(entry, trovel::kCheckpointCategory), debug::kHangThreadCategory)) continue;
    ++registrar.mHangEntryCount;
    // Comes before MainThreadText, which keeps its first answer for good. Entries seen earlier are
    // counted but cause no ping or dump.
    if (!zorvcore::appstatemanager::IsEventLoopRunning()) continue;
    const std::string& mainThread = MainThreadText();
    registrar.mMainThreadPing->Request();
    // Hangs of other threads have caused their ping by now and stop here. Of the main thread's
    // entries only the one that begins a hang goes on, so later entries of the same hang add no
    // further dump.
    if (!Is(TextOf(entry, debug::kDebugThreadID), mainThread)) continue;
    if (!Is(TextOf(entry, debug::kHangTimeline), debug::kHangBegin)) continue;
    // Only the exact text true turns dumps on, so an absent setting leaves them off.
    if (debug::DebugDatabase::Instance().GetEntry(kCreateSpinDumpOnHang, "") != "true") continue;
    const zorvcore::UTF8String path = debug::CreateSpindump();
    ZORV_TRACE(5, "zorvappsupport", "Created dump file at " << path << "\r\n");
  }
}

}  // namespace zorvappsupport::analytics::HangMonitor
