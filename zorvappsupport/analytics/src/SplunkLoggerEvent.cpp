/*
 * Turns a queued message into the JSON object the remote log takes: the message becomes the inner
 * data object, gains user, session, build and source fields, and is then placed in an outer object
 * with project, environment and time. BuildSplunkEvent works from one copy of the metadata, so a
 * user change midway cannot mix two users in one event.
 */
#include "zorvappsupport/analytics/src/SplunkLoggerEvent.h"

#include <fmt/format.h>
#include <zorvcore/ClientIdentity.h>
#include <zorvcore/Json.h>

#include <ctime>

#include "zorvappsupport/analytics/src/SplunkLogger.h"

namespace zorvappsupport::analytics {
namespace {

namespace json = zorvcore::serialization;

// Leaves the key out altogether when no record was stored or the text is empty, so a withheld
// e-mail yields no field instead of an empty one.
void AddWhenSet(std::any& data, const char* key, const SplunkLoggerMetadata& metadata,
                const zorvcore::UTF8String& value) {
  if (metadata.isSet && !value.empty()) json::AddToObject(data, key, value);
}

}  // namespace

zorvcore::UTF8String FormatSplunkTime(const zorvcore::utility::SystemTimePoint& time) {
  // Whole milliseconds, truncated toward zero; then split so that the millisecond part is never negative.
  const std::int64_t milliseconds = zorvcore::utility::TimePointToTicks(time) / 10000;
  std::int64_t seconds = milliseconds / 1000;
  std::int64_t fraction = milliseconds % 1000;
  // -1500 ms splits into -1 s and -500 ms; the borrow turns that into -2 s and 500 ms, the same
  // instant.
  if (fraction < 0) {
    fraction += 1000;
    --seconds;
  }
  const std::time_t whole = static_cast<std::time_t>(seconds);
  std::tm utc{};
  // gmtime_r fills the caller's buffer, so threads share no result; it returns null when the year
  // does not fit, and the text is then empty.
  if (::gmtime_r(&whole, &utc) == nullptr) return {};
  return zorvcore::Std8ToUTF8String(fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900,
                                                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                                                fraction));
}

zorvcore::UTF8String GetSplunkBuildLabel() {
  std::string label = "release+";
  label += zorvcore::config::IsBetaPrime() ? "betaprime" : "stable";
  if (zorvcore::config::IsRunningInAutomationEnvironment()) label += "+automation";
  return zorvcore::Std8ToUTF8String(label);
}

std::any BuildSplunkEvent(std::any message, const zorvcore::utility::SystemTimePoint& time) {
  const SplunkLoggerMetadata metadata = GetSplunkLoggerMetadata();
  std::any data = std::move(message);
  // A plain text "x" becomes {"message": "x"}, since the fields below need an object to go into;
  // an empty value is not wrapped.
  if (data.has_value() && !json::IsJSONObject(data)) {
    std::any wrapped = json::MakeJSONObject();
    json::AddToObject(wrapped, "message", std::move(data));
    data = std::move(wrapped);
  }
  // Without a stored record the event counts as DESKTOP and, below, as prod; after a reset, which
  // stores both flags as true, it would be PROCESS and stage.
  json::AddToObject(data, "event.category", metadata.isSet && metadata.isHeadless ? "PROCESS" : "DESKTOP");
  json::AddToObject(data, "event.build", GetSplunkBuildLabel());
  AddWhenSet(data, "event.user_guid", metadata, metadata.userGuid);
  AddWhenSet(data, "event.session_guid", metadata, metadata.sessionGuid);
  AddWhenSet(data, "zorv.user_email", metadata, metadata.userEmail);
  AddWhenSet(data, "zorv.user_name", metadata, metadata.userName);
  json::AddToObject(data, "source.name", zorvcore::UTF16to8(zorvcore::config::GetClientName()));
  json::AddToObject(data, "source.os_version", zorvcore::utility::GetOSVersionString());
  json::AddToObject(data, "source.platform", zorvcore::UTF16to8(zorvcore::config::GetClientPlatform()));
  json::AddToObject(data, "source.version",
                    zorvcore::Std8ToUTF8String(zorvcore::versioninfo::GetAppFullVersionString()));

  std::any event = json::MakeJSONObject();
  AddWhenSet(event, "project", metadata, metadata.projectId);
  json::AddToObject(event, "environment", metadata.isSet && metadata.isStaging ? "stage" : "prod");
  json::AddToObject(event, "time", FormatSplunkTime(time));
  json::AddToObject(event, "ingesttype", "maruvo");
  json::AddToObject(event, "data", std::move(data));
  return event;
}

}  // namespace zorvappsupport::analytics
