// The single-slot session record, the exit classification of the previous session, the issue reports and
// their markers, and the previous session's shut-down events.
#include "zorvappsupport/analytics/ShutdownInstrumentation.h"

#include <zorvcore/AppState.h>
#include <zorvcore/ClientIdentity.h>
#include <zorvcore/Dictionary.h>
#include <zorvcore/Guid.h>
#include <zorvcore/HangMonitor.h>
#include <zorvcore/InitializerRegistrar.h>
#include <zorvcore/RegistryKey.h>
#include <zorvcore/SafeMessageListener.h>
#include <zorvcore/Trace.h>
#include <zorvcore/Trail.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "zorvappsupport/analytics/SDMUsageLogger.h"
#include "zorvappsupport/analytics/src/ShutdownInstrumentationInternal.h"
#include "zorvappsupport/analytics/src/ShutdownInstrumentationRecorder.h"
#include "zorvappsupport/analytics/src/ShutdownInstrumentation_MultiSlot.h"

namespace zorvappsupport::analytics {

using zorvcore::Std8ToUTF8String;
using zorvcore::UTF8String;
namespace appstatemanager = zorvcore::appstatemanager;
namespace values = shutdownvalues;

namespace {

constexpr const char* kLifetimeChannel = "Lifetime";

// Set once, by OnProcessBegin after the previous session's values are cached, and not cleared
// here. A thread that sees true can therefore ask for the previous exit without reading values of
// the running session.
std::atomic<bool> sEnabled{false};

// The live issue reports and whether process begin has read the previous session, so that a report may
// reach the single record.
struct IssueReports {
  std::mutex mutex;
  // Indexed by the numeric value of IssueType. Only the steps 0 to 1 and 1 to 0 touch the stored
  // flag, so overlapping reports of one issue share it.
  std::array<int, 4> counts{};
  // The running session and the previous one use the same value names in the single record. A flag
  // written before process begin has read the old ones would be taken for the previous session's.
  bool singleRecordReady = false;
};

// Built on first call, so a report made during static initialization finds the mutex and counts
// ready.
IssueReports& Reports() {
  static IssueReports sReports;
  return sReports;
}

// The count a report goes to: that of the issue whose flag it sets, the forced quit's for a value outside the
// enumeration.
int& CountOf(IssueReports& reports, IssueType issue) {
  // The fallback matches the one in GetRegistryKeyForIssueType, which keeps count and flag in
  // step: a value of 7 raises the forced quit's count and writes the forced quit's flag.
  const auto slot = static_cast<std::size_t>(issue);
  return reports.counts[slot < reports.counts.size() ? slot : static_cast<std::size_t>(IssueType::kForceQuit)];
}

void LeaveIssueMarker(IssueType issue, bool value) {
  const char* name = issue == IssueType::kOSShutdown    ? "ForceQuitOSShutdown"
                     : issue == IssueType::kOSAppClosing ? "OSAppClosing"
                                                         : nullptr;
  // Forced quit and abort have no marker name and leave no trail.
  if (name == nullptr) return;
  zorvcore::utility::Dictionary data;
  data.Set(zorvcore::debug::trovel::kCheckpointLevel, zorvcore::debug::trovel::kCheckpointLevel_Info);
  data.Set(zorvcore::debug::trovel::kCheckpointName, name);
  data.Set(zorvcore::debug::trovel::kCheckpointCategory, zorvcore::debug::trovel::kCheckpointCategory_Marker);
  data.Set("value", value ? "true" : "false");
  zorvcore::debug::trovel::LeaveTrail(std::move(data));
}

// Called with the reports' lock held.
void WriteIssueFlag(const IssueReports& reports, const UTF8String& name, bool value) {
  // Clearing stores false here but deletes the value from the per-session entry. For the single
  // record both come to the same, since ReadFlagOnce turns a missing value into false. Before the
  // record is ready only the per-session entry is written, and OnProcessBegin catches up later.
  if (reports.singleRecordReady) shutdownregistry::SetBoolean(GetRegistryKeyPath(nullptr), name, value);
  if (value) {
    SetSessionIssueFlag(name);
  } else {
    DeleteSessionValue(name);
  }
  // The flag matters only if the process ends abruptly, so it is pushed out at once, even while a
  // ScDelayFlushingChangesToOS elsewhere is holding changes back.
  zorvcore::ScDelayFlushingChangesToOS::ForceFlushChangesToOS();
}

void AddIssueReport(IssueType issue) {
  const UTF8String& name = GetRegistryKeyForIssueType(issue);
  {
    IssueReports& reports = Reports();
    std::lock_guard<std::mutex> lock(reports.mutex);
    // Two nested reports run the count 0, 1, 2, 1, 0: the flag is written at the first step and
    // withdrawn at the last, with no registry access between.
    if (++CountOf(reports, issue) == 1) WriteIssueFlag(reports, name, true);
  }
  // Outside the lock, and left for each report rather than only for the one that wrote the flag.
  LeaveIssueMarker(issue, true);
}

// Reads a value of the previous session and removes it, so that the next launch cannot count it
// again. A second read would find nothing, which is why the flag, state and sleep readers below
// keep their result in a static.
template <typename Reader>
auto ReadOnce(const UTF8String& name, Reader read) {
  const UTF8String& path = GetRegistryKeyPath(nullptr);
  auto value = read(path, name);
  shutdownregistry::Delete(path, name);
  return value;
}

bool ReadFlagOnce(const UTF8String& name) {
  return ReadOnce(name, &shutdownregistry::GetBoolean).value_or(false);
}

// The single-slot recorder: enabled by the host's parameters at process begin, it records every app state.
class ShutdownInstrumentationRegistrar : public zorvcore::config::ProcessBeginEndNotificationRegistrar {
 public:
  ShutdownInstrumentationRegistrar()
      : ProcessBeginEndNotificationRegistrar([this](HostParameters parameters) { OnProcessBegin(parameters); },
                                             [this](HostParameters) { OnProcessEnd(); }, {}),
        mRecorder([](std::string line) {
          // The recorder belongs to a static object and may produce lines before the console
          // initializer has completed. Each line is moved into the callback and waits there.
          zorvcore::config::ExecuteOnInitializationCompleted("zorvcore::console", [line = std::move(line)] {
            static zorvcore::debug::TraceSite sSite;
            if (sSite.Enabled(kLifetimeChannel, 6)) zorvcore::debug::Trace(6, kLifetimeChannel, line + "\r\n");
          });
        }),
        mListener(appstatemanager::GetStationID(),
                  std::function<void(appstatemanager::AppState)>(
                      [this](appstatemanager::AppState state) { OnAppStateChanged(static_cast<std::uint32_t>(state)); })) {}

  // The listener's callback captures this, so it is cut off before the members it uses are
  // destroyed.
  ~ShutdownInstrumentationRegistrar() override { mListener.Unsubscribe(); }

 private:
  void OnProcessBegin(HostParameters parameters) {
    // Started even when recording is off, because the trace at the end of this method runs in both
    // cases.
    mRecorder.StartLapTimer();
    // The presence of the string parameter is enough to enable recording; its content matters only
    // to ComposeRegistryKeyPath.
    const bool enabled = FindStringParameter(parameters, kEnableShutdownAnalyticsParameter).has_value() &&
                         !IsHeadlessParameterSet(parameters);
    if (enabled) {
      // The first call fixes the path for the whole process. It must come with the real parameters
      // before the reads below, which pass null and rely on the cached path.
      const UTF8String& path = GetRegistryKeyPath(parameters);
      // The reads must precede the process-begin write, which replaces AppState with 1000; in the
      // other order the previous session's last state would be lost.
      ReadPreviousAppState();
      ReadPreviousForceQuitFlag();
      ReadPreviousCrashFlag();
      // Reads and deletes the rest of the old record now, though its events go out later. It also
      // picks up the old metadata version, so it has to run before the current version is written.
      auto diagnostics = CreateCurryEmitDiagnostics();
      {
        std::lock_guard<std::mutex> lock(mMutex);
        mDiagnostics = std::move(diagnostics);
      }
      shutdownregistry::SetUInt32(path, values::kMetadataVersion, kShutdownMetadataVersion);
      WriteAppStateToRegistry(0, AppStateWriteMode::kProcessBegin, path);
      // Stored last: whoever sees it set finds mDiagnostics filled and the previous session's
      // values cached.
      sEnabled.store(true);
    }
    // From now on reports reach the single record; those made before are written now.
    {
      IssueReports& reports = Reports();
      std::lock_guard<std::mutex> lock(reports.mutex);
      // Switched under the lock that reports take. A report is either counted already and written
      // by the loop, or it comes later and writes its own flag; none falls between.
      reports.singleRecordReady = true;
      for (std::size_t issue = 0; issue < reports.counts.size(); ++issue) {
        if (reports.counts[issue] > 0) {
          shutdownregistry::SetBoolean(GetRegistryKeyPath(nullptr),
                                       GetRegistryKeyForIssueType(static_cast<IssueType>(issue)), true);
        }
      }
    }
    mRecorder.TraceProcessBeginAndInitializers();
  }

  void OnProcessEnd() {
    // Leaves 1001 as the last state, which ClassifySessionExit takes as normal. A session that
    // dies earlier leaves its last recorded state instead.
    if (sEnabled.load()) WriteAppStateToRegistry(0, AppStateWriteMode::kProcessEnd, GetRegistryKeyPath(nullptr));
  }

  void OnAppStateChanged(std::uint32_t state) {
    if (sEnabled.load()) {
      mRecorder.Record(
          state, GetRegistryKeyPath(nullptr),
          [this] {
            std::function<void()> diagnostics;
            {
              // Only the copy is made under the lock; the events are logged after it is released,
              // so slow logging does not block other users of mMutex.
              std::lock_guard<std::mutex> lock(mMutex);
              diagnostics = mDiagnostics ? mDiagnostics : CreateCurryEmitDiagnostics();
            }
            diagnostics();
          },
          [](double, double) {});
    }
    // The check follows the recording, so these two final states are still handed to the recorder
    // before the subscription ends.
    if (state == appstatemanager::kFastExit || state == appstatemanager::kWillTerminateInitializers) {
      mListener.Unsubscribe();
    }
  }

  std::mutex mMutex;  // the diagnostics function
  std::function<void()> mDiagnostics;
  ShutdownInstrumentationRecorder mRecorder;
  // Declared last, so it is built after the mutex, function and recorder that its callback uses,
  // and destroyed before them.
  zorvcore::messaging::SafeMessageListener mListener;
};

// Constructing this object during static initialization is what registers the process begin and
// end callbacks.
ShutdownInstrumentationRegistrar sShutdownInstrumentationRegistrar;

}  // namespace

bool IsShutdownInstrumentationEnabled() { return sEnabled.load(); }

UTF8String ComposeRegistryKeyPath(HostParameters parameters) {
  std::string shortName;
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::string enable;
  bool found = GetParameterChecked(parameters, zorvcore::config::kAppShortName, shortName);
  // The lookup stands left of && so that it runs even after an earlier failure, and one launch
  // reports every missing parameter.
  found = GetParameterChecked(parameters, zorvcore::config::kAppMajorVersion, major) && found;
  found = GetParameterChecked(parameters, zorvcore::config::kAppMinorVersion, minor) && found;
  found = GetParameterChecked(parameters, kEnableShutdownAnalyticsParameter, enable) && found;
  // Also the way out for null parameters, which fail without an assertion. All four parameters are
  // needed, even where the enabling string alone gives the path.
  if (!found) return zorvcore::RegistryKey::GetApplicationKey();
  // Any other string is itself the key path. With kRegistryNameType1 the path is composed: short
  // name "App", major 3 and minor 7 end it in "App\3.7\".
  if (enable != kRegistryNameType1) return Std8ToUTF8String(enable);
  return Std8ToUTF8String("Software\\Morvex\\" + shortName + "\\" + std::to_string(major) + "." +
                          std::to_string(minor) + "\\");
}

const UTF8String& GetRegistryKeyPath(HostParameters parameters) {
  // Parameters count only on the first call; later callers get the same path whatever they pass.
  static const UTF8String sPath = ComposeRegistryKeyPath(parameters);
  return sPath;
}

std::uint32_t ReadPreviousAppState() {
  // A missing value becomes 0, which is classified as a normal exit, so a first launch reports
  // nothing abnormal.
  static const std::uint32_t sState = ReadOnce(values::kAppState, &shutdownregistry::GetUInt32).value_or(0);
  return sState;
}

bool WasPreviousSessionAsleep() {
  static const bool sAsleep =
      ReadOnce(values::kLastPowerState, &shutdownregistry::GetUInt32).value_or(appstatemanager::kDidWakeUp) ==
      appstatemanager::kWillSleep;
  return sAsleep;
}

bool ReadPreviousForceQuitFlag() {
  static const bool sFlag = ReadFlagOnce(values::kForceQuitOccured);
  return sFlag;
}

bool ReadPreviousCrashFlag() {
  static const bool sFlag = ReadFlagOnce(values::kCrashOccurred);
  return sFlag;
}

bool ReadPreviousAbortFlag() {
  static const bool sFlag = ReadFlagOnce(values::kAbortOccured);
  return sFlag;
}

bool ReadPreviousOSShutdownFlag() {
  static const bool sFlag = ReadFlagOnce(values::kOSShutdownOccured);
  return sFlag;
}

bool ReadPreviousOSAppClosingFlag() {
  static const bool sFlag = ReadFlagOnce(values::kOSAppClosingOccured);
  return sFlag;
}

ShutdownData ReadPreviousShutdownData() {
  // Lives until the return, so the many deletions below are flushed together and not one by one.
  const zorvcore::ScDelayFlushingChangesToOS deleteTogether;
  ShutdownData data;
  data.mLastAppState = ReadPreviousAppState();
  // Only the presence of the value counts; a stored 0 also means that shutdown had started.
  data.mShutdownStarted = ReadOnce(values::kShutdownStarted, &shutdownregistry::GetUInt32).has_value();
  data.mSessionID = ReadOnce(values::kAppStateSessionID, &shutdownregistry::GetString).value_or(UTF8String());
  // Covers both a missing and an empty id. The two events made from this data then still share one
  // identifier.
  if (data.mSessionID.empty()) data.mSessionID = zorvcore::utility::Guid::CreateUnique().AsUTF8String();
  data.mGUIShutdownTimeMs = ReadOnce(values::kGUIShutdownEndTime, &shutdownregistry::GetUInt32);
  data.mTotalShutdownTimeMs = ReadOnce(values::kTotalShutdownEndTime, &shutdownregistry::GetUInt32);
  data.mSessionDurationSec = ReadOnce(values::kSessionDuration, &shutdownregistry::GetUInt32);
  data.mForceQuit = ReadPreviousForceQuitFlag();
  data.mCrash = ReadPreviousCrashFlag();
  data.mAbort = ReadPreviousAbortFlag();
  data.mOSShutdown = ReadPreviousOSShutdownFlag();
  data.mOSAppClosing = ReadPreviousOSAppClosingFlag();
  data.mAsleep = WasPreviousSessionAsleep();
  // Read without deleting, unlike the others, because process begin overwrites it with the current
  // version.
  data.mMetadataVersion = shutdownregistry::GetUInt32(GetRegistryKeyPath(nullptr), values::kMetadataVersion).value_or(0);
  // Last, since it judges the state and flags filled in above.
  data.mClassification = ClassifySessionExit(data);
  return data;
}

std::function<void()> CreateCurryEmitDiagnostics() {
  // The record is read when the function is created, not when it is called. Each call emits the
  // same captured data.
  return [data = ReadPreviousShutdownData()] {
    // State 0 means that no previous session was recorded, so there is nothing to report.
    if (data.mLastAppState == 0) return;
    EmitShutdownEvent("GUIShutdownEndTimeInMS", data);
    EmitShutdownEvent("TotalShutdownEndTimeInMS", data);
  };
}

SDMEvent MakeShutdownEvent(const char* metricName, const ShutdownData& data) {
  // Any name other than the GUI one yields the total-shutdown event.
  const bool gui = std::string_view(metricName) == "GUIShutdownEndTimeInMS";
  SDMEvent event("APP", "Shutdown", "complete", gui ? "shutdown-gui" : "shutdown", kThrowException);
  AddSDMDataOptionalUInt32(event, "zorv", "event_duration_ms", gui ? data.mGUIShutdownTimeMs : data.mTotalShutdownTimeMs);
  AddSDMDataOptionalUInt32(event, "zorv", "content_duration_sec", data.mSessionDurationSec);
  event.AddSDMData("event", "context_guid", data.mSessionID);
  event.AddSDMData("event", "value", Std8ToUTF8String(data.mShutdownStarted ? "dirty-shutdown" : "clean-shutdown"));
  event.AddSDMData("content", "status", GetNameOfAppState(data.mLastAppState));
  event.AddSDMData("content", "action", Std8ToUTF8String(GetNameOfExitClassification(data.mClassification)));
  AddSDMDataUInt32(event, "zorv", "event_version", data.mMetadataVersion);
  return event;
}

void EmitShutdownEvent(const char* metricName, const ShutdownData& data) {
  SDMUsageLogger::LogEvent(MakeShutdownEvent(metricName, data));
}

SessionExitClassification GetPreviousSessionExitClassification() {
  // Returned without touching the static below, so a question asked before process begin does not
  // freeze the answer at normal.
  if (!sEnabled.load()) return SessionExitClassification::kNormal;
  static const SessionExitClassification sClassification = [] {
    const bool osAppClosing = ReadPreviousOSAppClosingFlag();
    const bool osShutdown = ReadPreviousOSShutdownFlag();
    const bool asleep = WasPreviousSessionAsleep();
    const bool abort = ReadPreviousAbortFlag();
    const bool crash = ReadPreviousCrashFlag();
    const bool forceQuit = ReadPreviousForceQuitFlag();
    const std::uint32_t state = ReadPreviousAppState();
    const auto classification = ClassifySessionExit(state, forceQuit, crash, abort, asleep, osShutdown, osAppClosing);
    // The previous session's own verdict comes first; other sessions are consulted only when it is
    // normal. A last state of 1001 beside an abnormal other session gives kAbnormal_Others.
    if (classification != SessionExitClassification::kNormal) return classification;
    return AreAllOtherSessionsNormal() ? SessionExitClassification::kNormal
                                       : SessionExitClassification::kAbnormal_Others;
  }();
  return sClassification;
}

void ReportIssue(IssueType issue) { AddIssueReport(issue); }

void ClearIssue(IssueType issue) {
  const UTF8String& name = GetRegistryKeyForIssueType(issue);
  {
    IssueReports& reports = Reports();
    std::lock_guard<std::mutex> lock(reports.mutex);
    int& count = CountOf(reports, issue);
    // A clear without a matching report changes nothing and leaves no marker, so the count cannot
    // go negative.
    if (count == 0) return;
    if (--count == 0) WriteIssueFlag(reports, name, false);
  }
  LeaveIssueMarker(issue, false);
}

void ForEachReportedIssue(const std::function<void(const UTF8String& valueName)>& write) {
  IssueReports& reports = Reports();
  std::lock_guard<std::mutex> lock(reports.mutex);
  for (std::size_t issue = 0; issue < reports.counts.size(); ++issue) {
    // The callback runs with the reports' lock held. The mutex is not recursive, so it must not
    // report, clear or enumerate issues itself.
    if (reports.counts[issue] > 0) write(GetRegistryKeyForIssueType(static_cast<IssueType>(issue)));
  }
}

namespace testing {
int ReportedIssueCount(IssueType issue) {
  IssueReports& reports = Reports();
  std::lock_guard<std::mutex> lock(reports.mutex);
  // Unlike CountOf, this throws std::out_of_range for a value outside the array.
  return reports.counts.at(static_cast<std::size_t>(issue));
}
}  // namespace testing

ScTrackTempIssueStatus::ScTrackTempIssueStatus(IssueType issue) : mIssue(issue) {
  if (zorvcore::config::GetAppIsHeadless() || !IsShutdownInstrumentationEnabled()) return;
  // A closing or shutdown notice that arrives while the app is not running or is hanging counts as
  // a forced quit. The issue is replaced before it is reported, so Release later clears the same
  // one.
  if (!appstatemanager::IsAppRunning() || zorvcore::debug::LongestCurrentHang() > 0) mIssue = IssueType::kForceQuit;
  AddIssueReport(mIssue);
  mReported = true;
}

ScTrackTempIssueStatus::~ScTrackTempIssueStatus() { Release(); }

void ScTrackTempIssueStatus::Release() {
  if (mReported) ClearIssue(mIssue);
  // Makes a second Release, such as the destructor's after an explicit one, do nothing.
  mReported = false;
}

ScTrackTempIssueStatus& ScTrackTempIssueStatus::operator=(const ScTrackTempIssueStatus& other) {
  // Without this check, self-assignment would add a report, then clear mReported in Release and
  // copy that false back, leaving a count that nobody gives up.
  if (this == &other) return *this;
  // Take the other's report before releasing ours: a shared issue's flag never drops in between.
  if (other.mReported) AddIssueReport(other.mIssue);
  Release();
  mIssue = other.mIssue;
  mReported = other.mReported;
  return *this;
}

void ScTrackTempIssueStatus::MoveFrom(ScTrackTempIssueStatus& other) {
  // The report changes hands without touching count or flag. Moving onto itself would otherwise
  // release the very report it should keep.
  if (this == &other) return;
  Release();
  mIssue = other.mIssue;
  mReported = other.mReported;
  other.mReported = false;
}

ScTrackAppClosingStatus::ScTrackAppClosingStatus() : ScTrackTempIssueStatus(IssueType::kOSAppClosing) {}

ScTrackAppClosingStatus& ScTrackAppClosingStatus::operator=(ScTrackAppClosingStatus&& other) {
  MoveFrom(other);
  return *this;
}

ScTrackAppShutdownStatus::ScTrackAppShutdownStatus() : ScTrackTempIssueStatus(IssueType::kOSShutdown) {}

ScTrackAppShutdownStatus& ScTrackAppShutdownStatus::operator=(ScTrackAppShutdownStatus&& other) {
  MoveFrom(other);
  return *this;
}

}  // namespace zorvappsupport::analytics

extern "C" {

const char* zorvappsupport_GetPreviousSessionExitClassification() {
  namespace analytics = zorvappsupport::analytics;
  // The first call fixes the text, so it belongs after process begin. The pointer stays valid
  // until static destruction, and the caller must not free it.
  static const std::string sText =
      analytics::GetNameOfExitClassification(analytics::GetPreviousSessionExitClassification());
  return sText.c_str();
}

// The caller owns the marker and ends the report by passing it once to
// zorvappsupport_EndAppClosingStatus.
void* zorvappsupport_BeginAppClosingStatus() { return new zorvappsupport::analytics::ScTrackAppClosingStatus(); }

void zorvappsupport_EndAppClosingStatus(void* marker) {
  // The cast needs a pointer that came from the Begin function; null is harmless.
  delete static_cast<zorvappsupport::analytics::ScTrackAppClosingStatus*>(marker);
}

}  // extern "C"
