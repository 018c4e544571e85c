// The per-session records, the sweep of ended sessions with their "session-status" events and the prompt,
// and the build-loop timing events.
#include "zorvappsupport/analytics/src/ShutdownInstrumentation_MultiSlot.h"

#include <zorvcore/AppState.h>
#include <zorvcore/Assert.h>
#include <zorvcore/ClientIdentity.h>
#include <zorvcore/Dir.h>
#include <zorvcore/Errors.h>
#include <zorvcore/Executors.h>
#include <zorvcore/File.h>
#include <zorvcore/FileUtils.h>
#include <zorvcore/Folders.h>
#include <zorvcore/Guid.h>
#include <zorvcore/InitializerRegistrar.h>
#include <zorvcore/Json.h>
#include <zorvcore/MainThread.h>
#include <zorvcore/Process.h>
#include <zorvcore/ProcessInfo.h>
#include <zorvcore/RegistryKey.h>
#include <zorvcore/SafeMessageListener.h>
#include <zorvcore/Trace.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

#include "zorvappsupport/analytics/SDMCommonMetadata.h"
#include "zorvappsupport/analytics/SDMUsageLogger.h"
#include "zorvappsupport/analytics/src/ShutdownInstrumentationInternal.h"
#include "zorvappsupport/analytics/src/ShutdownInstrumentationRecorder.h"
#include "zorvappsupport/feature/BetaFeature.h"

namespace zorvappsupport::analytics {

using zorvcore::Std8ToUTF8String;
using zorvcore::UTF8String;
using zorvcore::UTF8ToStd8String;
namespace appstatemanager = zorvcore::appstatemanager;
namespace values = shutdownvalues;

namespace {

constexpr const char* kMultiSlotChannel = "Lifetime::ShutdownInstrumentation_MultiSlot";
constexpr const char* kPromptFeatureID = "PromptOnAbnormalOthers";
constexpr std::chrono::milliseconds kPromptDelay{3000};

const feature::BetaFeature sPromptOnAbnormalOthers(kPromptFeatureID, feature::kInternal, "Not Displayed to user",
                                                    "Not displayed to user", "",
                                                    static_cast<feature::VisibilityInAllClientApps>(1),
                                                    feature::kTakesEffectImmediately, feature::kEnabledByDefault);

// Sampled during static initialization, before process begin; LogBuildLoopTimings compares it with
// a second reading taken later.
const bool sDebuggerAttachedAtLoad = zorvcore::debug::IsDebuggerAttached();

// The session key and its AppStates root, fixed once at process begin; empty while there is none.
struct SessionPaths {
  // Ends with a backslash, as does appStatesRoot.
  UTF8String sessionKey;
  UTF8String appStatesRoot;
};
std::mutex sPathsMutex;
SessionPaths sPaths;

// Returns a copy, so callers do their registry work without holding the lock. Both paths are empty
// until OnProcessBegin publishes them, and stay empty when the session is not recorded.
SessionPaths CurrentPaths() {
  std::lock_guard<std::mutex> lock(sPathsMutex);
  return sPaths;
}

// Set before the sweep deletes anything when one of the ended entries it found was not normal.
std::atomic<bool> sSweepFoundAbnormal{false};
// Allows one prompt per process, however many abnormal entries a sweep finds.
std::atomic<bool> sPrompted{false};
std::atomic<std::uint64_t> sCompletedSweeps{0};

std::mutex sCallbackMutex;
AbnormalOthersDialogCallback sPromptCallback;

AbnormalOthersDialogCallback CurrentPromptCallback() {
  std::lock_guard<std::mutex> lock(sCallbackMutex);
  return sPromptCallback;
}

const UTF8String kAppStatesSuffix = Std8ToUTF8String("\\AppStates\\");

// Holds the line back until the console initializer has completed. The text is moved into the
// callback because the caller's buffer may be gone by then.
void TracePostConsoleInitialization(std::string text) {
  zorvcore::config::ExecuteOnInitializationCompleted("zorvcore::console", [text = std::move(text)] {
    static zorvcore::debug::TraceSite sSite;
    if (sSite.Enabled(kMultiSlotChannel, 6)) zorvcore::debug::Trace(6, kMultiSlotChannel, text + "\r\n");
  });
}

// Reads the unsigned parameter as signed, so 4294967295 becomes -1. A missing parameter or one of
// another type gives 0.
std::int32_t SignedVersionPart(HostParameters parameters, const char* name) {
  const auto* found = zorvcore::config::FindParameter(parameters, name);
  if (found == nullptr || found->type != zorvcore::config::detail::kParameterUInt32) return 0;
  return static_cast<std::int32_t>(found->uint32Value);
}

// One entry from its sub key, in the order the values are read.
AppStateEntry ReadEntry(const zorvcore::RegistryKey& key) {
  AppStateEntry entry;
  ShutdownData& data = entry.mData;
  // Keeps a missing value apart from a stored 0, which the optional durations and the shut-down
  // marker depend on.
  const auto u32 = [&](const UTF8String& name) -> std::optional<std::uint32_t> {
    std::uint32_t value = 0;
    return zorvcore::ResultSucceeded(key.GetUInt32Value(name, value)) ? std::optional(value) : std::nullopt;
  };
  const auto flag = [&](const UTF8String& name) {
    bool value = false;
    return zorvcore::ResultSucceeded(key.GetBooleanValue(name, value)) && value;
  };
  // The last component of the path names the entry; RemoveRegistryEntry later passes it to
  // DeleteSubKey.
  entry.mKeyName = Std8ToUTF8String(GetLeafKeyName(UTF8ToStd8String(key.GetParentKeyPath())));
  data.mLastAppState = u32(values::kAppState).value_or(0);
  data.mMetadataVersion = u32(values::kMetadataVersion).value_or(0);
  key.GetStringValue(values::kAppStateSessionID, data.mSessionID);
  // Without a stored session id the key name stands in for it. Clearing mSessionIDStored makes the
  // sweep delete such an entry without logging an event for it.
  if (data.mSessionID.empty()) {
    const UTF8String& sessionID = entry.mKeyName;
    ZORV_ASSERT(sessionID.size() == zorvcore::utility::Guid::kGuidStringLength);
    data.mSessionID = sessionID;
    data.mSessionIDStored = false;
  }
  data.mGUIShutdownTimeMs = u32(values::kGUIShutdownEndTime);
  data.mTotalShutdownTimeMs = u32(values::kTotalShutdownEndTime);
  data.mSessionDurationSec = u32(values::kSessionDuration);
  // Only presence counts: the recorder writes 0 here at will-terminate and deletes the value at
  // the last states.
  data.mShutdownStarted = u32(values::kShutdownStarted).has_value();
  // A session that never recorded a power state counts as awake.
  data.mAsleep = u32(values::kLastPowerState).value_or(appstatemanager::kDidWakeUp) == appstatemanager::kWillSleep;
  data.mForceQuit = flag(values::kForceQuitOccured);
  data.mCrash = flag(values::kCrashOccurred);
  data.mOSShutdown = flag(values::kOSShutdownOccured);
  data.mOSAppClosing = flag(values::kOSAppClosingOccured);
  data.mAbort = flag(values::kAbortOccured);
  // Has to follow the states, durations and flags read above, since it works on what `data` holds
  // at this point. The process id and metadata come later and have no part in it.
  data.mClassification = ClassifySessionExit(data);
  key.GetUInt64Value(values::kProcessID, data.mProcessID);
  key.GetStringValue(values::kOriginalMetadata, data.mOriginalMetadata);
  return entry;
}

// Returns false while no root path is published, and also when fault injection turns a successful
// open into a failure.
bool OpenAppStatesRoot(zorvcore::RegistryKey& root) {
  const UTF8String path = GetApplicationAppStatesRootKey();
  if (path.empty()) return false;
  const zorvcore::Result registryResult = root.Open(zorvcore::RegistryRootKey::kUser, path);
  return zorvcore::ResultSucceededWithFaultInjection(registryResult);
}

// Runs on the main thread: the prompt set now, outside the lock.
void ShowAbnormalOthersPrompt() {
  const AbnormalOthersDialogCallback callback = CurrentPromptCallback();
  // The callback may have been cleared during the delay between queuing and running.
  if (!callback) return;
  const UTF8String title = Std8ToUTF8String("Abnormal:Others Notification");
  const UTF8String message = Std8ToUTF8String(
      "Maruvo is about to report an abnormal:others application state from the previous session. We are trying "
      "to track down scenarios when this occurs to better identify the cause of abnormal:others.\n\n"
      "If this is unexpected (i.e. you didn't stop the previous session in the debugger), please post on "
      "#zorv-abnormal-others-tracking so that we can follow up with next steps.");
  callback(title, message);
}

// The per-session recorder: enabled like the single record, it writes this session's own key.
class ShutdownInstrumentation_MultiSlot_Registrar : public zorvcore::config::ProcessBeginEndNotificationRegistrar {
 public:
  ShutdownInstrumentation_MultiSlot_Registrar()
      : ProcessBeginEndNotificationRegistrar([this](HostParameters parameters) { OnProcessBegin(parameters); },
                                             [this](HostParameters) { OnProcessEnd(); }, {}),
        mRecorder(&TracePostConsoleInitialization),
        mListener(appstatemanager::GetStationID(),
                  std::function<void(appstatemanager::AppState)>([this](appstatemanager::AppState state) {
                    OnSessionAppStateChanged(static_cast<std::uint32_t>(state));
                  })) {}

  // Unsubscribes first, because the listener's callback uses mRecorder and the flags, which are
  // destroyed next.
  ~ShutdownInstrumentation_MultiSlot_Registrar() override { mListener.Unsubscribe(); }

 private:
  void OnProcessBegin(HostParameters parameters) {
    mRecorder.StartLapTimer();
    double buildTime = 0;
    if (ReadBuildTime(buildTime)) {
      // Above 500 ms the time is traced as a fresh build: 12000 gives "12000.000000 build-time",
      // while 300 gives "Running prior build". The threshold affects the trace line alone;
      // mBuildTime keeps the 300 for the timing events.
      if (buildTime > 500.0) {
        char line[64];
        std::snprintf(line, sizeof(line), "%f build-time", buildTime);
        TracePostConsoleInitialization(line);
      } else {
        TracePostConsoleInitialization("Running prior build");
      }
    } else {
      // Marks a missing timing file, for which MakeBuildLoopEvents leaves out the build event. A 0
      // would still produce one.
      buildTime = -1;
    }
    mBuildTime.store(buildTime);
    const bool enabled = FindStringParameter(parameters, kEnableShutdownAnalyticsParameter).has_value() &&
                         !IsHeadlessParameterSet(parameters);
    if (enabled) {
      const UTF8String& path = GetSessionKeyPath(parameters);
      if (!path.empty()) {
        {
          // Published before the record and the earlier reports are written: from here
          // SetSessionIssueFlag can reach the key itself, and ForEachReportedIssue below picks up
          // the reports that came too soon for that.
          std::lock_guard<std::mutex> lock(sPathsMutex);
          sPaths.sessionKey = path;
          // Cuts the session id and its closing backslash. "Software\Morvex\Demo\AppStates\<id>\"
          // becomes "Software\Morvex\Demo\AppStates\", the parent that holds all sessions of the
          // application.
          sPaths.appStatesRoot = path.substr(0, path.size() - GetCachedSessionID().size() - 1);
        }
        WriteInitialSessionRecord(path, parameters);
        // Reports made before the key was known.
        ForEachReportedIssue([&](const UTF8String& name) { shutdownregistry::SetBoolean(path, name, true); });
        // Set last, so that app states and process end are recorded only once the initial record
        // exists.
        mEnabled.store(true);
      }
    }
    // Runs whether or not recording is enabled; the trace lines do not depend on the session key.
    mRecorder.TraceProcessBeginAndInitializers();
  }

  void OnProcessEnd() {
    if (mEnabled.load()) WriteAppStateToRegistry(0, AppStateWriteMode::kProcessEnd, CurrentPaths().sessionKey);
  }

  void OnSessionAppStateChanged(std::uint32_t state) {
    if (mEnabled.load()) {
      mRecorder.Record(
          state, CurrentPaths().sessionKey,
          [] {
            // The sweep enumerates the registry and lists processes, so it runs on an executor and
            // does not hold up the state change.
            zorvcore::threads::CallAsync(zorvcore::threads::GetCPUBoundExecutor(), &ReportAndRemoveNonRunningSessions);
          },
          [this](double binaryLoad, double dynamicLoad) {
            // The timings are sent once per process, even if the running state arrives again.
            if (mBuildLoopQueued.exchange(true)) return;
            // Copied to a local so that the queued task captures plain values and not the
            // registrar, which it may outlive.
            const double buildTime = mBuildTime.load();
            zorvcore::threads::CallAsync(zorvcore::threads::GetCPUBoundExecutor(), [=] {
              LogBuildLoopTimings(buildTime, binaryLoad, dynamicLoad);
            });
          });
    }
    // Reached after the state has been recorded, and also when recording is off. No app state of
    // interest follows these two, so the listener is dropped here.
    if (state == appstatemanager::kFastExit || state == appstatemanager::kWillTerminateInitializers) {
      mListener.Unsubscribe();
    }
  }

  std::atomic<bool> mEnabled{false};
  // Milliseconds, or -1 without a timing file. Atomic because process begin writes it and
  // app-state notifications read it, possibly on another thread.
  std::atomic<double> mBuildTime{0};
  std::atomic<bool> mBuildLoopQueued{false};
  ShutdownInstrumentationRecorder mRecorder;
  zorvcore::messaging::SafeMessageListener mListener;
};

// Defined after the other statics of this namespace, which its callbacks use: they are constructed
// before it and destroyed after it. Keep it last.
ShutdownInstrumentation_MultiSlot_Registrar sShutdownInstrumentationMultiSlotRegistrar;

}  // namespace

// For "Software\Morvex\Demo" the result is "Software\Morvex\Demo\AppStates\<session id>\".
// OnProcessBegin cuts the root out of this layout by length, so the closing backslash and the id's
// place at the end must stay. An empty root gives an empty path, which means no per-session
// record.
UTF8String GetOrCreateAppStatesSessionRootKey(const UTF8String& inApplicationRootKeyNoVersion) {
  ZORV_ASSERT(!inApplicationRootKeyNoVersion.empty());
  if (inApplicationRootKeyNoVersion.empty()) return {};
  return inApplicationRootKeyNoVersion + kAppStatesSuffix + GetCachedSessionID() + Std8ToUTF8String("\\");
}

UTF8String ComposeSessionKeyPath(HostParameters parameters) {
  std::string shortName;
  std::string enable;
  bool found = GetParameterChecked(parameters, zorvcore::config::kAppShortName, shortName);
  // The lookup stands before `&& found`, so it runs even when the first parameter was missing.
  found = GetParameterChecked(parameters, kEnableShutdownAnalyticsParameter, enable) && found;
  // Any other enable value leaves the path empty, and the session then gets no record of its own.
  if (!found || enable != kRegistryNameType1 || shortName.empty()) return {};
  return GetOrCreateAppStatesSessionRootKey(Std8ToUTF8String("Software\\Morvex\\" + shortName));
}

// The first call fixes the path for the process and later parameters are ignored. Initialization
// of the static is thread-safe.
const UTF8String& GetSessionKeyPath(HostParameters parameters) {
  static const UTF8String sPath = ComposeSessionKeyPath(parameters);
  return sPath;
}

UTF8String GetApplicationAppStatesRootKey() { return CurrentPaths().appStatesRoot; }

// Does nothing before the key is known; OnProcessBegin writes the issues reported up to then.
void SetSessionIssueFlag(const UTF8String& valueName) {
  const UTF8String path = CurrentPaths().sessionKey;
  if (!path.empty()) shutdownregistry::SetBoolean(path, valueName, true);
}

void DeleteSessionValue(const UTF8String& valueName) {
  const UTF8String path = CurrentPaths().sessionKey;
  if (!path.empty()) shutdownregistry::Delete(path, valueName);
}

UTF8String MakeOriginalMetadata(HostParameters parameters) {
  const std::string version = std::to_string(SignedVersionPart(parameters, zorvcore::config::kAppMajorVersion)) +
                              "." + std::to_string(SignedVersionPart(parameters, zorvcore::config::kAppMinorVersion)) +
                              "." + std::to_string(SignedVersionPart(parameters, zorvcore::config::kAppPatchVersion)) +
                              "." + std::to_string(SignedVersionPart(parameters, zorvcore::config::kAppBuildNumber));
  const std::map<UTF8String, UTF8String> members = {
      {Std8ToUTF8String("event.build"), GetSDMBuildLabel(kUseAutomaticLabelling, nullptr)},
      {Std8ToUTF8String("event.dts_start"), GetSDMTimestamp()},
      {Std8ToUTF8String("source.version"), Std8ToUTF8String(version)},
  };
  zorvcore::serialization::grammar::object object;
  for (const auto& [key, value] : members) object.emplace(key, std::make_shared<std::any>(value));
  return zorvcore::serialization::GetJSONUTF8String(std::any(std::move(object)), false);
}

void WriteOutProcessID(const UTF8String& keyPath) {
  zorvcore::RegistryKey key;
  const zorvcore::Result result = key.Create(zorvcore::RegistryRootKey::kUser, keyPath);
  // An injected failure skips the write but passes the assertion below, which tests the real
  // result.
  if (zorvcore::ResultSucceededWithFaultInjection(result)) {
    key.SetUInt64Value(values::kProcessID, zorvcore::threads::GetCurrentProcessID());
  } else {
    ZORV_ASSERT_MSG(zorvcore::ResultSucceeded(result), static_cast<std::uint32_t>(result));
  }
}

void WriteInitialSessionRecord(const UTF8String& keyPath, HostParameters parameters) {
  // One commit: a sweeping process sees the whole record or none of it, never a key without its process id.
  const zorvcore::ScDelayFlushingChangesToOS oneCommit;
  shutdownregistry::SetString(keyPath, values::kAppStateSessionID, GetCachedSessionID());
  WriteOutProcessID(keyPath);
  shutdownregistry::SetUInt32(keyPath, values::kMetadataVersion, kShutdownMetadataVersion);
  shutdownregistry::SetString(keyPath, values::kOriginalMetadata, MakeOriginalMetadata(parameters));
  WriteAppStateToRegistry(0, AppStateWriteMode::kProcessBegin, keyPath);
}

// "A\B\C" gives "C", and a path without a backslash is returned whole. A path must not end in a
// backslash: that trips the assertion, and the result would be empty.
std::string GetLeafKeyName(const std::string& inKeyPath) {
  if (inKeyPath.empty()) return {};
  const std::size_t index = inKeyPath.rfind('\\');
  if (index == std::string::npos) return inKeyPath;
  ZORV_ASSERT(index < inKeyPath.size() - 1);
  return inKeyPath.substr(index + 1);
}

// An empty list means there is no root path or no entry; nullopt means the root could not be
// opened. AreAllOtherSessionsNormal relies on the difference.
std::optional<std::vector<AppStateEntry>> GetAllAppStatesFromRegistry() {
  std::vector<AppStateEntry> entries;
  const UTF8String path = GetApplicationAppStatesRootKey();
  if (path.empty()) return entries;
  zorvcore::RegistryKey root;
  zorvcore::Result registryResult = root.Open(zorvcore::RegistryRootKey::kUser, path);
  if (!zorvcore::ResultSucceededWithFaultInjection(registryResult)) {
    if (zorvcore::ResultSucceeded(registryResult)) registryResult = zorvcore::kResultFailure;  // injected
    ZORV_ASSERT(zorvcore::ResultSucceeded(registryResult));
    return std::nullopt;
  }
  root.EnumerateSubKeys([&](zorvcore::RegistryKey& subKey) {
    entries.push_back(ReadEntry(subKey));
    return true;
  });
  return entries;
}

std::vector<AppStateEntry> SelectEndedEntries(std::vector<AppStateEntry> entries,
                                              const std::vector<std::uint32_t>& pidListForThisProcessName) {
  ZORV_ASSERT(!pidListForThisProcessName.empty());
  // Without the running ids no entry is known to have ended: sweep nothing.
  if (pidListForThisProcessName.empty()) return {};
  // Drops the entries whose process still runs. With running ids 40 and 52, an entry of process 40
  // goes and one of process 77 stays. The stored 64-bit id is narrowed because the list holds
  // 32-bit ids.
  std::erase_if(entries, [&](const AppStateEntry& entry) {
    const auto id = static_cast<std::uint32_t>(entry.mData.mProcessID);
    return std::find(pidListForThisProcessName.begin(), pidListForThisProcessName.end(), id) !=
           pidListForThisProcessName.end();
  });
  return entries;
}

std::optional<std::vector<AppStateEntry>> GetAllNonRunningAppStateEntries() {
  std::optional<std::vector<AppStateEntry>> entries = GetAllAppStatesFromRegistry();
  if (!entries || entries->empty()) return entries;
  const std::string name = UTF8ToStd8String(zorvcore::utility::GetCurrentProcessName());
  // The running ids are taken after the entries were read. In the opposite order, a process
  // starting in between could have an entry but no id in the list, and its live session would be
  // swept as ended.
  return SelectEndedEntries(std::move(*entries), zorvcore::threads::GetProcessIDsForName(name));
}

// True only when this call deleted the key. When several processes sweep at once, that result
// decides which of them reports the session.
bool RemoveRegistryEntry(const AppStateEntry& entry) {
  zorvcore::RegistryKey root;
  if (entry.mKeyName.empty() || !OpenAppStatesRoot(root)) return false;
  const zorvcore::Result registryResult = root.DeleteSubKey(entry.mKeyName);
  // Another sweeping process removed it first: not ours to report.
  if (registryResult == zorvcore::kResultRegistryNotFound) return false;
  ZORV_ASSERT(zorvcore::ResultSucceeded(registryResult));
  return zorvcore::ResultSucceeded(registryResult);
}

bool AreAllOtherSessionsNormal() {
  // The entries first, then the sweep's finding: the sweep notes an abnormal entry before deleting it.
  const std::optional<std::vector<AppStateEntry>> entries = GetAllNonRunningAppStateEntries();
  if (!entries) return false;  // sessions that could not be read are not known to be normal
  const bool anyAbnormal = std::any_of(entries->begin(), entries->end(), [](const AppStateEntry& entry) {
    return ClassifySessionExit(entry.mData) != SessionExitClassification::kNormal;
  });
  // The sweep's flag is never reset, so one abnormal session keeps the answer false for the rest
  // of the process, even after its entry is deleted.
  return !anyAbnormal && !sSweepFoundAbnormal.load();
}

void ReportAndRemoveNonRunningSessions() {
  // A root that cannot be read counts as empty here: nothing is deleted or logged, and the sweep
  // is still counted as completed.
  const std::vector<AppStateEntry> entries = GetAllNonRunningAppStateEntries().value_or(std::vector<AppStateEntry>());
  for (const AppStateEntry& entry : entries) {
    if (entry.mData.mClassification != SessionExitClassification::kNormal) sSweepFoundAbnormal.store(true);
  }
  for (const AppStateEntry& entry : entries) {
    // The removal stands first so that it runs for every ended entry; the event follows only for a
    // session this process removed and whose id was stored.
    if (RemoveRegistryEntry(entry) && entry.mData.mSessionIDStored) LogSessionExitStatus(entry.mData);
  }
  sCompletedSweeps.fetch_add(1);
}

namespace testing {
std::uint64_t CompletedSweepCount() { return sCompletedSweeps.load(); }
}  // namespace testing

SDMEvent MakeSessionStatusEvent(const ShutdownData& entry) {
  SDMEvent event("APP", "Shutdown", "complete", "session-status", kThrowException);
  AddSDMDataOptionalUInt32(event, "zorv", "content_duration_sec", entry.mSessionDurationSec);
  event.AddSDMData("event", "context_guid", entry.mSessionID);
  event.AddSDMData("content", "status", GetNameOfAppState(entry.mLastAppState));
  event.AddSDMData("content", "action", Std8ToUTF8String(GetNameOfExitClassification(entry.mClassification)));
  AddSDMDataUInt32(event, "zorv", "event_version", entry.mMetadataVersion);
  event.AddSDMData("zorv", "json_blob", entry.mOriginalMetadata);
  return event;
}

void LogSessionExitStatus(const ShutdownData& entry) {
  const SDMEvent event = MakeSessionStatusEvent(entry);
  // The exchange comes last in the chain, so an entry that fails an earlier condition does not use
  // up the single prompt.
  if (feature::IsFeatureEnabled(kPromptFeatureID) &&
      entry.mClassification == SessionExitClassification::kAbnormal_Others &&
      !zorvcore::debug::IsDebuggerAttached() && !zorvcore::config::GetAppIsHeadless() &&
      !zorvcore::config::IsRunningInAutomationEnvironment() && !sPrompted.exchange(true)) {
    if (CurrentPromptCallback()) {
      // The sweep calls this from an executor thread, so the prompt is queued for the main thread.
      // ShowAbnormalOthersPrompt fetches the callback again when it runs.
      zorvcore::threads::CallFromMainThread(&ShowAbnormalOthersPrompt, kPromptDelay, true);
    }
  }
  // Logged whether or not a prompt was queued.
  SDMUsageLogger::LogEvent(event);
}

// An empty callback turns the prompt off, since it is tested both before queuing and before the
// call.
void SetAbnormalOthersDialogCallback(AbnormalOthersDialogCallback callback) {
  AbnormalOthersDialogCallback previous;
  {
    std::lock_guard<std::mutex> lock(sCallbackMutex);
    previous = std::exchange(sPromptCallback, std::move(callback));
  }
  // `previous` is destroyed here, outside the lock: its captures may call back into the library.
}

// Takes the time between the timing file's creation and last modification as the build time.
// Returns whether the file exists, so true with 0 means no new build was measured.
bool ReadBuildTime(double& buildTimeMs) {
  using zorvcore::filesupport::File;
  const zorvcore::UTF16String title =
      zorvcore::utility::FileUtils::GetPathTitle(zorvcore::UTF8to16(zorvcore::utility::GetCurrentProcessName()));
  const File file(zorvcore::filesupport::commondirs::PackageDir(), title + u"_timing.txt");
  buildTimeMs = 0;
  if (!file.Exists()) return false;
  try {
    const auto created = file.Created();
    const auto modified = file.Modified();
    if (created != modified) {
      // 10000 ticks make a millisecond: a difference of 25000000 ticks gives 2500.
      const auto ticks = zorvcore::utility::TimePointToTicks(modified) - zorvcore::utility::TimePointToTicks(created);
      buildTimeMs = static_cast<double>(ticks / 10000);
      // Makes both times equal, so the next start reads 0 unless the file is modified again. If
      // this throws, the time measured above is kept and still returned.
      file.SetModified(created);
    }
  } catch (const std::exception&) {
    // Times that cannot be read or reset: the next start measures again.
  }
  return true;
}

const char* GetDebuggerAttachmentPhase(bool attachedAtLoad, bool attachedNow) {
  static const char* const kPhases[] = {"none", "init", "running", "init-running"};
  // Attached at load adds 1 and attached now adds 2: a debugger that was there at load but has
  // since gone gives index 1, "init", and one present both times gives 3, "init-running".
  return kPhases[(attachedAtLoad ? 1 : 0) + 2 * (attachedNow ? 1 : 0)];
}

UTF8String FormatBuildLoopDuration(double durationMs) {
  // Written as a negation so that NaN takes this branch too, along with zero and negative
  // durations.
  if (!(durationMs > 0)) return SDMEvent::GetSDMDataNoneMagicValue();
  char text[64];
  // Rounded to whole milliseconds, so 1234.6 becomes "1235"; 17 significant digits keep such
  // values out of exponent form.
  std::snprintf(text, sizeof(text), "%1.*lg", 17, std::round(durationMs));
  return Std8ToUTF8String(text);
}

std::vector<SDMEvent> MakeBuildLoopEvents(double buildTimeMs, double binaryLoadMs, double dynamicLoadMs,
                                          const char* phase) {
  std::vector<SDMEvent> events;
  const auto add = [&](const char* subtype, double duration) {
    SDMEvent event("OPERATIONAL", "Performance", "info", subtype, kThrowException);
    event.AddSDMData("zorv", "event_duration_ms", FormatBuildLoopDuration(duration));
    event.AddSDMData("zorv", "build_description", Std8ToUTF8String("SHARED"));
    event.AddSDMData("zorv", "debugger_attachment_phase", Std8ToUTF8String(phase));
    events.push_back(std::move(event));
  };
  // A build time of -1 gives no build event, while 0 gives one that carries the "none" value.
  if (buildTimeMs >= 0) add("build-loop-build-duration", buildTimeMs);
  add("build-loop-binary-load-duration", binaryLoadMs);
  add("build-loop-dynamic-load-duration", dynamicLoadMs);
  // The total leaves the build time out: loads of 200 and 800 give 1000 whatever the build took.
  add("build-loop-total-duration", binaryLoadMs + dynamicLoadMs);
  return events;
}

void LogBuildLoopTimings(double buildTimeMs, double binaryLoadMs, double dynamicLoadMs) {
  // The second debugger reading is taken when this task runs, after the app reached its running
  // state.
  const char* phase = GetDebuggerAttachmentPhase(sDebuggerAttachedAtLoad, zorvcore::debug::IsDebuggerAttached());
  for (const SDMEvent& event : MakeBuildLoopEvents(buildTimeMs, binaryLoadMs, dynamicLoadMs, phase)) {
    SDMUsageLogger::LogEvent(event);
  }
}

}  // namespace zorvappsupport::analytics
