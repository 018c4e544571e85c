#pragma once
// The remote logger's metadata: who and which session its batches describe, and whether it may send at all.
// The system integration starts it once analytics may run and resets it when the user refuses; the sending
// itself belongs to the reliability instrumentation, which reads this record.
//
// Contract: every function is thread-safe; the record is read and written under one lock.

#include <zorvcore/Strings.h>

#include <string>

namespace zorvappsupport::analytics {

struct SplunkLoggerMetadata {
  bool isEnabled = false;
  zorvcore::UTF8String userGuid;     // sent as "event.user_guid"
  zorvcore::UTF8String sessionGuid;  // sent as "event.session_guid"
  zorvcore::UTF8String authorization;
  zorvcore::UTF8String projectId;
  zorvcore::UTF8String userEmail;  // sent as "zorv.user_email"
  zorvcore::UTF8String userName;   // sent as "zorv.user_name"
  bool isHeadless = true;
  bool isStaging = true;
};

// Stores the six texts, enabled, with the application's headless flag and the staging switch.
void StartSplunkLogger(const zorvcore::UTF8String& userGuid, const zorvcore::UTF8String& sessionGuid,
                       const zorvcore::UTF8String& authorization, const zorvcore::UTF8String& projectId,
                       const zorvcore::UTF8String& userEmail, const zorvcore::UTF8String& userName);
// Stores six empty texts, not enabled.
void ResetSplunkLoggerMetadata();
SplunkLoggerMetadata GetSplunkLoggerMetadata();

// The project id the remote logger was initialized with; empty until then.
std::string GetSplunkLoggerProjectID();
void SetSplunkLoggerProjectID(const std::string& projectID);

}  // namespace zorvappsupport::analytics
