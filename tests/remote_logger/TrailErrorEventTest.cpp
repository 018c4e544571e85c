// The trail-to-event logger: which entries become "error-encountered" events, what the events carry, the
// limit of 100 per process and the number reading of the skipped-event count.
#include <gtest/gtest.h>
#include <zorvcore/DebugReport.h>

#include <string>
#include <vector>

#include "zorvappsupport/analytics/src/TrailEntryValues.h"
#include "zorvappsupport/analytics/src/TrailErrorEventLogger.h"

namespace zorvappsupport::analytics {
namespace {

namespace trovel = zorvcore::debug::trovel;
namespace debug = zorvcore::debug;
using zorvcore::utility::Dictionary;
using zorvcore::utility::DictionaryValue;

// Gives "(absent)" for a key the event lacks, so a failed check tells a missing field apart from
// one that is there with "" or "no-value".
std::string At(const SDMEvent& event, const char* key) {
  const auto found = event.GetData().find(key);
  return found == event.GetData().end() ? "(absent)" : zorvcore::UTF8ToStd8String(found->second);
}

// The sink's lambda holds the address of this object, so a copy would still push into the
// original's list; use each object where it was made.
struct Converted {
  std::vector<SDMEvent> events;
  TrailEventSink sink = [this](const SDMEvent& event) { events.push_back(event); };
  void Convert(Dictionary entry) { TrailErrorToSDMEvent(entry, sink); }
};

// A nullopt category leaves the key out altogether, which is not the same input as a category with
// empty text.
Dictionary Entry(std::optional<const char*> category, const char* level) {
  Dictionary entry;
  if (category) entry.Set(trovel::kCheckpointCategory, *category);
  entry.Set(trovel::kCheckpointLevel, level);
  return entry;
}

// The count of events lasts for the process, so the sizes below hold only when nothing was
// converted before this test. Either an "assert" category or an "error" level is enough to count,
// as the entries "assert"/"info" and "fake"/"error" show, but an error without a category is not.
TEST(TrailErrors, OnlyAssertionsAndErrorsWithACategoryCountAndThe100thAddsTheLimitEvent) {
  Converted converted;
  converted.Convert(Entry(std::nullopt, "error"));  // no category: never counts
  converted.Convert(Entry("marker", "info"));
  converted.Convert(Entry("marker", "warning"));
  EXPECT_TRUE(converted.events.empty());
  converted.Convert(Entry("assert", "info"));
  converted.Convert(Entry("fake", "error"));
  ASSERT_EQ(converted.events.size(), 2u);
  EXPECT_EQ(At(converted.events[1], "event.error_type"), "fake");
  // 97 entries, from the 3rd to the 99th, on top of the two already there: 99 events and no limit
  // event yet.
  for (int i = 3; i <= 99; ++i) converted.Convert(Entry("assert", "error"));
  EXPECT_EQ(converted.events.size(), 99u);
  converted.Convert(Entry("assert", "error"));  // the 100th: its own event and the limit event
  // 99 events, plus the 100th entry's own, plus the limit event, which comes last.
  ASSERT_EQ(converted.events.size(), 101u);
  const SDMEvent& limit = converted.events.back();
  EXPECT_EQ(At(limit, "event.error_type"), "errorLimitReached");
  EXPECT_EQ(At(limit, "event.error_desc"), "Reached maximum message count");
  EXPECT_EQ(At(limit, "zorv.content_count"), "1");
  // The limit event stems from no trail entry, so its source fields hold the fallback text instead
  // of being left out.
  for (const char* key : {"zorv.error_source_function", "zorv.error_source_file", "zorv.error_source_line",
                          "zorv.error_source_location", "zorv.error_module", "zorv.error_selector",
                          "zorv.error_zstring_key", "event.error_code"}) {
    EXPECT_EQ(At(limit, key), "no-value") << key;
  }
  for (int i = 0; i < 1000; ++i) converted.Convert(Entry("assert", "error"));  // the 101st and later: none
  EXPECT_EQ(converted.events.size(), 101u);
}

// One row of the table: the values to add to a plain assert entry, the event key to look at and
// the text expected there. The name becomes part of the test's name, so it must be unique and made
// of letters and digits.
struct FieldCase {
  const char* name;
  std::vector<std::pair<std::string, DictionaryValue>> values;
  const char* key;
  const char* expected;
};

class TrailErrorFields : public ::testing::TestWithParam<FieldCase> {};

TEST_P(TrailErrorFields, ComeFromTheirSourceOrItsFallback) {
  Dictionary entry = Entry("assert", "error");
  for (const auto& [key, value] : GetParam().values) entry.Set(key, value);
  EXPECT_EQ(At(BuildTrailErrorEvent(entry), GetParam().key), GetParam().expected);
}

const std::string kSkipped(debug::kSkippedEventCount);

// The rows with two sources settle precedence: module before type, and message before expression
// before name. For the skipped count, a missing value gives 1 but unreadable text gives 0. A
// double loses its fraction (3.9 gives 3), and text is read up to the first character that is no
// digit. Out of range, the kind of value matters: the text 2147483648 gives 0, while the integer
// 0x100000005 keeps its low 32 bits, 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrailErrorFields,
    ::testing::Values(
        FieldCase{"NoModule", {}, "zorv.error_module", "no-value"},
        FieldCase{"TypeAsModule", {{"type", "render"}}, "zorv.error_module", "render"},
        FieldCase{"ModuleBeforeType", {{"type", "render"}, {std::string(debug::kDebugModule), "core"}},
                  "zorv.error_module", "core"},
        FieldCase{"ExpressionAsDescription", {{std::string(debug::kDebugExpression), "x > 0"}, {"name", "n"}},
                  "event.error_desc", "x > 0"},
        FieldCase{"MessageFirst", {{std::string(debug::kDebugExpression), "x > 0"}, {std::string(debug::kDebugMessage), "m"}},
                  "event.error_desc", "m"},
        FieldCase{"NameAsDescription", {{"name", "the-checkpoint"}}, "event.error_desc", "the-checkpoint"},
        FieldCase{"LineAsText", {{std::string(debug::kDebugSourceLine), DictionaryValue(std::int64_t{77})}},
                  "zorv.error_source_line", "77"},
        FieldCase{"NoSkippedCount", {}, "zorv.content_count", "1"},
        FieldCase{"DoubleCount", {{kSkipped, DictionaryValue(3.9)}}, "zorv.content_count", "3"},
        FieldCase{"TextWithTail", {{kSkipped, "12abc"}}, "zorv.content_count", "12"},
        FieldCase{"NotANumber", {{kSkipped, "abc"}}, "zorv.content_count", "0"},
        FieldCase{"Smallest", {{kSkipped, "-2147483648"}}, "zorv.content_count", "-2147483648"},
        FieldCase{"TooLarge", {{kSkipped, "2147483648"}}, "zorv.content_count", "0"},
        FieldCase{"LowBits", {{kSkipped, DictionaryValue(std::uint64_t{0x100000005})}}, "zorv.content_count", "5"},
        FieldCase{"Boolean", {{kSkipped, DictionaryValue(true)}}, "zorv.content_count", "1"},
        FieldCase{"HugeDouble", {{kSkipped, DictionaryValue(1e300)}}, "zorv.content_count", "0"}),
    [](const auto& info) { return std::string(info.param.name); });

// Goes through the whole conversion, not just the building of the event, and so needs a process
// whose limit is not yet used up.
TEST(TrailErrors, ARedactedValueNeverReachesTheEvent) {
  Converted converted;
  Dictionary entry = Entry("assert", "error");
  entry.Set(debug::kDebugMessage,
            DictionaryValue::MakeRedactable("mail someone@example.org", zorvcore::Std8ToUTF8String("message")));
  converted.Convert(entry);
  ASSERT_EQ(converted.events.size(), 1u);
  // The field is present but empty: neither the text itself nor the "no-value" fallback appears.
  EXPECT_EQ(At(converted.events[0], "event.error_desc"), "");
}

}  // namespace
}  // namespace zorvappsupport::analytics
