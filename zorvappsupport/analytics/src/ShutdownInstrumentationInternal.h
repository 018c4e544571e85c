#pragma once
// The single-slot session record: one set of values under the application's versioned key, written on every
// app state, read back (and deleted) once at the next process begin. The per-session records
// (ShutdownInstrumentation_MultiSlot.h) follow the same states under a key of their own.
//
// Threads: the process notifications and app states arrive on the host's threads; the once-only readers and
// the key path are made once, thread-safely; the issue reports are counted under one lock.

#include <functional>

#include "zorvappsupport/analytics/src/ShutdownInstrumentationCommon.h"

namespace zorvappsupport::analytics {

// Whether this process records its session (the enable parameter given, not headless): decided at process
// begin, false before.
bool IsShutdownInstrumentationEnabled();

// The single record's key path, fixed by the first call: "Software\Morvex\<short name>\<major>.<minor>\" for
// the enable value "ShutdownAnalytics.RegistryNameType1", any other enable value itself, the application key
// when a parameter is missing (each missing one asserts) or when the first call has no parameters.
const zorvcore::UTF8String& GetRegistryKeyPath(HostParameters parameters);
// The composition itself, for any parameters (what the first call of GetRegistryKeyPath keeps).
zorvcore::UTF8String ComposeRegistryKeyPath(HostParameters parameters);

// The previous session's values, each read and deleted by the first call and kept for the process.
std::uint32_t ReadPreviousAppState();
bool WasPreviousSessionAsleep();
bool ReadPreviousForceQuitFlag();
bool ReadPreviousCrashFlag();
bool ReadPreviousAbortFlag();
bool ReadPreviousOSShutdownFlag();
bool ReadPreviousOSAppClosingFlag();

// Reads the rest of the previous session's values (deleting them) into a record; the returned function logs
// its two shut-down events (nothing when the previous session left no state).
ShutdownData ReadPreviousShutdownData();
std::function<void()> CreateCurryEmitDiagnostics();
// "APP|Shutdown|complete|shutdown-gui" for "GUIShutdownEndTimeInMS", "...|shutdown" otherwise.
SDMEvent MakeShutdownEvent(const char* metricName, const ShutdownData& data);
void EmitShutdownEvent(const char* metricName, const ShutdownData& data);

// Ends one live report of the issue; the flag is cleared with the last.
void ClearIssue(IssueType issue);
// Calls `write` with each issue's value name that a live report holds, under the reports' lock, so that no
// report or clear interleaves (the per-session record writes them once its key is known).
void ForEachReportedIssue(const std::function<void(const zorvcore::UTF8String& valueName)>& write);

namespace testing {
// Live reports of the issue.
int ReportedIssueCount(IssueType issue);
}  // namespace testing

}  // namespace zorvappsupport::analytics
