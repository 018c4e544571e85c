// Where the transport delivers each event (routing x concentrated copy x logging x SDK instance), the
// validation-error events and the violation descriptions, the stamps (sequence numbers, project id), the
// start-up cache and its bound, and the faults of start-up and identity that the transport survives.
#include <gtest/gtest.h>
#include <zorvcore/Assert.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Log.h>
#include <zorvcore/Trace.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "RecordingSDKBinding.h"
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

// Passed to each logging start. A transport ended with FinishInitNoLoggingAllowed gets no session
// id and shows LANTREL_SESSION_ID_NOT_SET in its events instead.
constexpr const char* kSessionID = "lantrelsessionid";

// The object's contents do not matter to these tests; being non-null is enough for the transport
// to expect an SDK instance from the binding.
std::shared_ptr<AdvancedAPIConfigurationKeys> SomeKeys() { return std::make_shared<AdvancedAPIConfigurationKeys>(); }

// Counts exact path matches, so validation-error events that share the signal with the event under
// test do not disturb the result.
std::size_t CountOfPath(const SignalRecorder& recorder, const std::string& path) {
  std::size_t count = 0;
  for (const auto& delivered : recorder.Paths()) count += delivered == path;
  return count;
}

// ---- The delivery table --------------------------------------------------------------------------------

// One rule per routing, both listing "event.count" so that concentrated copies are valid too.
constexpr const char* kRoutingDictionary = R"({"Events": [{"workflow": "TABLE", "subcategory": "Route",
  "children": [
    {"type": "local", "subtype": "event", "routing": "LOCAL", "data": ["event.count"]},
    {"type": "global", "subtype": "event", "routing": "GLOBAL_APPROVED", "data": ["event.count"]}]}]})";

// One row of the table: four inputs and the expected upload. The SDK needs no field of its own,
// because it receives the event exactly when the event is uploaded and an instance exists.
struct DeliveryCase {
  const char* type;  // "local", "global" or "unknown" (no rule)
  bool concentrated;
  bool logging;
  bool sdkInstance;
  bool uploaded;
};

class DeliveryTable : public ::testing::TestWithParam<DeliveryCase> {};

// The debugging signal gets the event once in each row, whatever the routing, so it serves as the
// control: a 0 on the uploading side means that the event was held back there, not that it was
// lost earlier.
TEST_P(DeliveryTable, DeliversByRoutingCopyLoggingAndInstance) {
  const DeliveryCase& testCase = GetParam();
  zorvcore::config::ScClientIdentity identity{testsupport::TestClientIdentity()};
  zorvtest::ScRecordingSDKBinding binding;
  auto validator = std::make_unique<SDMValidator>();
  // The dictionary has to be parsed before the validator is moved into the transport, as the local
  // pointer is empty from then on.
  validator->ParseTaxonomyInPlace(kRoutingDictionary);
  SDMTransport transport(kIfStablePrerelease, std::move(validator), testCase.sdkInstance ? SomeKeys() : nullptr,
                         nullptr);
  // Under this policy the "unknown" rows also produce a missing-event-rule event. That is why the
  // checks below count by path and do not compare totals.
  transport.SetDictionaryViolationPolicy(DictionaryViolationPolicy::kSendErrorEvent);
  if (testCase.sdkInstance) binding.Complete();
  ASSERT_EQ(transport.GetAdvancedAPIInstance() != nullptr, testCase.sdkInstance);
  // Both recorders connect before start-up ends. In the rows without logging the uploading
  // recorder is thus already connected when FinishInitNoLoggingAllowed cuts the upload side off.
  SignalRecorder debugging(transport.GetDebuggingSignal());
  SignalRecorder uploading(transport.GetUploadingSignal());
  if (testCase.logging) {
    transport.FinishInitAndStartSendingEvents(Record("user@MorvexID", ""), kSessionID);
  } else {
    transport.FinishInitNoLoggingAllowed();
  }
  SDMEvent event = Event("TABLE", "Route", testCase.type, "event");
  if (testCase.concentrated) event = Concentrated(event);
  transport.LogEvent(event);

  const std::string path = std::string("TABLE|Route|") + testCase.type + "|event";
  EXPECT_EQ(CountOfPath(debugging, path), 1u);
  EXPECT_EQ(CountOfPath(uploading, path), testCase.uploaded ? 1u : 0u);
  std::size_t toSDK = 0;
  for (const auto& received : binding.Record().All()) toSDK += PathOf(received.event) == path;
  EXPECT_EQ(toSDK, testCase.uploaded && testCase.sdkInstance ? 1u : 0u);
  // Comes after the counts on purpose: flushing releases the merged event, which has the same path
  // as the copy and would be counted as a second delivery.
  if (testCase.concentrated) transport.FlushEventConcentrator();
}

// Builds the full product of 3 types, 2 copy modes, 2 logging modes and 2 instance modes, 24 rows.
// Two of them expect an upload, the plain global event with logging, with and without the SDK, and
// only one of those reaches the SDK.
std::vector<DeliveryCase> AllDeliveryCases() {
  std::vector<DeliveryCase> cases;
  for (const char* type : {"unknown", "local", "global"}) {
    for (const bool concentrated : {false, true}) {
      for (const bool logging : {false, true}) {
        for (const bool sdkInstance : {false, true}) {
          // All three conditions are needed. A global event logged as a concentrated copy gives
          // true && false && true, so it stays local; its data is uploaded later through the
          // merged event.
          const bool uploaded = std::string(type) == "global" && !concentrated && logging;
          cases.push_back({type, concentrated, logging, sdkInstance, uploaded});
        }
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(AllCombinations, DeliveryTable, ::testing::ValuesIn(AllDeliveryCases()),
                         [](const ::testing::TestParamInfo<DeliveryCase>& info) {
                           // Joins the four inputs into names such as globalPlainLoggingWithSDK.
                           // The test framework requires unique names within a suite, so a new
                           // input needs its own part here.
                           return std::string(info.param.type) + (info.param.concentrated ? "Concentrated" : "Plain") +
                                  (info.param.logging ? "Logging" : "NotLogging") +
                                  (info.param.sdkInstance ? "WithSDK" : "WithoutSDK");
                         });

// ---- Validation-error events ---------------------------------------------------------------------------

struct ErrorEventCase {
  const char* name;
  const char* subcategory;
  std::vector<std::string> keys;  // "zorv." keys the event carries
  const char* subtype;            // of the validation-error event
  // No value means that the error event lacks the key altogether, as for a missing rule. A
  // mismatch carries both lists, and a side with nothing to report is the text "[]".
  std::optional<std::string> unexpected;
  std::optional<std::string> missing;
};

class ValidationErrorEvents : public ::testing::TestWithParam<ErrorEventCase> {};

// The error event goes out ahead of the event that caused it, so it is read at index 0. It names
// the faulty event by its full path in event.value.
TEST_P(ValidationErrorEvents, CarryThePathAndTheKeyListsAsJSON) {
  const ErrorEventCase& testCase = GetParam();
  ValidatingTransport fixture;
  SDMEvent event = Event("DATA LIVES", testCase.subcategory, "morvex", "subtype");
  for (const auto& key : testCase.keys) event.AddSDMData("zorv", key.c_str(), "x"_u8);
  fixture.transport.LogEvent(event);

  // The comparison adds 0 or 1. An event under "Subcat" has a rule and is uploaded after its error
  // event, giving 2; one under "NO MATCH" has no routing, so only the error event is uploaded.
  ASSERT_EQ(fixture.uploading.Count(), 1u + (std::string(testCase.subcategory) == "Subcat"));
  const SDMEvent error = fixture.uploading.Event(0);
  EXPECT_EQ(PathOf(error), std::string("DATA QUALITY|Data Validation|info|") + testCase.subtype);
  EXPECT_EQ(ValueOf(error, "event.value"), "DATA LIVES|" + std::string(testCase.subcategory) + "|morvex|subtype");
  EXPECT_EQ(ValueOf(error, "zorv.unexpected_data_keys"), testCase.unexpected);
  EXPECT_EQ(ValueOf(error, "zorv.missing_data_keys"), testCase.missing);
  EXPECT_EQ(error.GetEventPriority(), kNormal);
  // The error event is itself checked against the dictionary and has to pass, key lists included;
  // otherwise each report would cause another.
  EXPECT_TRUE(fixture.uploading.Results(0).IsValid());
}

// The rows fix the order inside the lists. Unexpected keys come out sorted: extra_two is added
// first, yet extra_one leads. Missing keys are not alphabetical: test_data stands before
// second_data.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidationErrorEvents,
    ::testing::Values(
        ErrorEventCase{"NoRule", "NO MATCH", {"test_data"}, "missing-event-rule", std::nullopt, std::nullopt},
        ErrorEventCase{"OneMissing", "Subcat", {"test_data"}, "data-key-mismatch", "[]", R"(["zorv.second_data"])"},
        ErrorEventCase{"BothMissing", "Subcat", {}, "data-key-mismatch", "[]",
                       R"(["zorv.test_data","zorv.second_data"])"},
        ErrorEventCase{"TwoUnexpected", "Subcat", {"test_data", "second_data", "extra_two", "extra_one"},
                       "data-key-mismatch", R"(["zorv.extra_one","zorv.extra_two"])", "[]"},
        ErrorEventCase{"MissingAndUnexpected", "Subcat", {"test_data", "second_data_extra"}, "data-key-mismatch",
                       R"(["zorv.second_data_extra"])", R"(["zorv.second_data"])"}),
    [](const ::testing::TestParamInfo<ErrorEventCase>& info) { return std::string(info.param.name); });

// With this policy the description is raised as an assertion before anything is delivered, and
// both the error event and the original are still uploaded.
TEST(TransportValidation, AssertingPolicyReportsTheDescriptionBeforeTheErrorEvent) {
  ValidatingTransport fixture(DictionaryViolationPolicy::kAssertAndSendErrorEvent);
  // 99 marks "nothing delivered yet". The slot replaces it at the first delivery only, so the
  // original event that follows cannot overwrite the sample.
  std::size_t assertsAtFirstDelivery = 99;
  zorvcore::debug::ScAssertCapture asserts;
  zorvcore::messaging::ScopedConnection watch = fixture.transport.GetDebuggingSignal().Connect(
      [&](const SDMEvent&, const SDMEventStatus&) {
        if (assertsAtFirstDelivery == 99) assertsAtFirstDelivery = asserts.Count();
      },
      0);
  SDMEvent event = Event("DATA LIVES", "Subcat", "morvex", "approved-too");
  // Supplies one of the two required keys, which leaves zorv.second_data as the single entry under
  // the missing data.
  event.AddSDMData("zorv", "test_data", "1"_u8);
  fixture.transport.LogEvent(event);
  ASSERT_EQ(asserts.Count(), 1u);
  EXPECT_EQ(asserts.Last()->condition, "inDataDictionaryResults.IsValid()");
  const std::string description = zorvcore::UTF8ToStd8String(asserts.Last()->message);
  EXPECT_NE(description.find("Missing Required Data:\r\n\tzorv.second_data\r\n"), std::string::npos);
  EXPECT_EQ(assertsAtFirstDelivery, 1u);  // the error event, delivered first, came after it
  EXPECT_EQ(fixture.uploading.Count(), 2u);
}

// The counterpart with the fixture's default policy: the violation is reported through the error
// event alone. The one upload is that event, since an event without a rule is not uploaded.
TEST(TransportValidation, SendingPolicyRaisesNoAssertion) {
  ValidatingTransport fixture;
  zorvcore::debug::ScAssertCapture asserts;
  fixture.transport.LogEvent(Event("DATA LIVES", "NO MATCH", "type", "subtype"));
  EXPECT_EQ(asserts.Count(), 0u);
  EXPECT_EQ(fixture.uploading.Count(), 1u);
}

// A slot that logs an invalid event while an error event is being delivered would start a second
// report inside the first. The transport delivers the nested event to the debugging signal but
// raises an assertion in place of its error event, which ends the recursion.
TEST(TransportValidation, AnErrorEventDeliveredOnTheSameThreadDoesNotNest) {
  ValidatingTransport fixture;
  // Makes the slot log a single nested event. The path check alone would let it log again if a
  // second error event were delivered.
  bool logged = false;
  zorvcore::messaging::ScopedConnection nested = fixture.transport.GetDebuggingSignal().Connect(
      [&](const SDMEvent& event, const SDMEventStatus&) {
        if (!logged && PathOf(event) == "DATA QUALITY|Data Validation|info|missing-event-rule") {
          logged = true;
          fixture.transport.LogEvent(Event("DATA LIVES", "NESTED", "type", "subtype"));
        }
      });
  zorvcore::debug::ScAssertCapture asserts;
  fixture.transport.LogEvent(Event("DATA LIVES", "NO MATCH", "type", "subtype"));
  ASSERT_EQ(asserts.Count(), 1u);
  EXPECT_EQ(asserts.Last()->condition, "!m_sendingErrorEvent");
  EXPECT_EQ(CountOfPath(fixture.debugging, "DATA LIVES|NESTED|type|subtype"), 1u);
  EXPECT_EQ(CountOfPath(fixture.debugging, "DATA QUALITY|Data Validation|info|missing-event-rule"), 1u);
}

// The copy itself stays out of the upload, yet the fault it reveals does not. The rule for this
// path has no event.count, the key a concentrated copy carries, so it is listed as unexpected
// although the event's own data fits.
TEST(TransportValidation, ConcentratedCopyOfAnInvalidEventStillUploadsItsErrorEvent) {
  ValidatingTransport fixture;
  fixture.transport.LogEvent(Concentrated(DataLivesEvent("morvex", "subtype")));
  EXPECT_EQ(fixture.uploading.Paths(),
            std::vector<std::string>{"DATA QUALITY|Data Validation|info|data-key-mismatch"});
  EXPECT_EQ(ValueOf(fixture.uploading.Event(0), "zorv.unexpected_data_keys"), R"(["event.count"])");
  // The debugging signal sees the error event first and the copy second, which is why the copy is
  // read at index 1 below.
  ASSERT_EQ(CountOfPath(fixture.debugging, "DATA LIVES|Subcat|morvex|subtype"), 1u);
  EXPECT_EQ(ValueOf(fixture.debugging.Event(1), "event.count"), std::nullopt);  // removed as unexpected
  fixture.transport.FlushEventConcentrator();
}

// Without a validator there is nothing to check against, so an event with an invented path is
// uploaded with GLOBAL_APPROVED routing, an empty path and two empty key lists.
TEST(TransportValidation, WithoutValidatorEveryEventIsGlobalAndUnchecked) {
  std::unique_ptr<SDMTransport> transport(CreateSDMTransport(kIfStablePrerelease, nullptr));
  EXPECT_EQ(transport->GetDictionaryViolationPolicy(), DictionaryViolationPolicy::kIgnore);
  {
    zorvcore::debug::ScAssertCapture asserts;
    transport->SetDictionaryViolationPolicy(DictionaryViolationPolicy::kSendErrorEvent);
    // The assertion only reports the combination. The policy is stored all the same, as the getter
    // shows after this scope.
    ASSERT_EQ(asserts.Count(), 1u);
    EXPECT_EQ(asserts.Last()->condition,
              "m_Validator || (m_Validator == nullptr && inPolicy == DictionaryViolationPolicy::kIgnore)");
  }
  EXPECT_EQ(transport->GetDictionaryViolationPolicy(), DictionaryViolationPolicy::kSendErrorEvent);
  SignalRecorder uploading(transport->GetUploadingSignal());
  transport->FinishInitAndStartSendingEvents({}, kSessionID);
  transport->LogEvent(Event("NOPE", "Nothing", "knows", "this"));
  ASSERT_EQ(uploading.Count(), 1u);
  EXPECT_EQ(uploading.Results(0), (ValidationResults{{}, Routing::GLOBAL_APPROVED, {}, {}}));
}

// ---- Violation descriptions ----------------------------------------------------------------------------

TEST(ViolationDescription, MismatchLayoutLineByLine) {
  // Fixes the link for the duration of the test, so that the whole text can be compared, line ends
  // included.
  zorvcore::debug::ScDebugEntry link("sdm.dictionary.documentation.url", "https://docs.test/ddj");
  // The results are written by hand, so no dictionary is involved. The event carries no data, and
  // both key lists in the text come from these results, in the order given here.
  const ValidationResults results{"DATA LIVES|Subcat|morvex|approved-too"_u8, Routing::GLOBAL_APPROVED,
                                  {"zorv.second_data", "zorv.third_data"}, {"zorv.second_data_extra"}};
  EXPECT_EQ(zorvcore::UTF8ToStd8String(SDMTransport::GetDictionaryViolationDescription(
                Event("DATA LIVES", "Subcat", "morvex", "approved-too"), results)),
            "Mismatch in data elements between Data Dictionary and C++\r\n"
            "See https://docs.test/ddj\r\n"
            "eventPath: DATA LIVES|Subcat|morvex|approved-too\r\n"
            "Missing Required Data:\r\n"
            "\tzorv.second_data\r\n"
            "\tzorv.third_data\r\n"
            "Unexpected Extra Data:\r\n"
            "\tzorv.second_data_extra\r\n");
}

// A routing of NO_ROUTING selects this layout, which lists the event's own data in place of key
// lists. Entries are sorted by key, so session_sequence precedes test_data although it is added
// later, and the entry with a privacy kind is left out entirely, key and value.
TEST(ViolationDescription, MissingRuleLayoutListsTheDataButNotThePrivateValues) {
  zorvcore::debug::ScDebugEntry link("sdm.dictionary.documentation.url", "https://docs.test/ddj");
  SDMEvent event = Event("DATA LIVES", "NO MATCH", "type", "subtype");
  event.AddSDMData("zorv", "test_data", "1"_u8);
  event.AddSDMData("zorv", "session_sequence", "7"_u8);
  event.AddSDMData("zorv", "secret", "hidden"_u8, kUGCPIIObfuscated);
  const ValidationResults results{"DATA LIVES|NO MATCH|type|subtype"_u8, Routing::NO_ROUTING, {}, {}};
  EXPECT_EQ(zorvcore::UTF8ToStd8String(SDMTransport::GetDictionaryViolationDescription(event, results)),
            "Missing dictionary rule or routing == NOT_IMPLEMENTED\r\n"
            "See https://docs.test/ddj\r\n"
            "eventPath: DATA LIVES|NO MATCH|type|subtype\r\n"
            "Custom Metadata:\r\n"
            "\tzorv.session_sequence : 7\r\n"
            "\tzorv.test_data : 1\r\n");
}

TEST(ViolationDescription, TheLinkHasADefault) {
  // Takes the entry away, which forces the built-in link. The check looks only at the start of the
  // link, so the default address can change without breaking the test.
  zorvcore::debug::ScDebugEntry link("sdm.dictionary.documentation.url", std::nullopt);
  const std::string text = zorvcore::UTF8ToStd8String(SDMTransport::GetDictionaryViolationDescription(
      Event("DATA LIVES", "NO MATCH", "type", "subtype"), ValidationResults{}));
  EXPECT_NE(text.find("\r\nSee https://"), std::string::npos);
}

// ---- Stamps --------------------------------------------------------------------------------------------

TEST(TransportStamps, SequenceNumbersPerTransportAcrossCacheConcentratorAndRoutes) {
  // Follows two transports through one mixed run, to show that each counts for itself and that
  // only events sent in their own right use up a number. Two "merged" logs come before "later",
  // which still gets 2; the merged event takes 3 when it is flushed.
  zorvcore::config::ScClientIdentity identity{testsupport::TestClientIdentity()};
  std::unique_ptr<SDMTransport> first(CreateSDMTransport(kIfStablePrerelease, nullptr));
  std::unique_ptr<SDMTransport> second(CreateSDMTransport(kIfStablePrerelease, nullptr));
  SignalRecorder firstSeen(first->GetDebuggingSignal());
  SignalRecorder secondSeen(second->GetDebuggingSignal());
  first->LogEvent(Event("APP", "Lifecycle", "init", "cached"));                // 1, cached
  // Before start-up ends a concentrated event yields no copy. The recorder therefore sees one
  // unnumbered "merged", from the second log, and not two.
  first->LogEvent(Concentrated(Event("APP", "Lifecycle", "init", "merged")));  // concentrator only
  second->LogEvent(Event("APP", "Lifecycle", "init", "other"));                // 1 of the second
  // Replays the cached event with the number it received when it was logged, so numbers follow the
  // order of logging and not that of delivery.
  first->FinishInitAndStartSendingEvents({}, kSessionID);
  second->FinishInitAndStartSendingEvents({}, kSessionID);
  first->LogEvent(Concentrated(Event("APP", "Lifecycle", "init", "merged")));  // copy, no number
  first->LogEvent(Event("APP", "Lifecycle", "init", "later"));                 // 2
  first->FlushEventConcentrator();                                             // merged: 3

  std::vector<std::string> numbers;
  for (const auto& delivery : firstSeen.Deliveries()) {
    // An event without the key is written as "none", which keeps the unnumbered copy visible in
    // the comparison.
    numbers.push_back(PathOf(delivery.event) + "=" +
                      ValueOf(delivery.event, "zorv.session_sequence").value_or("none"));
  }
  EXPECT_EQ(numbers, (std::vector<std::string>{"APP|Lifecycle|init|cached=1", "APP|Lifecycle|init|merged=none",
                                               "APP|Lifecycle|init|later=2", "APP|Lifecycle|init|merged=3"}));
  ASSERT_EQ(secondSeen.Count(), 1u);
  EXPECT_EQ(ValueOf(secondSeen.Event(0), "zorv.session_sequence"), "1");
}

// The project id is stamped when an event is logged. The first event waits in the cache while the
// id changes to "project-hidden", and still leaves with "project-cached" at start-up.
TEST(TransportStamps, ProjectIDPlainOrAsThePrivacyDigest) {
  zorvcore::config::ScClientIdentity identity{testsupport::TestClientIdentity()};
  std::unique_ptr<SDMTransport> transport(CreateSDMTransport(kIfStablePrerelease, nullptr));
  SignalRecorder uploading(transport->GetUploadingSignal());
  transport->SetPersistentProjectID("project-cached"_u8, kNotObfuscated);
  transport->LogEvent(Event("APP", "Lifecycle", "init", "cached"));
  transport->SetPersistentProjectID("project-hidden"_u8, kUGCPIIObfuscated);
  transport->FinishInitAndStartSendingEvents({}, kSessionID);
  transport->LogEvent(Event("APP", "Lifecycle", "init", "hidden"));
  transport->SetPersistentProjectID(""_u8, kNotObfuscated);
  transport->LogEvent(Event("APP", "Lifecycle", "init", "none"));

  // The expected digest is computed from the same key, value and privacy kind, so no digest text
  // is written into the test.
  SDMEvent digest = Event("APP", "Lifecycle", "init", "digest");
  digest.AddSDMData("zorv", "project_id", "project-hidden"_u8, kUGCPIIObfuscated);
  digest.ObfuscatePrivacyData(nullptr);
  ASSERT_EQ(uploading.Count(), 3u);
  EXPECT_EQ(ValueOf(uploading.Event(0), "zorv.project_id"), "project-cached");  // the id set when it was logged
  EXPECT_EQ(ValueOf(uploading.Event(1), "zorv.project_id"), ValueOf(digest, "zorv.project_id"));
  // The event's data holds the digest, while the plain id remains available to subscribers through
  // GetPrivacyData().
  EXPECT_EQ(uploading.Event(1).GetPrivacyData().at("zorv.project_id"), "project-hidden"_u8);
  EXPECT_EQ(ValueOf(uploading.Event(2), "zorv.project_id"), std::nullopt);
}

// ---- Start-up --------------------------------------------------------------------------------------------

TEST(TransportStartUp, CacheKeepsTheNewestTenThousandAndCountsTheDrop) {
  zorvcore::config::ScClientIdentity identity{testsupport::TestClientIdentity()};
  // The drop is reported as a trace, so the module's level has to be raised before the transport
  // is used. It is set to -1 once start-up, which writes that trace, is over.
  zorvcore::debug::SetTraceLevel("zorvappsupport", 5);
  zorvcore::debug::ScTraceCapture traces;
  std::unique_ptr<SDMTransport> transport(CreateSDMTransport(kIfStablePrerelease, nullptr));
  SignalRecorder uploading(transport->GetUploadingSignal());
  zorvcore::debug::ScAssertCapture asserts;
  // Logs one event more than the bound, with values from 0 to 10000. The last one pushes out the
  // oldest, value 0, so the count of dropped events is 1.
  for (int index = 0; index < 10001; ++index) {
    SDMEvent event = Event("APP", "Lifecycle", "init", "launch");
    event.AddValue(static_cast<std::int32_t>(index));
    transport->LogEvent(event);
  }
  ASSERT_EQ(asserts.Count(), 1u);
  EXPECT_NE(zorvcore::UTF8ToStd8String(asserts.Last()->message).find("More than 10000 events"), std::string::npos);
  EXPECT_EQ(transport->GetDroppedEventCount(), 1u);
  transport->FinishInitAndStartSendingEvents({}, kSessionID);
  zorvcore::debug::SetTraceLevel("zorvappsupport", -1);
  const auto deliveries = uploading.Deliveries();
  ASSERT_EQ(deliveries.size(), 10000u);
  for (std::size_t index = 0; index < deliveries.size(); ++index) {
    // The first surviving value is 1, hence the offset: position 0 holds 1 and position 9999 holds
    // 10000. This checks both which event was dropped and that the replay keeps the order.
    ASSERT_EQ(ValueOf(deliveries[index].event, "event.value"), std::to_string(index + 1));
  }
  // Other traces may be captured as well, so the message may stand in any record.
  bool traced = false;
  for (const auto& record : traces.Records()) {
    traced |= zorvcore::UTF8ToStd8String(record.text).find("1 analytics events dropped") != std::string::npos;
  }
  EXPECT_TRUE(traced);
}

// With a bound of 3 and 5 events, 2 are dropped but only one assertion is raised: the overflow is
// reported once, while the counter goes on.
TEST(TransportStartUp, TheCacheBoundIsASetting) {
  zorvcore::debug::ScDebugEntry bound("sdm.logging.max.cached.events", "3");
  std::unique_ptr<SDMTransport> transport(CreateSDMTransport(kIfStablePrerelease, nullptr));
  zorvcore::debug::ScAssertCapture asserts;
  for (int index = 0; index < 5; ++index) transport->LogEvent(Event("APP", "Lifecycle", "init", "launch"));
  EXPECT_EQ(asserts.Count(), 1u);
  EXPECT_TRUE(asserts.Contains("More than 3 events"));
  EXPECT_EQ(transport->GetDroppedEventCount(), 2u);
}

// Destroying the transport must not deliver the cached events or raise an assertion; it only
// traces how many were lost.
TEST(TransportStartUp, EventsOfATransportThatNeverStartedAreCountedWhenItGoes) {
  zorvcore::debug::SetTraceLevel("zorvappsupport", 5);
  zorvcore::debug::ScTraceCapture traces;
  {
    std::unique_ptr<SDMTransport> transport(CreateSDMTransport(kIfStablePrerelease, nullptr));
    SignalRecorder debugging(transport->GetDebuggingSignal());
    zorvcore::debug::ScAssertCapture asserts;
    for (int index = 0; index < 3; ++index) transport->LogEvent(Event("APP", "Lifecycle", "init", "launch"));
    // Destroys the transport while the recorder and the assertion capture are still alive, so
    // anything it did on the way out would show up in the two counts below.
    transport.reset();
    EXPECT_EQ(asserts.Count(), 0u);
    EXPECT_EQ(debugging.Count(), 0u);
  }
  zorvcore::debug::SetTraceLevel("zorvappsupport", -1);
  // Stops the test if nothing was traced, because back() on an empty container is undefined
  // behaviour.
  ASSERT_FALSE(traces.Records().empty());
  EXPECT_NE(zorvcore::UTF8ToStd8String(traces.Records().back().text).find("3 analytics events dropped"),
            std::string::npos);
}

TEST(TransportStartUp, AnExceptionInOneCachedEventIsReportedAndTheReplayGoesOn) {
  zorvcore::config::ScClientIdentity identity{testsupport::TestClientIdentity()};
  std::unique_ptr<SDMTransport> transport(CreateSDMTransport(kIfStablePrerelease, nullptr));
  // Throws for the middle event only. The debugging signal is served before the uploading one, so
  // the exception also keeps "second" from being uploaded, while its neighbours are unaffected.
  zorvcore::messaging::ScopedConnection throwing = transport->GetDebuggingSignal().Connect(
      [](const SDMEvent& event, const SDMEventStatus&) {
        if (ValueOf(event, "event.subtype") == "second") throw std::runtime_error("a slot failed");
      });
  SignalRecorder uploading(transport->GetUploadingSignal());
  for (const char* subtype : {"first", "second", "third"}) {
    transport->LogEvent(Event("APP", "Lifecycle", "init", subtype));
  }
  zorvcore::logging::ScLogCapture log;
  transport->FinishInitAndStartSendingEvents({}, kSessionID);
  EXPECT_EQ(uploading.Paths(), (std::vector<std::string>{"APP|Lifecycle|init|first", "APP|Lifecycle|init|third"}));
  ASSERT_EQ(log.Count(), 1u);
  EXPECT_NE(log.Records()[0]->message.find("a slot failed"), std::string::npos);
  // Start-up counts as complete in spite of the failed event, so a faulty subscriber cannot leave
  // the transport caching.
  EXPECT_TRUE(transport->FinishInitComplete());
}

// The second start replaces the identity but finds the cache already emptied. The cached event was
// logged before any identity was known and carries the first one, so the identity is added at
// delivery; the later event carries the second.
TEST(TransportStartUp, StartingTwiceSendsTheCacheOnce) {
  std::unique_ptr<SDMTransport> transport(CreateSDMTransport(kIfStablePrerelease, nullptr));
  SignalRecorder uploading(transport->GetUploadingSignal());
  transport->LogEvent(Event("APP", "Lifecycle", "init", "launch"));
  transport->FinishInitAndStartSendingEvents(Record("first@MorvexID", ""), kSessionID);
  transport->FinishInitAndStartSendingEvents(Record("second@MorvexID", ""), kSessionID);
  transport->LogEvent(Event("APP", "Lifecycle", "init", "later"));
  ASSERT_EQ(uploading.Count(), 2u);
  EXPECT_EQ(ValueOf(uploading.Event(0), "event.user_guid"), "first@MorvexID");
  EXPECT_EQ(ValueOf(uploading.Event(1), "event.user_guid"), "second@MorvexID");
}

TEST(TransportStartUp, AMorvexIDWithoutAtSignIsReportedOnceAndReplaced) {
  std::unique_ptr<SDMTransport> transport(CreateSDMTransport(kIfStablePrerelease, nullptr));
  SignalRecorder uploading(transport->GetUploadingSignal());
  zorvcore::debug::ScAssertCapture asserts;
  transport->FinishInitAndStartSendingEvents(Record("plainuser", ""), kSessionID);
  EXPECT_EQ(asserts.Count(), 1u);
  EXPECT_NO_THROW(transport->LogEvent(Event("APP", "Lifecycle", "init", "one")));
  EXPECT_NO_THROW(transport->LogEvent(Event("APP", "Lifecycle", "init", "two")));
  EXPECT_EQ(asserts.Count(), 1u);
  ASSERT_EQ(uploading.Count(), 2u);
  EXPECT_EQ(ValueOf(uploading.Event(1), "event.user_guid"), "NOPERSONGUID@MorvexID");
}

TEST(TransportStartUp, NoLoggingDisconnectsUploadsAndKeepsTheDebuggingSignal) {
  std::unique_ptr<SDMTransport> transport(CreateSDMTransport(kIfStablePrerelease, nullptr));
  // True with no subscriber at all: until start-up ends, events are cached for whoever connects
  // later. Afterwards the answer depends on the connections.
  EXPECT_TRUE(transport->IsLogging());
  // Held by pointer so that the recorder can be disconnected in the middle of the test.
  auto debugging = std::make_unique<SignalRecorder>(transport->GetDebuggingSignal());
  SignalRecorder uploadingBefore(transport->GetUploadingSignal());
  for (int index = 0; index < 3; ++index) transport->LogEvent(Event("APP", "Lifecycle", "init", "launch"));
  // The cache is still replayed, but only to the debugging signal; the uploading recorder is
  // disconnected and none of the three events reaches it.
  transport->FinishInitNoLoggingAllowed();
  EXPECT_EQ(debugging->Count(), 3u);
  EXPECT_EQ(uploadingBefore.Count(), 0u);
  EXPECT_EQ(transport->GetUploadingSignal().GetNumConnections(), 0u);
  EXPECT_TRUE(transport->IsLogging());
  debugging.reset();
  // With uploads cut off, the debugging recorder was the last connection, so removing it ends
  // logging.
  EXPECT_FALSE(transport->IsLogging());
  SignalRecorder debuggingAfter(transport->GetDebuggingSignal());
  // Connects to the uploading signal after the refusal. It still receives nothing, so the ban is a
  // lasting state and not just a one-time disconnection.
  SignalRecorder uploadingAfter(transport->GetUploadingSignal());
  EXPECT_TRUE(transport->IsLogging());
  transport->LogEvent(Event("APP", "Lifecycle", "init", "later"));
  EXPECT_EQ(debuggingAfter.Count(), 1u);
  EXPECT_EQ(uploadingAfter.Count(), 0u);
  EXPECT_EQ(ValueOf(debuggingAfter.Event(0), "event.session_guid"), "LANTREL_SESSION_ID_NOT_SET");
}

TEST(TransportStartUp, DictionaryTimingEventFromTheLoadStatistics) {
  zorvcore::config::ScClientIdentity identity{testsupport::TestClientIdentity()};
  SDMTransport transport(kIfStablePrerelease, std::make_unique<SDMValidator>(), nullptr, nullptr);
  transport.SetDictionaryViolationPolicy(DictionaryViolationPolicy::kSendErrorEvent);
  SignalRecorder uploading(transport.GetUploadingSignal());
  transport.LogDictionaryLoadTiming();  // nothing loaded yet: nothing logged
  transport.LoadBundledDictionariesSync();
  // The statistics exist now, so this call logs the event. Start-up has not ended yet, so the
  // event waits in the cache and is uploaded by the next line.
  transport.LogDictionaryLoadTiming();
  transport.FinishInitAndStartSendingEvents({}, kSessionID);
  ASSERT_EQ(uploading.Paths(), std::vector<std::string>{"PERFORMANCE|Lifecycle|complete|init-data-dictionaries"});
  EXPECT_TRUE(uploading.Results(0).IsValid());  // the shipped rule lists its three keys
  // A second validator loads the same dictionaries to supply the expected file count, so adding a
  // dictionary does not break the test. Duration and size are only checked for presence, as a
  // duration differs from run to run.
  const LoadPerfData loaded = SDMValidator().LoadBundledDictionaries();
  EXPECT_EQ(ValueOf(uploading.Event(0), "content.count"), std::to_string(loaded.mNumberOfFilesLoaded));
  EXPECT_TRUE(ValueOf(uploading.Event(0), "zorv.event_duration_ms").has_value());
  EXPECT_TRUE(ValueOf(uploading.Event(0), "content.size_kb").has_value());
}

// Two calls share one assertion: loading reports the absent validator, and the timing call then
// stays silent because there are no statistics. The transport is already started, so a timing
// event would have reached the debugging recorder at once.
TEST(TransportStartUp, LoadingWithoutValidatorIsReportedAndLogsNoTiming) {
  std::unique_ptr<SDMTransport> transport(CreateSDMTransport(kIfStablePrerelease, nullptr));
  SignalRecorder debugging(transport->GetDebuggingSignal());
  transport->FinishInitAndStartSendingEvents({}, kSessionID);
  zorvcore::debug::ScAssertCapture asserts;
  transport->LoadBundledDictionariesSync();
  transport->LogDictionaryLoadTiming();
  ASSERT_EQ(asserts.Count(), 1u);
  EXPECT_EQ(asserts.Last()->condition, "m_Validator");
  EXPECT_EQ(debugging.Count(), 0u);
}

}  // namespace
}  // namespace zorvappsupport::analytics
