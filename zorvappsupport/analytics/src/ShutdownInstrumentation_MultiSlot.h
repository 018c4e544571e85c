#pragma once
// The per-session records: one registry key per session below "Software\Morvex\<short name>\AppStates\",
// named after the session's analytics id, written from process begin to process end. A later session sweeps
// the keys of sessions whose process no longer runs: each is reported once ("session-status") and deleted.
// Also the build-loop timing events of the first app-running state.
//
// Contract:
// - Without a per-session path (another enable value, no short name, or disabled) nothing here reads,
//   writes, enumerates or deletes anything, and nothing ever touches a key outside "<app root>\AppStates\".
// - The initial record (the process id included) reaches the disk in one commit: a sweeping process never
//   sees a session key without its process id.
// - Deleting an entry's key is its claim: when several processes sweep at once, only the one whose delete
//   removed the key reports it. The sweep deletes the sub key it enumerated, never one named by stored data.
// - The sweep runs on the CPU-bound executor; the prompt on the main thread; no lock is held while the host's
//   prompt runs.

#include <optional>
#include <string>
#include <vector>

#include "zorvappsupport/analytics/src/ShutdownInstrumentationCommon.h"

namespace zorvappsupport::analytics {

// The session key path: "Software\Morvex\<short name>\AppStates\<session id>\" for the enable value
// "ShutdownAnalytics.RegistryNameType1" and a short name; else empty. Fixed by the first call.
const zorvcore::UTF8String& GetSessionKeyPath(HostParameters parameters);
// What the first call of GetSessionKeyPath keeps, for any parameters.
zorvcore::UTF8String ComposeSessionKeyPath(HostParameters parameters);
// The AppStates root of the session path fixed at process begin; empty while none is.
zorvcore::UTF8String GetApplicationAppStatesRootKey();

// "<root>\AppStates\<session id>\" for the application root without version ("Software\Morvex\<short name>");
// an empty root asserts and gives the empty path.
zorvcore::UTF8String GetOrCreateAppStatesSessionRootKey(const zorvcore::UTF8String& inApplicationRootKeyNoVersion);
// The issue hooks: set the flag true, or delete it, in this session's key (nothing without one).
void SetSessionIssueFlag(const zorvcore::UTF8String& valueName);
void DeleteSessionValue(const zorvcore::UTF8String& valueName);

// "OriginalMetadata": the JSON object of "event.build", "event.dts_start" and "source.version".
zorvcore::UTF8String MakeOriginalMetadata(HostParameters parameters);
// "ProcessID" under `keyPath`; a key that cannot be opened asserts with the result code.
void WriteOutProcessID(const zorvcore::UTF8String& keyPath);
// Writes the session id, the process id, the metadata version, the original metadata and "AppState" = 1000
// under `keyPath`, in one commit.
void WriteInitialSessionRecord(const zorvcore::UTF8String& keyPath, HostParameters parameters);

// The last component of a path ("" for "", the whole text without "\"; a trailing "\" asserts and gives "").
std::string GetLeafKeyName(const std::string& keyPath);

// One entry as read from its sub key, with that sub key's own name.
struct AppStateEntry {
  ShutdownData mData;
  zorvcore::UTF8String mKeyName;
};
// Every entry below the AppStates root (none without a per-session path); nothing, after the assertion
// "zorvcore::ResultSucceeded(registryResult)", when the root cannot be opened.
std::optional<std::vector<AppStateEntry>> GetAllAppStatesFromRegistry();
// The entries whose process id belongs to no running process of this program's name (none when the list of
// running ids is empty, which cannot be the case for a running program); nothing when the root cannot be read.
std::optional<std::vector<AppStateEntry>> GetAllNonRunningAppStateEntries();
// The entries whose process id (as 32 bits) is not in the list; none, after an assertion, for an empty list.
std::vector<AppStateEntry> SelectEndedEntries(std::vector<AppStateEntry> entries,
                                              const std::vector<std::uint32_t>& pidListForThisProcessName);
// Deletes the entry's own sub key; true only when this call removed it.
bool RemoveRegistryEntry(const AppStateEntry& entry);
// Whether every ended session is normal, counting those this process's sweep removed; false when the sessions
// cannot be read.
bool AreAllOtherSessionsNormal();
// The sweep: claims (deletes) each ended entry and reports the ones it claimed that stored their id.
void ReportAndRemoveNonRunningSessions();

// The "APP|Shutdown|complete|session-status" event of one entry.
SDMEvent MakeSessionStatusEvent(const ShutdownData& entry);
// Logs it, after queuing the prompt when the entry is the first abnormal:others one the checks let through.
void LogSessionExitStatus(const ShutdownData& entry);

// Build-loop timing. The timing file is "<title of the process name>_timing.txt" in the package folder.
// Returns whether it exists; `buildTimeMs` is the time from its creation to its last modification (0 when
// equal or missing), after which its modification time is reset to its creation time.
bool ReadBuildTime(double& buildTimeMs);
// "none", "init", "running" or "init-running".
const char* GetDebuggerAttachmentPhase(bool attachedAtLoad, bool attachedNow);
// The "zorv.event_duration_ms" text: the rounded duration, or the none value for 0 or less.
zorvcore::UTF8String FormatBuildLoopDuration(double durationMs);
// The events' subtypes, in their order; the build event only for a build time of 0 or more.
std::vector<SDMEvent> MakeBuildLoopEvents(double buildTimeMs, double binaryLoadMs, double dynamicLoadMs,
                                          const char* phase);
void LogBuildLoopTimings(double buildTimeMs, double binaryLoadMs, double dynamicLoadMs);

namespace testing {
// Sweeps of this process that have ended.
std::uint64_t CompletedSweepCount();
}  // namespace testing

}  // namespace zorvappsupport::analytics
