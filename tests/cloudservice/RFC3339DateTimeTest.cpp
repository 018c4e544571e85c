/*
 * Checks how RFC3339DateTime reads, prints, converts and compares instants. One table of texts
 * drives two tests: the first compares each parsed text with its expected printed form, the second
 * reads the printed form back. Printed text is in UTC with six fraction digits and no offset, so
 * texts with different offsets become comparable. The other tests start from counts, time points
 * and Boost times instead of text.
 */
#include <gtest/gtest.h>

#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "zorvappsupport/cloudservice/RFC3339DateTime.h"

namespace {

using zorvappsupport::cloudservice::RFC3339DateTime;

std::string Print(const RFC3339DateTime& value) { return zorvcore::UTF8ToStd8String(value.ToUTF8String()); }

struct ParseCase {
  const char* text;
  const char* printed;  // empty: the text is invalid
};

// Offsets are subtracted to reach UTC: 15:38:20-09:30 becomes 25:08:20, which is 01:08:20 on the
// next day. A text without an offset is taken as UTC. The range is tested after that step, so
// 1970-01-01T00:30:00+01:00 is invalid: it lies half an hour before 1970. The epoch itself is
// invalid too, and the year 3000 is the last accepted.
const ParseCase kParseCases[] = {
    {"1999-07-22T15:00:00Z", "1999-07-22T15:00:00.000000"},
    {"2024-12-23T15:38:20.709768+00:00", "2024-12-23T15:38:20.709768"},
    {"2024-12-23T15:38:20+05:00", "2024-12-23T10:38:20.000000"},
    {"2024-12-23T15:38:20.01-09:00", "2024-12-24T00:38:20.010000"},
    {"2024-12-23T15:38:20-09:30", "2024-12-24T01:08:20.000000"},
    {"2024-12-23T15:38:20+05:30", "2024-12-23T10:08:20.000000"},
    {"2024-12-23t15:38:20Z", "2024-12-23T15:38:20.000000"},
    {"2024-12-23 15:38:20z", "2024-12-23T15:38:20.000000"},
    {"2024-12-23T15:38:20", "2024-12-23T15:38:20.000000"},
    // Digits after the sixth are skipped, and the offset after them still counts.
    {"2024-12-23T15:38:20.1234567+01:00", "2024-12-23T14:38:20.123456"},
    {"2024-12-23T15:38:20.123456789Z", "2024-12-23T15:38:20.123456"},
    // Fields out of range roll over as the calendar normalises them.
    {"2024-02-30T00:00:00Z", "2024-03-01T00:00:00.000000"},
    {"2024-12-23T24:00:00Z", "2024-12-24T00:00:00.000000"},
    {"3000-12-31T23:59:59Z", "3000-12-31T23:59:59.000000"},
    // Invalid texts.
    {"2024-12-23T15:38:2", ""},
    {"2024/12-23T15:38:20Z", ""},
    {"2024-12-23X15:38:20Z", ""},
    {"1970-01-01T00:00:00Z", ""},
    {"1969-12-31T23:59:59Z", ""},
    {"1970-01-01T00:30:00+01:00", ""},
    {"3001-01-01T00:00:00Z", ""},
    {"2024-1a-23T15:38:20Z", ""},
    {"2024-12-23T15:38:2xZ", ""},
    {"2024-12-23T15:38:20+0a:00", ""},
    {"2024-12-23T15:38:20+0500", ""},
    {"2024-12-23T15:38:20+05-00", ""},
    {"2024-12-23T15:38:20.", ""},
    {"2024-12-23T15:38:20.Z", ""},
    {"2024-12-23T15:38:20Zjunk", ""},
    {"2024-12-23T15:38:20 garbage", ""},
    {"", ""},
};

TEST(RFC3339DateTime, ReadsAndPrintsTheTable) {
  for (const ParseCase& testCase : kParseCases) {
    const RFC3339DateTime value{std::string_view(testCase.text)};
    EXPECT_EQ(Print(value), testCase.printed) << testCase.text;
    // Checked apart from the printed text, since an empty print alone doesn't prove a value
    // invalid: a negative count is valid and prints empty.
    EXPECT_EQ(value.IsValid(), *testCase.printed != '\0') << testCase.text;
    // The UTF-8 constructor reads the same bytes.
    EXPECT_EQ(RFC3339DateTime(zorvcore::Std8ToUTF8String(testCase.text)), value) << testCase.text;
  }
}

// Works because printed text has no offset and such text reads as UTC. For example, 15:38:20+05:00
// prints as 10:38:20.000000, which reads back to the same instant.
TEST(RFC3339DateTime, PrintedTextReadsBackToTheSameInstant) {
  for (const ParseCase& testCase : kParseCases) {
    if (*testCase.printed == '\0') continue;
    EXPECT_EQ(RFC3339DateTime(std::string_view(testCase.printed)), RFC3339DateTime(std::string_view(testCase.text)))
        << testCase.text;
  }
}

TEST(RFC3339DateTime, DefaultValueIsInvalidAndPrintsEmpty) {
  const RFC3339DateTime value;
  EXPECT_FALSE(value.IsValid());
  EXPECT_EQ(value, RFC3339DateTime());
  EXPECT_NE(value, RFC3339DateTime::Now());
  // An invalid value still converts without failing and gives 0, so a caller has to ask IsValid
  // before using the number.
  EXPECT_EQ(value.ToMicrosecondsSinceEpoch(), 0);
  EXPECT_EQ(static_cast<RFC3339DateTime::TimePoint>(value).time_since_epoch().count(), 0);
  EXPECT_TRUE(value.ToUTF8String().empty());
  EXPECT_NE(RFC3339DateTime(std::string_view("1999-07-22T15:00:00Z")), RFC3339DateTime::Now());
}

TEST(RFC3339DateTime, ConvertsBetweenCountsTimePointsAndPtime) {
  const RFC3339DateTime now = RFC3339DateTime::Now();
  EXPECT_EQ(now.ToSecondsSinceEpoch(), now.ToMicrosecondsSinceEpoch() / 1'000'000);

  // Cut to whole seconds so that the count multiplied by 1'000'000 and the time point built from
  // seconds name exactly the same instant.
  const std::int64_t seconds = now.ToSecondsSinceEpoch();
  const RFC3339DateTime::TimePoint point{std::chrono::seconds(seconds)};
  const RFC3339DateTime fromPoint(point);
  EXPECT_EQ(RFC3339DateTime::FromMicrosecondsSinceEpoch(seconds * 1'000'000), fromPoint);
  EXPECT_EQ(static_cast<RFC3339DateTime::TimePoint>(fromPoint), point);

  const RFC3339DateTime::TimePoint micros{std::chrono::microseconds(1'735'000'000'123'456)};
  // Goes through Boost's type and back with a fraction of 123456 microseconds, which would show a
  // loss of precision in either direction.
  const RFC3339DateTime throughPtime(static_cast<boost::posix_time::ptime>(RFC3339DateTime(micros)));
  EXPECT_EQ(static_cast<RFC3339DateTime::TimePoint>(throughPtime), micros);
  EXPECT_EQ(throughPtime.ToMicrosecondsSinceEpoch(), 1'735'000'000'123'456);
}

TEST(RFC3339DateTime, PrintsLikeBoostsIsoExtendedForm) {
  // This is 2024-12-24T00:26:40.123456. The fraction must not be zero: Boost leaves a zero
  // fraction out of its text, while this class prints six digits even then.
  const RFC3339DateTime value = RFC3339DateTime::FromMicrosecondsSinceEpoch(1'735'000'000'123'456);
  const boost::posix_time::ptime time = static_cast<boost::posix_time::ptime>(value);
  const std::string iso = boost::posix_time::to_iso_extended_string(time);
  EXPECT_EQ(Print(value), iso);
  EXPECT_EQ(static_cast<boost::posix_time::ptime>(RFC3339DateTime(std::string_view(iso))), time);
}

TEST(RFC3339DateTime, OrdersByInstantAndRejectsWhatItCannotPrint) {
  const RFC3339DateTime early(std::string_view("2024-12-23T15:38:20Z"));
  // One microsecond later, the smallest step the type can hold, so an order that looked at seconds
  // alone would fail.
  const RFC3339DateTime late(std::string_view("2024-12-23T15:38:20.000001Z"));
  EXPECT_LT(early, late);
  EXPECT_LE(early, early);
  EXPECT_GT(late, early);
  EXPECT_GE(late, late);
  // An instant before 1970 can be built from a count and stays valid, but it has no printed form,
  // just as the parser refuses such texts.
  EXPECT_TRUE(RFC3339DateTime::FromMicrosecondsSinceEpoch(-5).ToUTF8String().empty());
  EXPECT_TRUE(RFC3339DateTime::FromMicrosecondsSinceEpoch(-5).IsValid());
  EXPECT_FALSE(RFC3339DateTime(boost::posix_time::ptime(boost::posix_time::not_a_date_time)).IsValid());
}

}  // namespace
