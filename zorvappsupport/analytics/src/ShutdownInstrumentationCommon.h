#pragma once
// What the two session recorders share: the registry value names, the marks of process begin and end, the
// app-state name table, one session's exit data (ShutdownData), the exit classification, the host-parameter
// lookup and the registry writes of one app state. Everything here is thread-safe; the tables and the cached
// session id are made once, on first use.

#include <zorvcore/ProcessBeginEnd.h>
#include <zorvcore/Strings.h>

#include <cstdint>
#include <optional>

#include "zorvappsupport/analytics/SDMEvent.h"
#include "zorvappsupport/analytics/ShutdownInstrumentation.h"

namespace zorvappsupport::analytics {

using HostParameters = const zorvcore::config::detail::Parameter*;

inline constexpr std::uint32_t kProcessBeginMagicValue = 1000;
inline constexpr std::uint32_t kProcessEndMagicValue = 1001;
inline constexpr std::uint32_t kShutdownMetadataVersion = 6;

inline constexpr const char* kEnableShutdownAnalyticsParameter = "zorvappsupport.EnableShutdownAnalytics";
inline constexpr const char* kRegistryNameType1 = "ShutdownAnalytics.RegistryNameType1";

// Registry value names (the "Occured" spellings are the stored ones).
namespace shutdownvalues {
extern const zorvcore::UTF8String kAppState;
extern const zorvcore::UTF8String kAppStateSessionID;
extern const zorvcore::UTF8String kLastPowerState;
extern const zorvcore::UTF8String kMetadataVersion;
extern const zorvcore::UTF8String kShutdownStarted;
extern const zorvcore::UTF8String kGUIShutdownEndTime;
extern const zorvcore::UTF8String kTotalShutdownEndTime;
extern const zorvcore::UTF8String kForceQuitOccured;
extern const zorvcore::UTF8String kAbortOccured;
extern const zorvcore::UTF8String kOSShutdownOccured;
extern const zorvcore::UTF8String kOSAppClosingOccured;
extern const zorvcore::UTF8String kCrashOccurred;
extern const zorvcore::UTF8String kSessionDuration;
extern const zorvcore::UTF8String kProcessID;
extern const zorvcore::UTF8String kOriginalMetadata;
}  // namespace shutdownvalues

// One session's exit data, as the previous session left it or as a per-session entry holds it.
struct ShutdownData {
  std::uint32_t mMetadataVersion = 0;
  std::uint32_t mLastAppState = 0;
  bool mAsleep = false;
  std::optional<std::uint32_t> mGUIShutdownTimeMs;
  std::optional<std::uint32_t> mTotalShutdownTimeMs;
  std::optional<std::uint32_t> mSessionDurationSec;
  zorvcore::UTF8String mOriginalMetadata;
  bool mShutdownStarted = false;
  bool mForceQuit = false;
  bool mCrash = false;
  bool mAbort = false;
  bool mOSShutdown = false;
  bool mOSAppClosing = false;
  SessionExitClassification mClassification = SessionExitClassification::kNormal;
  zorvcore::UTF8String mSessionID;
  std::uint64_t mProcessID = 0;
  bool mSessionIDStored = true;
};

// Whether the state (0 to 9) is one the recorders write.
bool IsRecordedAppState(std::uint32_t state);
// The name of a recorded state or of a mark; any other value asserts and gives "ProcessEnd".
zorvcore::UTF8String GetNameOfAppState(std::uint32_t value);

// First matching rule wins: process end or no state, OS shutdown, OS closing, force quit, abort, crash, sleep,
// else others.
SessionExitClassification ClassifySessionExit(std::uint32_t lastAppState, bool forceQuit, bool crash, bool abort,
                                              bool asleep, bool osShutdown, bool osAppClosing);
// Classifies a record from its own fields.
SessionExitClassification ClassifySessionExit(const ShutdownData& data);
std::string GetNameOfExitClassification(SessionExitClassification classification);
// The flag's value name; "ForceQuitOccured" (after an assertion) for a value outside the enumeration.
const zorvcore::UTF8String& GetRegistryKeyForIssueType(IssueType issue);

// The first entry of that name and type: true with the value. No array: false at once. A missing entry or
// one of another type: false after an assertion naming the parameter as required.
bool GetParameterChecked(HostParameters parameters, const char* name, std::string& value);
bool GetParameterChecked(HostParameters parameters, const char* name, std::uint32_t& value);
// Without an assertion: the string or boolean value of the first entry of that name and type.
std::optional<std::string> FindStringParameter(HostParameters parameters, const char* name);
bool IsHeadlessParameterSet(HostParameters parameters);

// The process's analytics session id, taken once.
const zorvcore::UTF8String& GetCachedSessionID();

enum class AppStateWriteMode { kState = 0, kProcessBegin = 1, kProcessEnd = 2 };
// "AppState" (the state, 1000 or 1001) and the session id under `keyPath`; nothing for an unrecorded state.
void WriteAppStateToRegistry(std::uint32_t state, AppStateWriteMode mode, const zorvcore::UTF8String& keyPath);

// Adds `number` printed with "%u".
void AddSDMDataUInt32(SDMEvent& event, const char* scope, const char* key, std::uint32_t number,
                      SDMDataPrivacy privacy = kNotObfuscated);
// Adds `number` when present, else the none value.
void AddSDMDataOptionalUInt32(SDMEvent& event, const char* scope, const char* key,
                              const std::optional<std::uint32_t>& number);

// Milliseconds from `since` (a HighPrecisionTime stamp) to now, truncated.
std::uint32_t ElapsedMillisecondsSince(std::uint64_t since);

// One registry operation on a freshly opened key (created when missing); results are not examined.
namespace shutdownregistry {
void SetUInt32(const zorvcore::UTF8String& keyPath, const zorvcore::UTF8String& name, std::uint32_t value);
void SetString(const zorvcore::UTF8String& keyPath, const zorvcore::UTF8String& name, zorvcore::UTF8StringView value);
void SetBoolean(const zorvcore::UTF8String& keyPath, const zorvcore::UTF8String& name, bool value);
void Delete(const zorvcore::UTF8String& keyPath, const zorvcore::UTF8String& name);
std::optional<std::uint32_t> GetUInt32(const zorvcore::UTF8String& keyPath, const zorvcore::UTF8String& name);
std::optional<bool> GetBoolean(const zorvcore::UTF8String& keyPath, const zorvcore::UTF8String& name);
std::optional<zorvcore::UTF8String> GetString(const zorvcore::UTF8String& keyPath, const zorvcore::UTF8String& name);
}  // namespace shutdownregistry

}  // namespace zorvappsupport::analytics
