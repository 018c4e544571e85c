// Issue reports and their markers in a fresh process that begins as a host's does: what the single record and
// the session key hold after each step.
#include <gtest/gtest.h>

#include <zorvcore/AppState.h>
#include <zorvcore/Assert.h>
#include <zorvcore/Executors.h>
#include <zorvcore/ProcessBeginEnd.h>
#include <zorvcore/RegistryKey.h>

#include <sstream>
#include <string>
#include <utility>

#include "FreshProcess.h"
#include "HostParameterList.h"
#include "zorvappsupport/analytics/ShutdownInstrumentation.h"
#include "zorvappsupport/analytics/src/ShutdownInstrumentationInternal.h"
#include "zorvappsupport/analytics/src/ShutdownInstrumentation_MultiSlot.h"

namespace zorvappsupport::analytics {
namespace {

using zorvcore::Std8ToUTF8String;

const zorvcore::UTF8String kSingleRecord = Std8ToUTF8String("Software\\Morvex\\MyApp\\3.1\\");

// Keeps "false" and "absent" apart, because a released flag is set to false in the single record
// but removed from the session key.
std::string Flag(const zorvcore::UTF8String& path, const char* name) {
  const auto value = shutdownregistry::GetBoolean(path, Std8ToUTF8String(name));
  return value ? (*value ? "true" : "false") : "absent";
}

// One line per look: the flag under the single record, then in the session key.
class Looks {
 public:
  void Look(const char* step, const char* name) {
    mText << step << ": " << Flag(kSingleRecord, name) << " " << Flag(SessionKey(), name) << "\n";
  }
  std::string Text() const { return mText.str(); }

 private:
  // Worked out anew at each look, since the root key is empty until the process has begun. Until
  // then a key named "-" stands in, and the flag reads as absent.
  static zorvcore::UTF8String SessionKey() {
    return GetApplicationAppStatesRootKey().empty() ? Std8ToUTF8String("Software\\Morvex\\MyApp\\AppStates\\-")
                                                    : GetApplicationAppStatesRootKey() + GetCachedSessionID();
  }
  std::ostringstream mText;
};

// The pool threads (the sweep ran on one) end before the process does, with what each made for itself.
std::string Ended(std::string text) {
  zorvcore::threads::ShutdownExecutors();
  return text;
}

// The entries point into texts owned by the list, which therefore has to outlive the call.
void Begin() {
  zorvtest::HostParameterList parameters;
  parameters.MyApp();
  zorvcore::config::NotifyProcessBegin(parameters.Entries());
}

std::string ReportsBeforeBegin(const std::filesystem::path&) {
  // The previous session ended in order.
  shutdownregistry::SetUInt32(kSingleRecord, Std8ToUTF8String("AppState"), 1001);
  Looks looks;
  // With no process begun there is no record to write to, so the report has to wait; the first
  // look finds nothing in either place.
  ReportIssue(IssueType::kAbort);
  looks.Look("reported before begin", "AbortOccured");
  Begin();
  // Begin reads how the previous session ended before it writes the waiting abort. The other way
  // round, this session's abort could be taken for the previous one's, and the result would not be
  // "normal".
  looks.Look("after begin", "AbortOccured");
  std::ostringstream text;
  text << looks.Text() << "previous: " << GetNameOfExitClassification(GetPreviousSessionExitClassification()) << "\n"
       << "reports: " << testing::ReportedIssueCount(IssueType::kAbort) << "\n";
  return Ended(text.str());
}
// The constant exists only for the call that sets it, which registers the body under its name
// while globals are set up. The test must ask for exactly the same name.
const bool sReportsBeforeBegin = zorvtest::RegisterFreshProcessBody("IssueMarkers.ReportsBeforeBegin", &ReportsBeforeBegin);

TEST(IssueMarkers, ReportsBeforeBeginAreWrittenAfterThePreviousSessionIsRead) {
  EXPECT_EQ(zorvtest::RunInFreshProcess("IssueMarkers.ReportsBeforeBegin"),
            "reported before begin: absent absent\n"
            "after begin: true true\n"
            "previous: normal\n"
            "reports: 1\n");
}

// The states move forward only, so the case before running has to come first. Each inner block
// ends the life of one marker, and the look after it shows whether another still holds the flag.
std::string NestingAndAssignment(const std::filesystem::path&) {
  Begin();
  zorvcore::appstatemanager::SetState(zorvcore::appstatemanager::kInitialized);
  Looks looks;
  {
    const ScTrackTempIssueStatus early(IssueType::kAbort);  // not running yet: a forced quit
    looks.Look("before running", "ForceQuitOccured");
  }
  looks.Look("after it", "ForceQuitOccured");
  zorvcore::appstatemanager::SetState(zorvcore::appstatemanager::kEventLoopRunning);
  zorvcore::appstatemanager::SetState(zorvcore::appstatemanager::kAppRunning);
  {
    // Two markers of one kind are alive at once; the flag must last until the outer one, the last,
    // has ended.
    ScTrackAppShutdownStatus outer;
    {
      const ScTrackAppShutdownStatus inner;
      looks.Look("nested", "OSShutdownOccured");
    }
    looks.Look("inner ended", "OSShutdownOccured");
  }
  looks.Look("outer ended", "OSShutdownOccured");
  {
    ScTrackTempIssueStatus abort(IssueType::kAbort);
    {
      const ScTrackTempIssueStatus forceQuit(IssueType::kForceQuit);
      // Both markers now hold a forced quit, while the abort flag loses its only holder. The flag
      // thus survives the end of the source and falls with the target.
      abort = forceQuit;  // releases the abort report, takes one of the forced quit
      looks.Look("assigned, abort", "AbortOccured");
      looks.Look("assigned, force quit", "ForceQuitOccured");
    }
    looks.Look("source ended", "ForceQuitOccured");
  }
  looks.Look("target ended", "ForceQuitOccured");
  {
    ScTrackAppClosingStatus target;
    {
      ScTrackAppClosingStatus source;
      // After the move the target keeps the flag up by itself, so the end of the source changes
      // nothing.
      target = std::move(source);
    }
    looks.Look("moved, source ended", "OSAppClosingOccured");
  }
  looks.Look("moved, target ended", "OSAppClosingOccured");
  {
    zorvcore::debug::ScAssertCapture asserts;
    // 7 is no known type: it raises an assert and is then recorded as a forced quit. No marker
    // owns this report, so the flag stays set.
    ReportIssue(static_cast<IssueType>(7));
    looks.Look(asserts.Count() == 1 ? "type 7 asserted" : "type 7 did not assert", "ForceQuitOccured");
  }
  return Ended(looks.Text());
}
const bool sNestingAndAssignment =
    zorvtest::RegisterFreshProcessBody("IssueMarkers.NestingAndAssignment", &NestingAndAssignment);

TEST(IssueMarkers, LiveReportsKeepTheirFlag) {
  EXPECT_EQ(zorvtest::RunInFreshProcess("IssueMarkers.NestingAndAssignment"),
            "before running: true true\n"
            "after it: false absent\n"
            "nested: true true\n"
            "inner ended: true true\n"
            "outer ended: false absent\n"
            "assigned, abort: false absent\n"
            "assigned, force quit: true true\n"
            "source ended: true true\n"
            "target ended: false absent\n"
            "moved, source ended: true true\n"
            "moved, target ended: false absent\n"
            "type 7 asserted: true true\n");
}

// An empty enable value leaves that parameter out, which turns the records off. A marker then
// writes no flag and is not counted, and the previous session is given as "normal".
std::string WithoutRecords(const std::filesystem::path&) {
  zorvtest::HostParameterList parameters;
  parameters.MyApp("");
  zorvcore::config::NotifyProcessBegin(parameters.Entries());
  zorvcore::appstatemanager::SetState(zorvcore::appstatemanager::kAppRunning);
  Looks looks;
  {
    const ScTrackAppShutdownStatus marker;
    looks.Look("marker while disabled", "OSShutdownOccured");
  }
  std::ostringstream text;
  text << looks.Text() << "reports: " << testing::ReportedIssueCount(IssueType::kOSShutdown) << "\n"
       << "previous: " << GetNameOfExitClassification(GetPreviousSessionExitClassification()) << "\n";
  return Ended(text.str());
}
const bool sWithoutRecords = zorvtest::RegisterFreshProcessBody("IssueMarkers.WithoutRecords", &WithoutRecords);

TEST(IssueMarkers, DisabledMarkersReportNothing) {
  EXPECT_EQ(zorvtest::RunInFreshProcess("IssueMarkers.WithoutRecords"),
            "marker while disabled: absent absent\n"
            "reports: 0\n"
            "previous: normal\n");
}

}  // namespace
}  // namespace zorvappsupport::analytics
