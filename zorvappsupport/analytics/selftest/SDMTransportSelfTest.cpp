// Self-test cases of the analytics transport, run by the host ("test.run=SDMNoValidationTransportTests" and
// "test.run=SDMValidatingTransportTests"). No SDK binding is involved: the cases watch the two signals.
#include <utest/utest.h>
#include <zorvcore/Assert.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zorvappsupport/analytics/SDMTransport.h"
#include "zorvappsupport/analytics/selftest/TransportTestSupport.h"

namespace zorvappsupport::analytics {
namespace {

using namespace zorvcore::literals;
using testsupport::Concentrated;
using testsupport::DataLivesEvent;
using testsupport::Event;
using testsupport::PathOf;
using testsupport::Record;
using testsupport::SignalRecorder;
using testsupport::ValidatingTransport;
using testsupport::ValueOf;

// Logs events into a transport and checks what its debugging and uploading signals deliver: paths
// in order, stamped values and validation results. The first group uses NoValidationTransport,
// which holds events back until Start finishes initialisation; the second uses the shared
// ValidatingTransport and logs straight away, against rules. Recorder indexes follow delivery
// order, which differs from logging order when a validation error event is placed ahead of the
// event that caused it. An assert capture has to exist before the call that is expected to assert.
constexpr const char* kSessionID = "lantrelsessionid";
// Expected as the user guid when the licence record has an empty one, so a delivered event still
// carries a value there.
constexpr const char* kNoPerson = "NOPERSONGUID@MorvexID";

// A transport with bit 1 and a validator without dictionaries, policy 0, no SDK, start-up pending.
struct NoValidationTransport {
  // The recorders attach here, before a case can log or start anything, so their counts begin at
  // zero and include whatever Start releases.
  NoValidationTransport()
      : transport(std::make_unique<SDMTransport>(kIfStablePrerelease, std::make_unique<SDMValidator>(), nullptr,
                                                 nullptr)),
        debugging(transport->GetDebuggingSignal()),
        uploading(transport->GetUploadingSignal()) {
    transport->SetDictionaryViolationPolicy(DictionaryViolationPolicy::kIgnore);
  }
  // Finishing initialisation delivers the ordinary events logged so far, stamped with this record.
  // The default argument is an empty record, for cases that do not look at licence data.
  void Start(const LicenseInfo::LicenseInfoData& record = {}) {
    transport->FinishInitAndStartSendingEvents(record, kSessionID);
  }

  // Declaration order matters: members are built top down and destroyed bottom up, so the test
  // identity is in place before the transport is constructed and outlives it.
  zorvcore::config::ScClientIdentity identity{testsupport::TestClientIdentity()};
  // Held by pointer so that a case can destroy the transport early with reset() and still read the
  // recorders afterwards.
  std::unique_ptr<SDMTransport> transport;
  SignalRecorder debugging;
  SignalRecorder uploading;
};

// An event logged too early is held, not dropped. It carries the user guid from a record that is
// supplied only after LogEvent, so licence values are stamped when the event is released rather
// than when it is logged.
UTEST("SDMNoValidationTransportTests", TestNormalInit) {
  NoValidationTransport fixture;
  fixture.transport->LogEvent(Event("APP", "Lifecycle", "init", "launch"));
  EXPECT_EQ(fixture.debugging.Count(), 0u);
  EXPECT_FALSE(fixture.transport->FinishInitComplete());
  fixture.Start(Record("user@MorvexID", "paid"));
  EXPECT_TRUE(fixture.transport->FinishInitComplete());
  ASSERT_EQ(fixture.debugging.Count(), 1u);
  EXPECT_EQ(PathOf(fixture.debugging.Event(0)), "APP|Lifecycle|init|launch");
  EXPECT_EQ(ValueOf(fixture.debugging.Event(0), "event.user_guid"), "user@MorvexID");
}

// Each event carries the licence record in force when it was logged. The three deliveries show a
// fallback guid for an empty one, a full replacement by the second record, and a removal by the
// third.
UTEST("SDMNoValidationTransportTests", TestUpdateLicenseStatus) {
  NoValidationTransport fixture;
  fixture.Start(Record("", "subscription string 1"));
  fixture.transport->LogEvent(Event("APP", "Lifecycle", "init", "launch"));
  fixture.transport->UpdateLicensingInfo(Record("NOPERSONGUID2@MorvexID", "subscription string 2"));
  fixture.transport->LogEvent(Event("APP", "Lifecycle", "init", "launch"));
  fixture.transport->UpdateLicensingInfo(Record("NOPERSONGUID2@MorvexID", ""));
  fixture.transport->LogEvent(Event("APP", "Lifecycle", "init", "launch"));
  ASSERT_EQ(fixture.uploading.Count(), 3u);
  EXPECT_EQ(ValueOf(fixture.uploading.Event(0), "event.user_guid"), kNoPerson);
  EXPECT_EQ(ValueOf(fixture.uploading.Event(0), "user.service_level"), "subscription string 1");
  EXPECT_EQ(ValueOf(fixture.uploading.Event(1), "event.user_guid"), "NOPERSONGUID2@MorvexID");
  EXPECT_EQ(ValueOf(fixture.uploading.Event(1), "user.service_level"), "subscription string 2");
  // An empty subscription string removes the key; the earlier "subscription string 2" must not
  // linger.
  EXPECT_EQ(ValueOf(fixture.uploading.Event(2), "user.service_level"), std::nullopt);
}

// An event with "event.value" cached before start-up is delivered with that value unchanged.
void ExpectCachedValueDelivered(const SDMEvent& event, const std::string& value) {
  NoValidationTransport fixture;
  fixture.transport->LogEvent(event);
  fixture.Start();
  // Exactly one delivery: the cached event must be neither lost nor sent twice by start-up.
  ASSERT_EQ(fixture.debugging.Count(), 1u);
  EXPECT_EQ(ValueOf(fixture.debugging.Event(0), "event.value"), value);
}

UTEST("SDMNoValidationTransportTests", TestInitWithStringValue) {
  SDMEvent event = Event("APP", "Lifecycle", "init", "launch");
  event.AddValue("test"_u8);
  ExpectCachedValueDelivered(event, "test");
}

// The numeric value is compared in text form, so the integer 10 has to come back as "10" without
// padding or a type suffix.
UTEST("SDMNoValidationTransportTests", TestInitWithUintValue) {
  SDMEvent event = Event("APP", "Lifecycle", "init", "launch");
  event.AddValue(std::uint32_t{10});
  ExpectCachedValueDelivered(event, "10");
}

// With no rules and the ignore policy, paths are uploaded as they come: "APP" from the cache and
// "NOPE" directly after start-up, both in logging order.
UTEST("SDMNoValidationTransportTests", SendBehaviors) {
  NoValidationTransport fixture;
  fixture.transport->LogEvent(Event("APP", "Lifecycle", "init", "launch"));
  EXPECT_EQ(fixture.uploading.Count(), 0u);
  fixture.Start();
  ASSERT_EQ(fixture.uploading.Count(), 1u);
  EXPECT_EQ(fixture.uploading.Paths(), std::vector<std::string>{"APP|Lifecycle|init|launch"});
  EXPECT_EQ(fixture.uploading.Results(0).mRouting, Routing::GLOBAL_APPROVED);
  // A result for an unmatched path normally names that path, so an empty one means that the ignore
  // policy did not report the event as lacking a rule.
  EXPECT_TRUE(fixture.uploading.Results(0).mEventPath.empty());
  fixture.transport->LogEvent(Event("NOPE", "Lifecycle", "init", "launch"));
  EXPECT_EQ(fixture.uploading.Paths(),
            (std::vector<std::string>{"APP|Lifecycle|init|launch", "NOPE|Lifecycle|init|launch"}));
}

UTEST("SDMNoValidationTransportTests", EventIntegrity) {
  NoValidationTransport fixture;
  fixture.Start();
  SDMEvent event = Event("APP", "Lifecycle", "init", "launch");
  event.AddSDMData("zorv", "private_thing", "secret"_u8, kUGCPIIObfuscated);
  // Copied after the private value is added, so a difference found later can only come from
  // LogEvent.
  const SDMEvent before = event;
  fixture.transport->LogEvent(event);
  EXPECT_EQ(event.GetData(), before.GetData());
  EXPECT_EQ(event.GetPrivacyData(), before.GetPrivacyData());
  ASSERT_EQ(fixture.uploading.Count(), 1u);
  const SDMEvent delivered = fixture.uploading.Event(0);
  // The guid is kept through delivery, which lets a delivered event be matched to the one that was
  // logged.
  EXPECT_EQ(ValueOf(delivered, "event.guid"), ValueOf(before, "event.guid"));
  EXPECT_EQ(ValueOf(delivered, "zorv.session_sequence"), "1");
  const auto hidden = ValueOf(delivered, "zorv.private_thing");
  ASSERT_TRUE(hidden.has_value());
  EXPECT_EQ(hidden->size(), 64u);
  EXPECT_NE(*hidden, "secret");
  EXPECT_EQ(ValueOf(delivered, "source.name"), "TEST");  // the fixture's product code
}

// One event goes through the cache and one is logged after start-up; both must be stamped alike on
// both signals, which makes four deliveries to check. The record's guid is empty, hence the
// fallback.
UTEST("SDMNoValidationTransportTests", MorvexIDAndSessionID) {
  NoValidationTransport fixture;
  fixture.transport->LogEvent(Event("APP", "Lifecycle", "init", "launch"));
  fixture.Start(Record("", "subscription"));
  fixture.transport->LogEvent(Event("APP", "Lifecycle", "init", "later"));
  for (const SignalRecorder* recorder : {&fixture.debugging, &fixture.uploading}) {
    ASSERT_EQ(recorder->Count(), 2u);
    for (const auto& delivery : recorder->Deliveries()) {
      EXPECT_EQ(ValueOf(delivery.event, "event.user_guid"), kNoPerson);
      EXPECT_EQ(ValueOf(delivery.event, "event.session_guid"), kSessionID);
      EXPECT_EQ(ValueOf(delivery.event, "user.service_level"), "subscription");
    }
  }
}

// Destroying the transport with merged events still pending raises an assertion but does not lose
// them: the two repeats come out as one upload with a count of 2.
UTEST("SDMNoValidationTransportTests", BrokenConcentrator) {
  NoValidationTransport fixture;
  fixture.Start();
  const SDMEvent repeated = Concentrated(Event("APP", "Lifecycle", "init", "repeat"));
  fixture.transport->LogEvent(repeated);
  fixture.transport->LogEvent(repeated);
  EXPECT_EQ(fixture.uploading.Count(), 0u);
  // Created before reset(), because the assertion is raised while the transport is being
  // destroyed.
  zorvcore::debug::ScAssertCapture asserts;
  fixture.transport.reset();
  ASSERT_EQ(asserts.Count(), 1u);
  EXPECT_EQ(asserts.Last()->condition, "m_eventConcentrator.HasEvents() == false");
  EXPECT_EQ(zorvcore::UTF8ToStd8String(asserts.Last()->message),
            "Events were not flushed before SDMTransport was destroyed.");
  // Read after the transport is gone; the recorder is a separate member and keeps what it received
  // during destruction.
  ASSERT_EQ(fixture.uploading.Count(), 1u);
  EXPECT_EQ(ValueOf(fixture.uploading.Event(0), "event.count"), "2");
}

// After start-up, an event meant for merging is shown on the debugging signal at once, as it was
// logged: count 1, priority kConcentrate. It has no sequence number yet, and nothing is uploaded
// before a flush.
UTEST("SDMNoValidationTransportTests", DebugConcentratorSignals) {
  NoValidationTransport fixture;
  fixture.Start();
  fixture.transport->LogEvent(Concentrated(Event("APP", "Lifecycle", "init", "repeat")));
  ASSERT_EQ(fixture.debugging.Count(), 1u);
  const SDMEvent copy = fixture.debugging.Event(0);
  EXPECT_EQ(ValueOf(copy, "event.count"), "1");
  EXPECT_EQ(copy.GetEventPriority(), kConcentrate);
  EXPECT_EQ(ValueOf(copy, "zorv.session_sequence"), std::nullopt);
  EXPECT_EQ(fixture.uploading.Count(), 0u);
  // Empties the concentrator before the fixture is destroyed; otherwise the transport's destructor
  // would assert, as in BrokenConcentrator.
  fixture.transport->FlushEventConcentrator();
}

// Repeats logged before start-up go on to the concentrator when Start runs, and only a flush turns
// them into a delivery.
UTEST("SDMNoValidationTransportTests", ConcentratorFlow) {
  NoValidationTransport fixture;
  const SDMEvent repeated = Concentrated(Event("APP", "Lifecycle", "init", "repeat"));
  fixture.transport->LogEvent(repeated);
  fixture.transport->LogEvent(repeated);
  fixture.Start();
  // Start alone delivers nothing here. Unlike a repeat logged after start-up, the cached ones
  // produce no debugging copy when they are released.
  EXPECT_EQ(fixture.debugging.Count(), 0u);
  fixture.transport->FlushEventConcentrator();
  ASSERT_EQ(fixture.uploading.Count(), 1u);
  const SDMEvent merged = fixture.uploading.Event(0);
  EXPECT_EQ(ValueOf(merged, "event.count"), "2");
  // The merged event leaves with normal priority, so it is sent as an ordinary event instead of
  // being held for merging again.
  EXPECT_EQ(merged.GetEventPriority(), kNormal);
  // The number is taken at the flush: two logged repeats use up one sequence number, not two.
  EXPECT_EQ(ValueOf(merged, "zorv.session_sequence"), "1");
  // A second flush finds the concentrator empty and must not send the merged event again.
  fixture.transport->FlushEventConcentrator();
  EXPECT_EQ(fixture.uploading.Count(), 1u);
}

// A LOCAL rule keeps a valid event on the debugging signal; the upload count of 0 is what
// separates it from an approved one.
UTEST("SDMValidatingTransportTests", EventInDictionary) {
  ValidatingTransport fixture;
  fixture.transport.LogEvent(DataLivesEvent("type", "subtype"));
  ASSERT_EQ(fixture.debugging.Count(), 1u);
  EXPECT_EQ(PathOf(fixture.debugging.Event(0)), "DATA LIVES|Subcat|type|subtype");
  EXPECT_EQ(fixture.debugging.Results(0).mRouting, Routing::LOCAL);
  EXPECT_TRUE(fixture.debugging.Results(0).IsValid());
  EXPECT_EQ(fixture.uploading.Count(), 0u);
}

// An event whose path matches no rule is replaced on the uploading signal by an error event naming
// that path. The original reaches only the debugging signal, after the error, with NO_ROUTING.
UTEST("SDMValidatingTransportTests", MissingRule) {
  ValidatingTransport fixture;
  SDMEvent event = Event("DATA LIVES", "NO MATCH", "type", "subtype");
  event.AddSDMData("zorv", "test_data", "1"_u8);
  fixture.transport.LogEvent(event);
  ASSERT_EQ(fixture.uploading.Count(), 1u);
  const SDMEvent error = fixture.uploading.Event(0);
  EXPECT_EQ(PathOf(error), "DATA QUALITY|Data Validation|info|missing-event-rule");
  EXPECT_EQ(ValueOf(error, "event.value"), "DATA LIVES|NO MATCH|type|subtype");
  // With no rule there is nothing to compare keys with, so the key lists are absent altogether,
  // even though the event carries zorv.test_data. A key mismatch with nothing in one list gives
  // "[]" instead.
  EXPECT_EQ(ValueOf(error, "zorv.missing_data_keys"), std::nullopt);
  EXPECT_EQ(ValueOf(error, "zorv.unexpected_data_keys"), std::nullopt);
  EXPECT_EQ(fixture.debugging.Paths(), (std::vector<std::string>{"DATA QUALITY|Data Validation|info|missing-event-rule",
                                                                  "DATA LIVES|NO MATCH|type|subtype"}));
  EXPECT_EQ(fixture.debugging.Results(1).mRouting, Routing::NO_ROUTING);
}

// The event has one key the rule wants, lacks zorv.second_data and carries zorv.second_data_extra.
// Unlike an event without a rule, it is still uploaded, directly after its error event.
UTEST("SDMValidatingTransportTests", DataMismatch) {
  ValidatingTransport fixture;
  SDMEvent event = Event("DATA LIVES", "Subcat", "morvex", "approved-too");
  event.AddSDMData("zorv", "test_data", "1"_u8);
  event.AddSDMData("zorv", "second_data_extra", "2"_u8);
  fixture.transport.LogEvent(event);
  const std::vector<std::string> expected = {"DATA QUALITY|Data Validation|info|data-key-mismatch",
                                             "DATA LIVES|Subcat|morvex|approved-too"};
  EXPECT_EQ(fixture.debugging.Paths(), expected);
  ASSERT_EQ(fixture.uploading.Paths(), expected);
  const SDMEvent error = fixture.uploading.Event(0);
  EXPECT_EQ(ValueOf(error, "event.value"), "DATA LIVES|Subcat|morvex|approved-too");
  EXPECT_EQ(ValueOf(error, "zorv.missing_data_keys"), R"(["zorv.second_data"])");
  EXPECT_EQ(ValueOf(error, "zorv.unexpected_data_keys"), R"(["zorv.second_data_extra"])");
  const ValidationResults results = fixture.uploading.Results(1);
  EXPECT_FALSE(results.IsValid());
  EXPECT_EQ(results.mMissingRequiredKeys, std::vector<std::string>{"zorv.second_data"});
  EXPECT_EQ(results.mUnexpectedExtraKeys, std::vector<std::string>{"zorv.second_data_extra"});
  // The unexpected key is stripped from the uploaded event while the declared one stays. The
  // results delivered with it still list the stripped key, so they describe the event as it was
  // before stripping.
  EXPECT_EQ(ValueOf(fixture.uploading.Event(1), "zorv.second_data_extra"), std::nullopt);
  EXPECT_EQ(ValueOf(fixture.uploading.Event(1), "zorv.test_data"), "1");
}

// Three logged events give four debugging deliveries, since the mismatch adds an error event. The
// LOCAL one is not uploaded, which leaves three uploads, and upload index 0 is the second event
// logged.
UTEST("SDMValidatingTransportTests", RoutingTest) {
  ValidatingTransport fixture;
  SDMEvent mismatching = Event("DATA LIVES", "Subcat", "morvex", "approved-too");
  mismatching.AddSDMData("zorv", "test_data", "1"_u8);
  mismatching.AddSDMData("zorv", "second_data_extra", "2"_u8);
  fixture.transport.LogEvent(DataLivesEvent("type", "subtype"));
  fixture.transport.LogEvent(DataLivesEvent("morvex", "subtype"));
  fixture.transport.LogEvent(mismatching);
  EXPECT_EQ(fixture.debugging.Paths(),
            (std::vector<std::string>{"DATA LIVES|Subcat|type|subtype", "DATA LIVES|Subcat|morvex|subtype",
                                      "DATA QUALITY|Data Validation|info|data-key-mismatch",
                                      "DATA LIVES|Subcat|morvex|approved-too"}));
  EXPECT_EQ(fixture.debugging.Results(0).mRouting, Routing::LOCAL);
  ASSERT_EQ(fixture.uploading.Count(), 3u);
  EXPECT_EQ(PathOf(fixture.uploading.Event(0)), "DATA LIVES|Subcat|morvex|subtype");
  EXPECT_EQ(fixture.uploading.Results(0).mRouting, Routing::GLOBAL_APPROVED);
}

// The persistent id affects only events logged between the set and the clear. Exactly three
// uploads also means that this path validates with and without the id, since a mismatch would have
// added an error event.
UTEST("SDMValidatingTransportTests", AddPersistentProjectIDNoObsfucation) {
  ValidatingTransport fixture;
  fixture.transport.LogEvent(DataLivesEvent("morvex", "subtype"));
  fixture.transport.SetPersistentProjectID("project-id-867-5309"_u8, kNotObfuscated);
  fixture.transport.LogEvent(DataLivesEvent("morvex", "subtype"));
  fixture.transport.ClearPersistentProjectID();
  fixture.transport.LogEvent(DataLivesEvent("morvex", "subtype"));
  ASSERT_EQ(fixture.uploading.Count(), 3u);
  EXPECT_EQ(ValueOf(fixture.uploading.Event(0), "zorv.project_id"), std::nullopt);
  EXPECT_EQ(ValueOf(fixture.uploading.Event(1), "zorv.project_id"), "project-id-867-5309");
  EXPECT_EQ(ValueOf(fixture.uploading.Event(2), "zorv.project_id"), std::nullopt);
}

// The rule for this path requires zorv.project_id. With no persistent id set and none on the
// event, the error event comes first and the incomplete event follows it.
UTEST("SDMValidatingTransportTests", AddPersistentProjectIDDictionaryError) {
  ValidatingTransport fixture;
  fixture.transport.LogEvent(DataLivesEvent("morvex", "with-project-id"));
  ASSERT_EQ(fixture.uploading.Count(), 2u);
  EXPECT_EQ(ValueOf(fixture.uploading.Event(0), "zorv.missing_data_keys"), R"(["zorv.project_id"])");
  // The list is present but empty, because a rule was found and no extra key was carried.
  EXPECT_EQ(ValueOf(fixture.uploading.Event(0), "zorv.unexpected_data_keys"), "[]");
  const ValidationResults results = fixture.uploading.Results(1);
  EXPECT_EQ(results.mMissingRequiredKeys, std::vector<std::string>{"zorv.project_id"});
  EXPECT_TRUE(results.mUnexpectedExtraKeys.empty());
}

// The persistent id is added before validation, so it satisfies a rule that requires the key even
// though the event was built without it.
UTEST("SDMValidatingTransportTests", AddPersistentProjectIDDictionaryOK) {
  ValidatingTransport fixture;
  fixture.transport.SetPersistentProjectID("project-id-867-5309"_u8, kNotObfuscated);
  fixture.transport.LogEvent(DataLivesEvent("morvex", "with-project-id"));
  ASSERT_EQ(fixture.debugging.Count(), 1u);
  EXPECT_TRUE(fixture.debugging.Results(0).IsValid());
  ASSERT_EQ(fixture.uploading.Count(), 1u);
  EXPECT_EQ(ValueOf(fixture.uploading.Event(0), "zorv.project_id"), "project-id-867-5309");
}

// When an event already has its own project id, adding the persistent one raises one assertion and
// changes nothing: the event's value wins, and the event is still valid and uploaded.
UTEST("SDMValidatingTransportTests", AddPersistentProjectIDSetSDMEventCollision) {
  ValidatingTransport fixture;
  fixture.transport.SetPersistentProjectID("project-id-867-5309"_u8, kNotObfuscated);
  SDMEvent event = DataLivesEvent("morvex", "with-project-id");
  event.AddSDMData("zorv", "project_id", "project-id-on-sdmevent"_u8);
  // Set up after the event is complete, so the single assertion counted comes from LogEvent.
  zorvcore::debug::ScAssertCapture asserts;
  fixture.transport.LogEvent(event);
  ASSERT_EQ(asserts.Count(), 1u);
  EXPECT_EQ(asserts.Last()->condition, "m_data.find(fullKeyName) == m_data.end()");
  EXPECT_EQ(zorvcore::UTF8ToStd8String(asserts.Last()->message),
            "Attempting to add data with already existing key: zorv.project_id");
  ASSERT_EQ(fixture.uploading.Count(), 1u);
  EXPECT_TRUE(fixture.uploading.Results(0).IsValid());
  EXPECT_EQ(ValueOf(fixture.uploading.Event(0), "zorv.project_id"), "project-id-on-sdmevent");
}

UTEST("SDMValidatingTransportTests", AddPersistentProjectIDSetTwice) {
  ValidatingTransport fixture;
  fixture.transport.SetPersistentProjectID("project-id-first"_u8, kUGCPIIObfuscated);
  fixture.transport.SetPersistentProjectID("project-id-867-5309"_u8, kNotObfuscated);
  fixture.transport.LogEvent(DataLivesEvent("morvex", "subtype"));
  ASSERT_EQ(fixture.uploading.Count(), 1u);
  EXPECT_EQ(ValueOf(fixture.uploading.Event(0), "zorv.project_id"), "project-id-867-5309");
}

UTEST("SDMValidatingTransportTests", AddPersistentProjectIDObfuscated) {
  ValidatingTransport fixture;
  fixture.transport.SetPersistentProjectID("project-id-867-5309"_u8, kUGCPIIObfuscated);
  fixture.transport.LogEvent(DataLivesEvent("morvex", "with-project-id"));
  ASSERT_EQ(fixture.debugging.Count(), 1u);
  ASSERT_EQ(fixture.uploading.Count(), 1u);
  for (const SignalRecorder* recorder : {&fixture.debugging, &fixture.uploading}) {
    const auto hashed = ValueOf(recorder->Event(0), "zorv.project_id");
    ASSERT_TRUE(hashed.has_value());
    EXPECT_NE(*hashed, "project-id-867-5309");
    EXPECT_EQ(hashed->size(), 64u);
  }
}

// Events take their number when logged, whatever their routing: the first is LOCAL and never
// uploaded, yet uses up number 1.
UTEST("SDMValidatingTransportTests", SessionSequence) {
  ValidatingTransport fixture;
  fixture.transport.LogEvent(DataLivesEvent("type", "subtype"));
  fixture.transport.LogEvent(DataLivesEvent("morvex", "subtype"));
  fixture.transport.LogEvent(DataLivesEvent("morvex", "approved-too"));
  // Invalid (no project id): stamped 4, its validation-error event is stamped 5 and delivered before it.
  fixture.transport.LogEvent(DataLivesEvent("morvex", "with-project-id"));
  std::vector<std::string> sequences;
  // Read from the debugging signal because it also receives the LOCAL event; the uploads alone
  // would start at 2. A missing stamp shows up as "none" in the comparison.
  for (const auto& delivery : fixture.debugging.Deliveries()) {
    sequences.push_back(ValueOf(delivery.event, "zorv.session_sequence").value_or("none"));
  }
  EXPECT_EQ(fixture.debugging.Paths(),
            (std::vector<std::string>{"DATA LIVES|Subcat|type|subtype", "DATA LIVES|Subcat|morvex|subtype",
                                      "DATA LIVES|Subcat|morvex|approved-too",
                                      "DATA QUALITY|Data Validation|info|data-key-mismatch",
                                      "DATA LIVES|Subcat|morvex|with-project-id"}));
  EXPECT_EQ(sequences, (std::vector<std::string>{"1", "2", "3", "5", "4"}));
}

}  // namespace
}  // namespace zorvappsupport::analytics
