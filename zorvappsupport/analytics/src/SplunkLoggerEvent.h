#pragma once
// The remote log event: one queued message as the log-ingest service takes it, and the texts it carries.
//
// Contract: pure functions of their arguments, the metadata record current at the call and the client's
// identity; any thread.

#include <any>

#include <zorvcore/Clock.h>
#include <zorvcore/Strings.h>

namespace zorvappsupport::analytics {

// {"project", "environment", "time", "ingesttype", "data"}: `message` (a JSON object; any other value is kept
// under "data"/"message") with the session, user, build and source fields added.
std::any BuildSplunkEvent(std::any message, const zorvcore::utility::SystemTimePoint& time);
// "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC, whatever the local zone; ticks below a millisecond are dropped.
zorvcore::UTF8String FormatSplunkTime(const zorvcore::utility::SystemTimePoint& time);
// "release+" then "betaprime" or "stable", then "+automation" in an automation environment.
zorvcore::UTF8String GetSplunkBuildLabel();

}  // namespace zorvappsupport::analytics
