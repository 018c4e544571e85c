// Self-test cases of the remote logger's event payload, run by the host ("test.run=all"). They read the
// metadata record but never change it, so they are safe inside a working application.
#include <utest/utest.h>
#include <zorvcore/Json.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "zorvappsupport/analytics/src/SplunkLogger.h"
#include "zorvappsupport/analytics/src/SplunkLoggerEvent.h"

namespace zorvappsupport::analytics {
namespace {

using zorvcore::utility::SystemTimePoint;
using zorvcore::utility::TicksToTimePoint;

// Checks how the remote logger writes times and assembles its JSON event. Times are given as ticks
// counted from 1970, 10000 to the millisecond, and Format turns them into the text under test.
// ScTimeZone switches the process's zone around a check to show that it has no influence. The
// payload case compares with the live metadata, so its expectations follow the host.
constexpr std::int64_t kTicksPerMillisecond = 10000;
constexpr std::int64_t kNewYearNoon = 1609502400000;  // 2021-01-01 12:00:00 UTC, in ms

// Sets the process's local zone for one scope.
class ScTimeZone {
 public:
  explicit ScTimeZone(const char* zone) {
    // Copied into a string at once, because the setenv call below may invalidate the pointer that
    // getenv returned.
    if (const char* former = std::getenv("TZ")) mFormer = former;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // Puts the former zone back, or removes TZ if it was unset; tzset then makes the C library
  // reread it.
  ~ScTimeZone() {
    if (mFormer) {
      ::setenv("TZ", mFormer->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // Not copyable: a second guard would restore the zone twice, perhaps at the wrong moment.
  ScTimeZone(const ScTimeZone&) = delete;
  ScTimeZone& operator=(const ScTimeZone&) = delete;

 private:
  // Empty means that TZ was not set, which differs from being set to an empty string.
  std::optional<std::string> mFormer;
};

std::string Format(std::int64_t ticks) {
  return zorvcore::UTF8ToStd8String(FormatSplunkTime(TicksToTimePoint(ticks)));
}

// The ingest service takes UTC with three millisecond digits, whatever the zone of the machine.
UTEST("zorvappsupport.TestSplunkLogger", TestFmtFormatMatchesIngestServiceFormat) {
  // Zones far from UTC or with odd minutes expose local time: in Kiritimati, at UTC+14, this
  // moment is already 02:00 on 2 January.
  for (const char* zone : {"UTC", "Pacific/Kiritimati", "America/St_Johns", "Asia/Kathmandu"}) {
    ScTimeZone timeZone(zone);
    const std::string timeStringFormat = Format(kNewYearNoon * kTicksPerMillisecond);
    EXPECT_EQ(timeStringFormat, "2021-01-01T12:00:00.000Z") << zone;
    EXPECT_EQ(timeStringFormat.size(), 24u);
    // The extra 9999 ticks are just short of a millisecond and must be cut off, not rounded up to
    // .124.
    EXPECT_EQ(Format((kNewYearNoon + 123) * kTicksPerMillisecond + 9999), "2021-01-01T12:00:00.123Z") << zone;
  }
}

UTEST("zorvappsupport.TestSplunkLogger", TimeCrossesDaysAndCountsFromTheEpoch) {
  // The two values around the leap day are one day and one millisecond apart. The negative one
  // must round down into 1969 rather than yield a negative remainder.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {9999, "1970-01-01T00:00:00.000Z"},                             // below one millisecond
      {(951782400000 - 1) * kTicksPerMillisecond, "2000-02-28T23:59:59.999Z"},
      {951868800000 * kTicksPerMillisecond, "2000-03-01T00:00:00.000Z"},  // after a leap day
      {-1 * kTicksPerMillisecond, "1969-12-31T23:59:59.999Z"},
  };
  for (const auto& [ticks, expected] : cases) EXPECT_EQ(Format(ticks), expected) << ticks;
}

UTEST("zorvappsupport.TestSplunkLogger", EventCarriesTheFixedFieldsAndTheMessage) {
  namespace json = zorvcore::serialization;
  std::any message = json::MakeJSONObject();
  json::AddToObject(message, "event.message", "hello");
  const std::any event = BuildSplunkEvent(message, TicksToTimePoint(kNewYearNoon * kTicksPerMillisecond));
  // The cast throws if a value is not a UTF8String, so the type is checked along with the text.
  const auto text = [&](const std::any& object, const char* key) {
    const auto value = json::GetVariantInObject(object, key);
    return value ? zorvcore::UTF8ToStd8String(std::any_cast<zorvcore::UTF8String>(*value)) : "(absent)";
  };
  EXPECT_EQ(text(event, "time"), "2021-01-01T12:00:00.000Z");
  EXPECT_EQ(text(event, "ingesttype"), "maruvo");
  const SplunkLoggerMetadata metadata = GetSplunkLoggerMetadata();
  // Staging counts only once the metadata is set; otherwise "prod" is expected.
  EXPECT_EQ(text(event, "environment"), metadata.isSet && metadata.isStaging ? "stage" : "prod");
  const std::any data = *json::GetVariantInObject(event, "data");
  EXPECT_EQ(text(data, "event.message"), "hello");
  EXPECT_EQ(text(data, "event.build"), zorvcore::UTF8ToStd8String(GetSplunkBuildLabel()));
  EXPECT_TRUE(text(data, "event.build").starts_with("release+"));
  // Only presence is checked, since these values belong to the host application.
  EXPECT_NE(text(data, "source.name"), "(absent)");
  EXPECT_NE(text(data, "source.version"), "(absent)");
}

}  // namespace
}  // namespace zorvappsupport::analytics
