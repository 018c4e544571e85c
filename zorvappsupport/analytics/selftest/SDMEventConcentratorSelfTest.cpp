// Self-test cases of the event concentrator, run by the host ("test.run=SDMEventConcentratorTests"): a
// concentrator whose sink records what it receives.
#include <utest/utest.h>

#include <string>
#include <vector>

#include "zorvappsupport/analytics/EventConcentrator.h"
#include "zorvappsupport/analytics/selftest/TransportTestSupport.h"

namespace zorvappsupport::analytics {
namespace {

using namespace zorvcore::literals;
using testsupport::ValueOf;

// The sink holds a pointer to this object, so the fixture must stay where it was built. Members
// are created in declaration order and destroyed in reverse: the identity and the list exist
// before the concentrator and outlive it.
struct RecordingConcentrator {
  zorvcore::config::ScClientIdentity identity{testsupport::TestClientIdentity()};
  std::vector<SDMEvent> received;
  EventConcentrator concentrator{[this](const SDMEvent& event) { received.push_back(event); }};

  // Lists one key across the received events in order of arrival, with "none" where an event lacks
  // it. Two such lists can be matched index by index.
  std::vector<std::string> Values(const std::string& key) const {
    std::vector<std::string> values;
    for (const auto& event : received) values.push_back(ValueOf(event, key).value_or("none"));
    return values;
  }
};

// Events made with the same subtype agree in all their names, so the concentrator can merge them.
SDMEvent TestEvent(const char* subtype = "subtype") { return SDMEvent("TEST", "Subcat", "type", subtype); }

SDMEvent WithValue(const char* value) {
  SDMEvent event = TestEvent();
  event.AddValue(zorvcore::Std8ToUTF8String(value));
  return event;
}

// Even a lone event gets a count, written as text. Flushing hands events to the sink before it
// returns and leaves nothing behind, so the second flush sends nothing.
UTEST("SDMEventConcentratorTests", SendSingleEvent) {
  RecordingConcentrator fixture;
  EXPECT_FALSE(fixture.concentrator.HasEvents());
  fixture.concentrator.Add(TestEvent());
  EXPECT_TRUE(fixture.concentrator.HasEvents());
  fixture.concentrator.Flush();
  EXPECT_FALSE(fixture.concentrator.HasEvents());
  ASSERT_EQ(fixture.received.size(), 1u);
  EXPECT_EQ(ValueOf(fixture.received[0], "event.count"), "1");
  EXPECT_EQ(fixture.received[0].GetEventPriority(), kNormal);
  fixture.concentrator.Flush();
  EXPECT_EQ(fixture.received.size(), 1u);
}

UTEST("SDMEventConcentratorTests", SendSingleEventMultipleTimes) {
  RecordingConcentrator fixture;
  // Kept in a variable because its guid is needed again after the flush.
  const SDMEvent first = TestEvent();
  fixture.concentrator.Add(first);
  fixture.concentrator.Add(TestEvent());
  fixture.concentrator.Add(TestEvent());
  fixture.concentrator.Flush();
  ASSERT_EQ(fixture.received.size(), 1u);
  EXPECT_EQ(ValueOf(fixture.received[0], "event.count"), "3");
  // The merged event carries the guid of the first event added, not that of a later one or a new
  // one.
  EXPECT_EQ(ValueOf(fixture.received[0], "event.guid"), ValueOf(first, "event.guid"));
}

UTEST("SDMEventConcentratorTests", SendMutltipleEventByEventValue) {
  RecordingConcentrator fixture;
  fixture.concentrator.Add(WithValue("42"));
  fixture.concentrator.Add(WithValue("23"));
  fixture.concentrator.Add(WithValue("42"));
  fixture.concentrator.Flush();
  // Events with different values stay apart, and they arrive sorted rather than in the order
  // added: 23 comes first although 42 was added first. The counts follow the same order, so 23 has
  // 1 and 42 has 2.
  EXPECT_EQ(fixture.Values("event.value"), (std::vector<std::string>{"23", "42"}));
  EXPECT_EQ(fixture.Values("event.count"), (std::vector<std::string>{"1", "2"}));
}

UTEST("SDMEventConcentratorTests", SendMutltipleEventByEventPath) {
  RecordingConcentrator fixture;
  fixture.concentrator.Add(TestEvent("subtype2"));
  fixture.concentrator.Add(TestEvent("subtype"));
  fixture.concentrator.Add(TestEvent("subtype2"));
  fixture.concentrator.Flush();
  // The subtype separates events just as the value does, and "subtype" arrives before "subtype2"
  // although it was added later.
  EXPECT_EQ(fixture.Values("event.subtype"), (std::vector<std::string>{"subtype", "subtype2"}));
  EXPECT_EQ(fixture.Values("event.count"), (std::vector<std::string>{"1", "2"}));
}

// Private data also takes part in telling events apart. Two of the three events share the id
// abc123 and merge, while the one with abc stays on its own.
UTEST("SDMEventConcentratorTests", TestObsfucatedData) {
  RecordingConcentrator fixture;
  for (const char* projectID : {"abc123", "abc", "abc123"}) {
    SDMEvent event = TestEvent();
    event.AddSDMData("zorv", "project_id", zorvcore::Std8ToUTF8String(projectID), kUGCPIIObfuscated);
    fixture.concentrator.Add(event);
  }
  fixture.concentrator.Flush();
  ASSERT_EQ(fixture.received.size(), 2u);
  EXPECT_EQ(fixture.Values("event.count"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(fixture.received[0].GetPrivacyData().at("zorv.project_id"), "abc"_u8);
  EXPECT_EQ(fixture.received[1].GetPrivacyData().at("zorv.project_id"), "abc123"_u8);
  // Merging must not move the id into the public data, so a lookup there finds nothing.
  EXPECT_EQ(ValueOf(fixture.received[0], "zorv.project_id"), std::nullopt);
}

}  // namespace
}  // namespace zorvappsupport::analytics
