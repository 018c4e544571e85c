#pragma once
// Session records: how the previous session of this application ended, and the issue markers with which the
// host flags stretches of its own code (a forced quit, an abort, the system shutting down or closing the
// application) for the next session to read.
//
// Contract:
// - The records are kept only when the host passes the process parameter "zorvappsupport.EnableShutdownAnalytics"
//   (a string) and the application is not headless. Otherwise GetPreviousSessionExitClassification answers
//   kNormal and the markers write nothing.
// - GetPreviousSessionExitClassification reads the previous session's values once (at process begin) and keeps
//   its first answer for the life of the process. Thread-safe.
// - ReportIssue and the markers may be used on any thread and at any time. Reports are counted per issue: a
//   flag is set with the first live report and cleared with the last, so nested markers of one issue and
//   assignment between markers never clear a flag that a live marker still reports. A report made before the
//   process begins is kept and written once the process has begun (the previous session's flags read first).
// - An IssueType outside the enumeration is reported as an assertion and counts as a forced quit.
// - SetAbnormalOthersDialogCallback replaces the prompt that asks the person at the machine about an ended
//   session that stopped without a reason (at most once per process, on the main thread). Thread-safe; the
//   callback runs outside every lock of the library.

#include <cstdint>
#include <functional>

#include <zorvcore/Strings.h>

#include "zorvappsupport/Export.h"

namespace zorvappsupport::analytics {

enum class IssueType : std::uint32_t {
  kForceQuit = 0,
  kAbort = 1,
  kOSShutdown = 2,
  kOSAppClosing = 3,
};

enum class SessionExitClassification : std::uint32_t {
  kNormal = 0,
  kAbnormal_Others = 1,
  kAbnormal_ForceQuit = 2,
  kAbnormal_Crash = 3,
  kAbnormal_Sleep = 4,
  kAbnormal_Abort = 5,
  kAbnormal_OSShutdown = 6,
  kAbnormal_OSAppClosing = 7,
};

ZORVAPPSUPPORT_API SessionExitClassification GetPreviousSessionExitClassification();

// Sets the issue's flag for this session; it stays set (a report that no marker clears).
ZORVAPPSUPPORT_API void ReportIssue(IssueType issue);

// Reports an issue for its lifetime. A marker made while the records are off reports nothing, now or later.
// While the application is not running, or while its main thread hangs, the report is a forced quit.
class ZORVAPPSUPPORT_API ScTrackTempIssueStatus {
 public:
  explicit ScTrackTempIssueStatus(IssueType issue);
  ~ScTrackTempIssueStatus();
  ScTrackTempIssueStatus(const ScTrackTempIssueStatus&) = delete;
  // Releases this marker's report and takes one of the other's (none when the other reports nothing).
  ScTrackTempIssueStatus& operator=(const ScTrackTempIssueStatus& other);

  IssueType GetIssueType() const { return mIssue; }

 protected:
  void MoveFrom(ScTrackTempIssueStatus& other);

 private:
  void Release();

  IssueType mIssue;
  bool mReported = false;
};

// The system is closing the application (kOSAppClosing).
class ZORVAPPSUPPORT_API ScTrackAppClosingStatus : public ScTrackTempIssueStatus {
 public:
  ScTrackAppClosingStatus();
  ScTrackAppClosingStatus& operator=(const ScTrackAppClosingStatus& other) = default;
  // Takes the other's report over; the other reports nothing afterwards.
  ScTrackAppClosingStatus& operator=(ScTrackAppClosingStatus&& other);
};

// The system is shutting down (kOSShutdown).
class ZORVAPPSUPPORT_API ScTrackAppShutdownStatus : public ScTrackTempIssueStatus {
 public:
  ScTrackAppShutdownStatus();
  ScTrackAppShutdownStatus& operator=(const ScTrackAppShutdownStatus& other) = default;
  ScTrackAppShutdownStatus& operator=(ScTrackAppShutdownStatus&& other);
};

// Receives the prompt's title and message. An empty function removes the prompt.
using AbnormalOthersDialogCallback =
    std::function<void(const zorvcore::UTF8String& title, const zorvcore::UTF8String& message)>;
ZORVAPPSUPPORT_API void SetAbnormalOthersDialogCallback(AbnormalOthersDialogCallback callback);

}  // namespace zorvappsupport::analytics

// The same for a host that finds the library's functions by name (the sample host).
extern "C" {
// The text of GetPreviousSessionExitClassification ("normal", "abnormal:others", ...), valid for the process.
ZORVAPPSUPPORT_API const char* zorvappsupport_GetPreviousSessionExitClassification();
// Makes a ScTrackAppClosingStatus and hands it over; zorvappsupport_EndAppClosingStatus destroys it (null is
// ignored).
ZORVAPPSUPPORT_API void* zorvappsupport_BeginAppClosingStatus();
ZORVAPPSUPPORT_API void zorvappsupport_EndAppClosingStatus(void* marker);
}
