/*
 * Turns app states and issue flags into registry values, and such values back into a verdict on
 * how a session ended. A state passes through WriteAppStateToRegistry, which filters it by the
 * name table or replaces it with a begin or end mark; a later launch reads it back and hands it
 * with the flags to ClassifySessionExit. Registry access goes through OnKey, which opens the key
 * for a single operation, so a failure shows up as a skipped write or an empty optional. The
 * parameter lookups come in a form that asserts on a missing entry and one that stays quiet.
 */
#include "zorvappsupport/analytics/src/ShutdownInstrumentationCommon.h"

#include <zorvcore/Assert.h>
#include <zorvcore/DebugReport.h>
#include <zorvcore/HighPrecisionTime.h>
#include <zorvcore/RegistryKey.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "zorvappsupport/analytics/SDMAdvancedAnalyticsLibraryAPI.h"

namespace zorvappsupport::analytics {

using zorvcore::Std8ToUTF8String;
using zorvcore::UTF8String;

namespace shutdownvalues {
// These strings are the stored format. After a change of spelling, values left by an earlier
// session would no longer be found.
const UTF8String kAppState = Std8ToUTF8String("AppState");
const UTF8String kAppStateSessionID = Std8ToUTF8String("AppStateMaruvoSessionID");
const UTF8String kLastPowerState = Std8ToUTF8String("LastPowerState");
const UTF8String kMetadataVersion = Std8ToUTF8String("MetadataVersion");
const UTF8String kShutdownStarted = Std8ToUTF8String("ShutdownStarted");
const UTF8String kGUIShutdownEndTime = Std8ToUTF8String("GUIShutdownEndTimeInMS");
const UTF8String kTotalShutdownEndTime = Std8ToUTF8String("TotalShutdownEndTimeInMS");
const UTF8String kForceQuitOccured = Std8ToUTF8String("ForceQuitOccured");
const UTF8String kAbortOccured = Std8ToUTF8String("AbortOccured");
const UTF8String kOSShutdownOccured = Std8ToUTF8String("OSShutdownOccured");
const UTF8String kOSAppClosingOccured = Std8ToUTF8String("OSAppClosingOccured");
const UTF8String kCrashOccurred = Std8ToUTF8String("CrashOccurred");
const UTF8String kSessionDuration = Std8ToUTF8String("SessionDuration");
const UTF8String kProcessID = Std8ToUTF8String("ProcessID");
const UTF8String kOriginalMetadata = Std8ToUTF8String("OriginalMetadata");
}  // namespace shutdownvalues

namespace {

// The keys double as the list of states that may be written: an entry added here is also accepted
// by IsRecordedAppState. The marks 1000 and 1001 are kept out, so they cannot be written as
// ordinary states.
const std::map<std::uint32_t, const char*>& AppStateNames() {
  static const std::map<std::uint32_t, const char*> sNames = {
      {0, "Uninitialized"}, {1, "Initialized"},         {2, "EventLoopRunning"}, {3, "AppRunning"},
      {4, "PrepareToQuit"}, {5, "WillTerminate"},       {6, "EventLoopTerminated"},
      {7, "Terminating"},   {8, "FastExit"},            {9, "WillTerminateInitializers"},
  };
  return sNames;
}

const zorvcore::config::detail::Parameter* FindTyped(HostParameters parameters, const char* name,
                                                      zorvcore::config::detail::ParameterType type) {
  const auto* found = zorvcore::config::FindParameter(parameters, name);
  // The lookup goes by name and the type is checked on the entry found. An entry of another type
  // counts as missing, so callers read only the field that fits its type.
  return found != nullptr && found->type == type ? found : nullptr;
}

void ReportMissingParameter(const char* name) {
  // Constantly false, so the assertion fails whenever this is reached.
  const bool success = false;
  ZORV_ASSERT_MSG(success, name << " is a required parameter analytics::ShutdownInstrumentation. Please provide in "
                                   "your main function.");
}

}  // namespace

bool IsRecordedAppState(std::uint32_t state) { return AppStateNames().contains(state); }

UTF8String GetNameOfAppState(std::uint32_t value) {
  const auto found = AppStateNames().find(value);
  // The table is tried first, then the marks: 5 gives "WillTerminate", 1000 "ProcessBegin", 1001
  // "ProcessEnd", while 42 raises the debug report and then also gives "ProcessEnd".
  if (found != AppStateNames().end()) return Std8ToUTF8String(found->second);
  if (value == kProcessBeginMagicValue) return Std8ToUTF8String("ProcessBegin");
  if (value != kProcessEndMagicValue) {
    auto dictionary = zorvcore::debug::CreateDebugDictionary(ZORV_SOURCE_UNIT, __LINE__, __PRETTY_FUNCTION__);
    dictionary.Set(zorvcore::debug::kDebugExpression,
                   "inAppState == kProcessBeginMagicValue || inAppState == kProcessEndMagicValue");
    dictionary.Set(zorvcore::debug::kDebugMessage, "");
    // Widened to 64 bits, so even the largest unsigned value is shown as a positive number.
    dictionary.Set("inAppState", static_cast<std::int64_t>(value));
    // The trap needs both a break request from the dialog and an attached debugger; otherwise
    // execution goes on to the fallback name.
    if (zorvcore::debug::BreakAfterAssertDialog(dictionary, zorvcore::debug::GenerateCallstack(64, 1)) &&
        zorvcore::debug::IsDebuggerAttached()) {
      __builtin_trap();
    }
  }
  return Std8ToUTF8String("ProcessEnd");
}

SessionExitClassification ClassifySessionExit(std::uint32_t lastAppState, bool forceQuit, bool crash, bool abort,
                                              bool asleep, bool osShutdown, bool osAppClosing) {
  using enum SessionExitClassification;
  // Tested before the flags: a session that reached 1001 is normal even if a crash flag was left
  // behind. The begin mark 1000 is not exempt, so a session that got no further than process begin
  // is abnormal.
  if (lastAppState == 0 || lastAppState == kProcessEndMagicValue) return kNormal;
  // The order decides when several flags are set. Last state 3 with both the OS-shutdown and
  // force-quit flags gives kAbnormal_OSShutdown, as the more specific cause.
  if (osShutdown) return kAbnormal_OSShutdown;
  if (osAppClosing) return kAbnormal_OSAppClosing;
  if (forceQuit) return kAbnormal_ForceQuit;
  if (abort) return kAbnormal_Abort;
  if (crash) return kAbnormal_Crash;
  if (asleep) return kAbnormal_Sleep;
  // The session stopped before its end mark and no flag says why.
  return kAbnormal_Others;
}

SessionExitClassification ClassifySessionExit(const ShutdownData& data) {
  return ClassifySessionExit(data.mLastAppState, data.mForceQuit, data.mCrash, data.mAbort, data.mAsleep,
                             data.mOSShutdown, data.mOSAppClosing);
}

std::string GetNameOfExitClassification(SessionExitClassification inClassification) {
  // There is no default case, so a compiler can warn when a new enumerator lacks a name.
  switch (inClassification) {
    case SessionExitClassification::kNormal: return "normal";
    case SessionExitClassification::kAbnormal_Others: return "abnormal:others";
    case SessionExitClassification::kAbnormal_ForceQuit: return "abnormal:force-quit";
    case SessionExitClassification::kAbnormal_Crash: return "abnormal:crash";
    case SessionExitClassification::kAbnormal_Sleep: return "abnormal:sleep";
    case SessionExitClassification::kAbnormal_Abort: return "abnormal:abort";
    case SessionExitClassification::kAbnormal_OSShutdown: return "abnormal:os-shutdown";
    case SessionExitClassification::kAbnormal_OSAppClosing: return "abnormal:os-appclosing";
  }
  // Reached only by a value outside the enumeration, for which the condition is false; if
  // execution continues, the text is that of an unexplained exit.
  ZORV_ASSERT(inClassification == SessionExitClassification::kAbnormal_Others);
  return "abnormal:others";
}

const UTF8String& GetRegistryKeyForIssueType(IssueType inIssueType) {
  // The references returned are to namespace constants, so callers may hold them without copying.
  // CountOf uses the same forced-quit fallback, and the two must change together.
  switch (inIssueType) {
    case IssueType::kForceQuit: return shutdownvalues::kForceQuitOccured;
    case IssueType::kAbort: return shutdownvalues::kAbortOccured;
    case IssueType::kOSShutdown: return shutdownvalues::kOSShutdownOccured;
    case IssueType::kOSAppClosing: return shutdownvalues::kOSAppClosingOccured;
  }
  ZORV_ASSERT(inIssueType == IssueType::kForceQuit);
  return shutdownvalues::kForceQuitOccured;
}

bool GetParameterChecked(HostParameters parameters, const char* name, std::string& value) {
  // Null is an expected input, as when the key path is composed without parameters, so it does not
  // assert. On each failure value is left as it was.
  if (parameters == nullptr) return false;
  const auto* found = FindTyped(parameters, name, zorvcore::config::detail::kParameterString);
  // An entry of the right type with a null string is treated like a missing one, since a
  // std::string cannot be built from null.
  if (found == nullptr || found->stringValue == nullptr) {
    ReportMissingParameter(name);
    return false;
  }
  value = found->stringValue;
  return true;
}

bool GetParameterChecked(HostParameters parameters, const char* name, std::uint32_t& value) {
  if (parameters == nullptr) return false;
  const auto* found = FindTyped(parameters, name, zorvcore::config::detail::kParameterUInt32);
  if (found == nullptr) {
    ReportMissingParameter(name);
    return false;
  }
  value = found->uint32Value;
  return true;
}

std::optional<std::string> FindStringParameter(HostParameters parameters, const char* name) {
  const auto* found = FindTyped(parameters, name, zorvcore::config::detail::kParameterString);
  if (found == nullptr || found->stringValue == nullptr) return std::nullopt;
  // Copied, so the result does not depend on the lifetime of the parameter array.
  return std::string(found->stringValue);
}

bool IsHeadlessParameterSet(HostParameters parameters) {
  const auto* found = FindTyped(parameters, zorvcore::config::kAppIsHeadless, zorvcore::config::detail::kParameterBool);
  return found != nullptr && found->boolValue;
}

const UTF8String& GetCachedSessionID() {
  // Kept in a static, so each state write of this process stores the same id, even if the library
  // later returned another.
  static const UTF8String sSessionID = Std8ToUTF8String(SDMAdvancedAnalyticsLibraryAPI::GetSessionID());
  return sSessionID;
}

void WriteAppStateToRegistry(std::uint32_t state, AppStateWriteMode mode, const UTF8String& keyPath) {
  std::uint32_t value = state;
  // In the two mark modes the state argument is ignored; callers pass 0. In state mode 0 is itself
  // a recorded state and is written as such.
  if (mode == AppStateWriteMode::kProcessBegin) {
    value = kProcessBeginMagicValue;
  } else if (mode == AppStateWriteMode::kProcessEnd) {
    value = kProcessEndMagicValue;
  } else if (!IsRecordedAppState(state)) {
    // Leaves before either write, so the record keeps its last known state and id.
    return;
  }
  shutdownregistry::SetUInt32(keyPath, shutdownvalues::kAppState, value);
  // Written again with each state, because reading the previous session deletes the id along with
  // the state.
  shutdownregistry::SetString(keyPath, shutdownvalues::kAppStateSessionID, GetCachedSessionID());
}

void AddSDMDataUInt32(SDMEvent& event, const char* scope, const char* key, std::uint32_t number,
                      SDMDataPrivacy privacy) {
  // The longest result, "4294967295", takes 11 characters with its terminator, so nothing is cut
  // off.
  char text[32];
  std::snprintf(text, sizeof(text), "%u", number);
  event.AddSDMData(scope, key, Std8ToUTF8String(text), privacy);
}

void AddSDMDataOptionalUInt32(SDMEvent& event, const char* scope, const char* key,
                              const std::optional<std::uint32_t>& number) {
  if (number) {
    AddSDMDataUInt32(event, scope, key, *number);
  } else {
    // The key is sent even without a value, so a time that was not measured differs from a
    // measured 0.
    event.AddSDMData(scope, key, SDMEvent::GetSDMDataNoneMagicValue());
  }
}

std::uint32_t ElapsedMillisecondsSince(std::uint64_t since) {
  using zorvcore::utility::HighPrecisionTime;
  const std::uint64_t now = HighPrecisionTime::GetCurrentTimeStamp();
  // The smaller stamp is subtracted from the larger, because an unsigned difference would wrap to
  // a huge number if since lay after now. The result is then the size of the gap.
  const std::uint64_t difference = now >= since ? now - since : since - now;
  // The fraction is dropped: 2,500,000 nanoseconds give 2. The 32-bit result has room for about
  // 49.7 days.
  return static_cast<std::uint32_t>(static_cast<double>(HighPrecisionTime::ConvertToNanos(difference)) / 1000000.0);
}

namespace shutdownregistry {
namespace {

template <typename Operation>
void OnKey(const UTF8String& keyPath, Operation operation) {
  zorvcore::RegistryKey key;
  // If the key cannot be opened, the operation is skipped: setters then do nothing and getters
  // return an empty optional. The operation runs before this call returns, so the lambdas below
  // may capture their arguments by reference.
  if (zorvcore::ResultSucceeded(key.Create(zorvcore::RegistryRootKey::kUser, keyPath))) operation(key);
}

}  // namespace

void SetUInt32(const UTF8String& keyPath, const UTF8String& name, std::uint32_t value) {
  OnKey(keyPath, [&](const zorvcore::RegistryKey& key) { key.SetUInt32Value(name, value); });
}

void SetString(const UTF8String& keyPath, const UTF8String& name, zorvcore::UTF8StringView value) {
  OnKey(keyPath, [&](const zorvcore::RegistryKey& key) { key.SetStringValue(name, value); });
}

void SetBoolean(const UTF8String& keyPath, const UTF8String& name, bool value) {
  OnKey(keyPath, [&](const zorvcore::RegistryKey& key) { key.SetBooleanValue(name, value); });
}

void Delete(const UTF8String& keyPath, const UTF8String& name) {
  OnKey(keyPath, [&](const zorvcore::RegistryKey& key) { key.DeleteValue(name); });
}

// Empty for an unopened key as well as for a failed read, so callers choose the default. A stored
// 0 comes back as a present 0, which ReadPreviousShutdownData relies on when it asks only whether
// the shutdown-started value exists.
std::optional<std::uint32_t> GetUInt32(const UTF8String& keyPath, const UTF8String& name) {
  std::optional<std::uint32_t> result;
  OnKey(keyPath, [&](const zorvcore::RegistryKey& key) {
    std::uint32_t value = 0;
    if (zorvcore::ResultSucceeded(key.GetUInt32Value(name, value))) result = value;
  });
  return result;
}

// A stored false and a missing value stay distinct here; ReadFlagOnce merges them.
std::optional<bool> GetBoolean(const UTF8String& keyPath, const UTF8String& name) {
  std::optional<bool> result;
  OnKey(keyPath, [&](const zorvcore::RegistryKey& key) {
    bool value = false;
    if (zorvcore::ResultSucceeded(key.GetBooleanValue(name, value))) result = value;
  });
  return result;
}

// A stored empty string is a present but empty result, so a caller that needs text must test for
// both, as the session id's reader does.
std::optional<UTF8String> GetString(const UTF8String& keyPath, const UTF8String& name) {
  std::optional<UTF8String> result;
  OnKey(keyPath, [&](const zorvcore::RegistryKey& key) {
    UTF8String value;
    if (zorvcore::ResultSucceeded(key.GetStringValue(name, value))) result = std::move(value);
  });
  return result;
}

}  // namespace shutdownregistry
}  // namespace zorvappsupport::analytics
