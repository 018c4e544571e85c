#pragma once
// The remote logger's metadata: who and which session its batches describe, and whether it may send at all.
// The system integration starts it once analytics may run and resets it when the user refuses; the remote
// logger (SplunkLoggerImplementation, EventLogger) reads a fresh copy for every decision and every event.
//
// Contract: every function is thread-safe; the record and the project id are read and written under one lock,
// never held while anything else runs. The texts are kept as plain strings, not interned: the authorization
// value is a credential and must not live on in the process-wide table of interned texts.

#include <zorvcore/Strings.h>

#include <string>

#include "zorvappsupport/analytics/SplunkLogger.h"

namespace zorvappsupport::analytics {

struct SplunkLoggerMetadata {
  zorvcore::UTF8String userGuid;     // sent as "event.user_guid"
  zorvcore::UTF8String sessionGuid;  // sent as "event.session_guid"
  zorvcore::UTF8String authorization;
  zorvcore::UTF8String projectId;
  zorvcore::UTF8String userEmail;  // sent as "zorv.user_email"
  zorvcore::UTF8String userName;   // sent as "zorv.user_name"
  bool isSet = false;              // a start or a reset has stored the record
  bool isEnabled = false;
  bool isHeadless = false;
  bool isStaging = false;
};

void SetSplunkLoggerMetadata(bool isEnabled, const zorvcore::UTF8String& userGuid,
                             const zorvcore::UTF8String& sessionGuid, const zorvcore::UTF8String& authorization,
                             const zorvcore::UTF8String& projectId, const zorvcore::UTF8String& userEmail,
                             const zorvcore::UTF8String& userName, bool isHeadless, bool isStaging);
// Stores the six texts, enabled, with the application's headless flag and the staging switch, then starts
// the live logger instance, if one lives (none is made).
void StartSplunkLogger(const zorvcore::UTF8String& userGuid, const zorvcore::UTF8String& sessionGuid,
                       const zorvcore::UTF8String& authorization, const zorvcore::UTF8String& projectId,
                       const zorvcore::UTF8String& userEmail, const zorvcore::UTF8String& userName);
// Stores six empty texts, not enabled, headless and staging: from now on the logger takes and sends nothing.
void ResetSplunkLoggerMetadata();
SplunkLoggerMetadata GetSplunkLoggerMetadata();

// The same as InitializeSplunkLogger.
void SetSplunkLoggerProjectID(const std::string& projectID);

}  // namespace zorvappsupport::analytics
