// The event concentrator: what merges, the order and the counts of a flush, and a sink that fails.
#include <gtest/gtest.h>
#include <zorvcore/Assert.h>
#include <zorvcore/Log.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "zorvappsupport/analytics/EventConcentrator.h"
#include "zorvappsupport/analytics/selftest/TransportTestSupport.h"

namespace zorvappsupport::analytics {
namespace {

using namespace zorvcore::literals;
using testsupport::Event;
using testsupport::PathOf;
using testsupport::ValueOf;

// Feeds events to an EventConcentrator and compares what its sink receives on Flush. Events with
// the same content merge into one entry with a running count, and Flush hands out one event per
// entry, with the count in event.count and normal priority. Recorded keeps copies of the delivered
// events and renders them as text lines, with "-" for a field that the event does not have.
// Nothing reaches the sink before Flush is called.
struct Recorded {
  std::vector<SDMEvent> events;
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const auto& event : events) {
      lines.push_back(PathOf(event) + " value=" + ValueOf(event, "event.value").value_or("-") +
                      " count=" + ValueOf(event, "event.count").value_or("-"));
    }
    return lines;
  }
};

SDMEvent WithValue(const char* subtype, const char* value) {
  SDMEvent event = Event("TEST", "Subcat", "type", subtype);
  // An empty text adds no event.value field at all, which makes the content different from that of
  // an event with a value.
  if (*value) event.AddValue(zorvcore::Std8ToUTF8String(value));
  return event;
}

TEST(EventConcentrator, FlushEmitsEachContentOnceInKeyOrderWithItsCount) {
  Recorded recorded;
  EventConcentrator concentrator([&](const SDMEvent& event) { recorded.events.push_back(event); });
  // Seven additions give four contents: "subtype" with 42 twice, with 23 once and without a value
  // once, and "subtype2" without a value three times.
  for (const auto& [subtype, value] : std::vector<std::pair<const char*, const char*>>{
           {"subtype", "42"}, {"subtype2", ""}, {"subtype", "23"}, {"subtype", "42"}, {"subtype2", ""},
           {"subtype", ""}, {"subtype2", ""}}) {
    concentrator.Add(WithValue(subtype, value));
  }
  concentrator.Flush();
  EXPECT_EQ(recorded.Lines(), (std::vector<std::string>{
                                  "TEST|Subcat|type|subtype value=23 count=1",  // "event.value" < "event.workflow"
                                  "TEST|Subcat|type|subtype value=42 count=2",
                                  "TEST|Subcat|type|subtype value=- count=1",
                                  "TEST|Subcat|type|subtype2 value=- count=3",
                              }));
  for (const auto& event : recorded.events) EXPECT_EQ(event.GetEventPriority(), kNormal);
}

TEST(EventConcentrator, PriorityIsNotPartOfTheContentAndTheCallerKeepsItsEvent) {
  Recorded recorded;
  EventConcentrator concentrator([&](const SDMEvent& event) { recorded.events.push_back(event); });
  SDMEvent concentrated = Event("TEST", "Subcat", "type", "subtype");
  concentrated.SetEventPriority(kConcentrate);
  // Copied before Add, so that the comparison below shows whether Add changed the caller's event.
  const SDMEvent before = concentrated;
  concentrator.Add(concentrated);
  concentrator.Add(Event("TEST", "Subcat", "type", "subtype"));
  EXPECT_EQ(concentrated.GetData(), before.GetData());
  concentrator.Flush();
  ASSERT_EQ(recorded.events.size(), 1u);
  EXPECT_EQ(ValueOf(recorded.events[0], "event.count"), "2");
  // The merged event carries the event.guid of the event that was added first.
  EXPECT_EQ(ValueOf(recorded.events[0], "event.guid"), ValueOf(before, "event.guid"));
}

TEST(EventConcentrator, CountsBeyondThirtyTwoBitsArePrintedInFull) {
  Recorded recorded;
  EventConcentrator concentrator([&](const SDMEvent& event) { recorded.events.push_back(event); });
  // 4294967295 is 2^32 - 1, so the single addition that follows makes 4294967296, which no longer
  // fits 32 bits.
  concentrator.Add(Event("TEST", "Subcat", "type", "subtype"), 4294967295ULL);
  concentrator.Add(Event("TEST", "Subcat", "type", "subtype"));
  // This is 2^64 - 1, the largest 64-bit count. Adding 5 has to leave it there, where plain
  // unsigned arithmetic would wrap to 4.
  concentrator.Add(Event("TEST", "Subcat", "type", "big"), 18446744073709551615ULL);
  concentrator.Add(Event("TEST", "Subcat", "type", "big"), 5);  // saturates
  concentrator.Flush();
  EXPECT_EQ(recorded.Lines(), (std::vector<std::string>{"TEST|Subcat|type|big value=- count=18446744073709551615",
                                                        "TEST|Subcat|type|subtype value=- count=4294967296"}));
}

TEST(EventConcentrator, AProducersOwnCountIsKept) {
  Recorded recorded;
  EventConcentrator concentrator([&](const SDMEvent& event) { recorded.events.push_back(event); });
  SDMEvent event = Event("TEST", "Subcat", "type", "subtype");
  // The event already has the field that Flush writes its count to. Flush's own attempt is
  // reported as a duplicate key and the text "own" stays, although two events were merged.
  event.AddSDMData("event", "count", "own"_u8);
  concentrator.Add(event);
  concentrator.Add(event);
  zorvcore::debug::ScAssertCapture asserts;
  concentrator.Flush();
  EXPECT_TRUE(asserts.Contains("Attempting to add data with already existing key: event.count"));
  ASSERT_EQ(recorded.events.size(), 1u);
  EXPECT_EQ(ValueOf(recorded.events[0], "event.count"), "own");
  EXPECT_EQ(recorded.events[0].GetEventPriority(), kNormal);
}

TEST(EventConcentrator, ASinkThatThrowsForOneEntryLosesNoOther) {
  std::vector<std::string> delivered;
  EventConcentrator concentrator([&](const SDMEvent& event) {
    // Entries come out in key order, so "bb" fails between "aa" and "cc". That "cc" still arrives
    // shows that the exception is caught for the single entry and not around the whole flush.
    if (ValueOf(event, "event.subtype") == "bb") throw std::runtime_error("the sink failed");
    delivered.push_back(*ValueOf(event, "event.subtype"));
  });
  for (const char* subtype : {"cc", "bb", "aa"}) concentrator.Add(Event("TEST", "Subcat", "type", subtype));
  zorvcore::logging::ScLogCapture log;
  EXPECT_NO_THROW(concentrator.Flush());
  EXPECT_EQ(delivered, (std::vector<std::string>{"aa", "cc"}));
  ASSERT_EQ(log.Count(), 1u);
  EXPECT_NE(log.Records()[0]->message.find("the sink failed"), std::string::npos);
  // The failed entry is logged and dropped; it is not kept for another attempt.
  EXPECT_FALSE(concentrator.HasEvents());
}

TEST(EventConcentrator, ASinkMayAddAndItsEntryWaitsForTheNextFlush) {
  // The sink is written before the concentrator exists, so it reaches it through this pointer,
  // which has to be set before the first Flush.
  EventConcentrator* self = nullptr;
  std::vector<std::string> delivered;
  EventConcentrator concentrator([&](const SDMEvent& event) {
    delivered.push_back(*ValueOf(event, "event.subtype"));
    // Adds only on the first delivery; otherwise each flush would leave a new entry behind for the
    // next one.
    if (delivered.size() == 1) self->Add(Event("TEST", "Subcat", "type", "again"));
  });
  self = &concentrator;
  concentrator.Add(Event("TEST", "Subcat", "type", "first"));
  concentrator.Flush();
  // The entry added during the flush is not delivered by that same flush, so a sink that adds
  // cannot keep a flush running.
  EXPECT_EQ(delivered, std::vector<std::string>{"first"});
  EXPECT_TRUE(concentrator.HasEvents());
  concentrator.Flush();
  EXPECT_EQ(delivered, (std::vector<std::string>{"first", "again"}));
}

TEST(EventConcentrator, DestructionCallsNoSink) {
  int calls = 0;
  {
    EventConcentrator concentrator([&](const SDMEvent&) { ++calls; });
    concentrator.Add(Event("TEST", "Subcat", "type", "subtype"));
  }
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace zorvappsupport::analytics
