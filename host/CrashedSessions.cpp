/*
 * Decides for each stored session record whether its process died in a crash, and flags those that
 * did. The verdict combines the recorded end state, the process id and a start time parsed from
 * the record's JSON, which is compared with the modification time of the report file named after
 * that process id. An unusable id, start time or report makes the session count as not crashed,
 * while an unreadable end state counts as not ended.
 */
#include "CrashedSessions.h"

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <zorvcore/Json.h>
#include <zorvcore/RegistryKey.h>

namespace zorvhost {
namespace {

using Parameter = zorvcore::config::detail::Parameter;
using zorvcore::Std8ToUTF8String;
using zorvcore::UTF8String;

// The first entry with the name decides: if its type differs the result is null, even when a later
// entry of that name would fit. Callers may therefore read the union-like value of a non-null
// result without checking its type again.
const Parameter* Find(const std::vector<Parameter>& parameters, const char* name,
                      zorvcore::config::detail::ParameterType type) {
  for (const Parameter& parameter : parameters) {
    if (parameter.name != nullptr && std::strcmp(parameter.name, name) == 0) {
      return parameter.type == type ? &parameter : nullptr;
    }
  }
  return nullptr;
}

// Milliseconds since 1970 of a session's start, from its record's "event.dts_start" ("%FT%T.mmm%z").
std::optional<std::int64_t> SessionStartMs(const UTF8String& metadata) {
  namespace json = zorvcore::serialization;
  const auto parsed = json::JSONParse(metadata);
  if (!parsed || !json::IsJSONObject(*parsed)) return std::nullopt;
  const auto start = json::GetVariantInObject(parsed, "event.dts_start");
  // The pointer form of any_cast gives null for a member that is not a string, where the reference
  // form would throw.
  const auto* text = start ? std::any_cast<UTF8String>(start.get()) : nullptr;
  if (text == nullptr) return std::nullopt;
  const std::string stamp = zorvcore::UTF8ToStd8String(*text);
  std::tm time{};
  const char* rest = ::strptime(stamp.c_str(), "%Y-%m-%dT%H:%M:%S", &time);
  int milliseconds = 0;
  int consumed = 0;
  // %n is not counted in sscanf's result, so 1 means the milliseconds were read. For ".250+0200"
  // `consumed` becomes 4 and the zone is parsed from "+0200".
  if (rest == nullptr || std::sscanf(rest, ".%3d%n", &milliseconds, &consumed) != 1) return std::nullopt;
  std::tm zone{};
  if (::strptime(rest + consumed, "%z", &zone) == nullptr) return std::nullopt;
  // timegm takes the fields as UTC, so the zone's offset has to come off: 12:00:00.250+0200 has
  // tm_gmtoff 7200 and yields the instant 10:00:00.250 UTC.
  return (static_cast<std::int64_t>(::timegm(&time)) - zone.tm_gmtoff) * 1000 + milliseconds;
}

// Whether the process `processID` left a report in `crashFolder` after `startMs`.
bool CrashedAfter(const std::filesystem::path& crashFolder, std::uint64_t processID, std::int64_t startMs) {
  const std::filesystem::path report = crashFolder / ("crash-" + std::to_string(processID) + ".txt");
  struct stat status {};
  if (::stat(report.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  // Nanoseconds are cut to milliseconds to match the precision of the start time; a report from
  // the same millisecond as the start still counts.
  const std::int64_t writtenMs =
      static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1'000'000;
  return writtenMs >= startMs;
}

// Whether the session of `record` crashed: it did not reach its process end, and its process reported a crash.
bool SessionCrashed(const zorvcore::RegistryKey& record, const std::filesystem::path& crashFolder) {
  constexpr std::uint32_t kProcessEnd = 1001;
  std::uint32_t appState = 0;
  std::uint64_t processID = 0;
  UTF8String metadata;
  if (zorvcore::ResultFailed(record.GetUInt64Value(Std8ToUTF8String("ProcessID"), processID)) || processID == 0 ||
      zorvcore::ResultFailed(record.GetStringValue(Std8ToUTF8String("OriginalMetadata"), metadata))) {
    return false;
  }
  // A record without a readable AppState goes on to the report check, since a process that died
  // early may not have left one.
  if (zorvcore::ResultSucceeded(record.GetUInt32Value(Std8ToUTF8String("AppState"), appState)) &&
      appState == kProcessEnd) {
    return false;
  }
  const auto startMs = SessionStartMs(metadata);
  return startMs && CrashedAfter(crashFolder, processID, *startMs);
}

}  // namespace

void MarkCrashedSessions(const std::vector<Parameter>& parameters, const std::filesystem::path& crashFolder) {
  namespace config = zorvcore::config;
  const Parameter* enable =
      Find(parameters, "zorvappsupport.EnableShutdownAnalytics", config::detail::kParameterString);
  const Parameter* headless = Find(parameters, config::kAppIsHeadless, config::detail::kParameterBool);
  const Parameter* shortName = Find(parameters, config::kAppShortName, config::detail::kParameterString);
  const Parameter* major = Find(parameters, config::kAppMajorVersion, config::detail::kParameterUInt32);
  const Parameter* minor = Find(parameters, config::kAppMinorVersion, config::detail::kParameterUInt32);
  // An absent headless parameter counts as not headless, whereas a missing short name or version
  // number stops the work, because the registry paths below are built from them.
  if (crashFolder.empty() || enable == nullptr || enable->stringValue == nullptr ||
      std::strcmp(enable->stringValue, "ShutdownAnalytics.RegistryNameType1") != 0 ||
      (headless != nullptr && headless->boolValue) || shortName == nullptr || shortName->stringValue == nullptr ||
      *shortName->stringValue == '\0' || major == nullptr || minor == nullptr) {
    return;
  }
  const std::string application = std::string("Software\\Morvex\\") + shortName->stringValue + "\\";
  const UTF8String crashFlag = Std8ToUTF8String("CrashOccurred");
  const UTF8String sessionIDName = Std8ToUTF8String("AppStateMaruvoSessionID");

  zorvcore::RegistryKey single;
  UTF8String previousSession;
  // The single record lies under the version, as "3.1\" for major 3 and minor 1, while the
  // per-session records are shared by all versions of the application. If it cannot be opened, the
  // per-session flags are still set.
  const bool singleOpen = zorvcore::ResultSucceeded(single.Open(
      zorvcore::RegistryRootKey::kUser, Std8ToUTF8String(application + std::to_string(major->uint32Value) + "." +
                                                         std::to_string(minor->uint32Value) + "\\")));
  if (singleOpen) single.GetStringValue(sessionIDName, previousSession);

  zorvcore::RegistryKey sessions;
  if (zorvcore::ResultFailed(
          sessions.Open(zorvcore::RegistryRootKey::kUser, Std8ToUTF8String(application + "AppStates\\")))) {
    return;
  }
  sessions.EnumerateSubKeys([&](zorvcore::RegistryKey& record) {
    if (!SessionCrashed(record, crashFolder)) return true;
    record.SetBooleanValue(crashFlag, true);
    UTF8String session;
    record.GetStringValue(sessionIDName, session);
    // An id that could not be read stays empty. Without the empty test, two unreadable ids would
    // compare equal and the single record would be flagged for an unrelated session.
    if (singleOpen && !session.empty() && session == previousSession) single.SetBooleanValue(crashFlag, true);
    return true;
  });
}

}  // namespace zorvhost
