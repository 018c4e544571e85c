// The transport and the analytics SDK binding: the binding's statuses, the status callback, the copy the
// SDK receives, and what happens when the SDK or its factory misbehaves.
#include <gtest/gtest.h>
#include <zorvcore/AppState.h>
#include <zorvcore/Assert.h>
#include <zorvcore/DebugDatabase.h>
#include <zorvcore/Log.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RecordingSDKBinding.h"
#include "zorvappsupport/analytics/SDMTransport.h"
#include "zorvappsupport/analytics/selftest/TransportTestSupport.h"

namespace zorvappsupport::analytics {
namespace {

using namespace zorvcore::literals;
using testsupport::Event;
using testsupport::PathOf;
using testsupport::SignalRecorder;
using testsupport::ValueOf;
using zorvtest::BindingBehaviour;

// Handed over when a transport starts sending. No test in this suite reads it back; the SDK copy
// test only checks that the session key is gone.
constexpr const char* kSessionID = "lantrelsessionid";

// A transport configured for the SDK with a recording status callback.
struct SDKTransport {
  // The keys object is what turns the SDK on: with a non-null one the status starts at
  // kConfigured, while the null passed in WithoutKeysTheStatusStaysNotConfigured leaves it at
  // kNotConfigured. The callback captures this and reads statuses when it runs, so a fixture must
  // stay at the address where it was built.
  explicit SDKTransport(std::unique_ptr<SDMValidator> validator = nullptr)
      : transport(kIfStablePrerelease, std::move(validator), std::make_shared<AdvancedAPIConfigurationKeys>(),
                  [this](AdvancedAPIStatus status) { statuses->push_back(status); }) {}

  // Members are built in declaration order and destroyed in reverse, so the test identity is in
  // place before the transport's constructor runs and is released only after the transport is
  // gone.
  zorvcore::config::ScClientIdentity identity{testsupport::TestClientIdentity()};
  // Must stay above transport: the callback dereferences this pointer, so the vector has to exist
  // from the transport's construction until its destruction ends.
  std::shared_ptr<std::vector<AdvancedAPIStatus>> statuses = std::make_shared<std::vector<AdvancedAPIStatus>>();
  SDMTransport transport;
};

// Completing the binding has no effect on a transport without keys: the factory count stays at 0,
// the callback stays silent and the status does not move.
TEST(SDKBinding, WithoutKeysTheStatusStaysNotConfigured) {
  zorvtest::ScRecordingSDKBinding binding;
  std::vector<AdvancedAPIStatus> statuses;
  SDMTransport transport(kIfStablePrerelease, nullptr, nullptr,
                         [&](AdvancedAPIStatus status) { statuses.push_back(status); });
  binding.Complete();
  EXPECT_EQ(transport.GetAdvancedAPIStatus(), kNotConfigured);
  EXPECT_EQ(binding.Record().Factories(), 0);
  EXPECT_TRUE(statuses.empty());
}

// One way the binding can behave, with the state the transport must reach. Only the row that makes
// an instance ends in kInitialized; a missing factory, an empty result and a throwing factory all
// fall back to kConfigured, and only kFails gives kInitializationError.
struct StatusCase {
  const char* name;
  BindingBehaviour behaviour;
  AdvancedAPIStatus status;                  // after the binding's initializer ended
  std::vector<AdvancedAPIStatus> callbacks;  // what the status callback received
  const char* reported;                      // an assertion message, or "" for none of the transport's
  // Whether GetAdvancedAPIInstance() returns a non-null pointer once the initializer has ended.
  bool instance;
};

class SDKStatuses : public ::testing::TestWithParam<StatusCase> {};

// Checks the status twice, because the transport reports kConfigured from construction until
// Complete() runs the initializer. The callback fires once in each row, even where the status ends
// as it began: NoFactory stays at kConfigured and still delivers {kConfigured}.
TEST_P(SDKStatuses, FollowTheBindingsInitializer) {
  const StatusCase& testCase = GetParam();
  zorvtest::ScRecordingSDKBinding binding(testCase.behaviour);
  SDKTransport fixture;
  EXPECT_EQ(fixture.transport.GetAdvancedAPIStatus(), kConfigured);
  // Opened after the fixture is built, so the assertions it holds come from the binding's
  // completion and not from the transport's construction.
  zorvcore::debug::ScAssertCapture asserts;
  binding.Complete();
  EXPECT_EQ(fixture.transport.GetAdvancedAPIStatus(), testCase.status);
  EXPECT_EQ(*fixture.statuses, testCase.callbacks);
  EXPECT_EQ(fixture.transport.GetAdvancedAPIInstance() != nullptr, testCase.instance);
  if (*testCase.reported) {
    EXPECT_TRUE(asserts.Contains(testCase.reported));
  }
  // The exact count is checked for this behaviour alone. The throwing factory expects the same
  // message, but its row only requires that the message is among those captured.
  if (testCase.behaviour == BindingBehaviour::kFactoryMakesNone) {
    EXPECT_EQ(asserts.Count(), 1u);  // reported once
  }
  EXPECT_STREQ(GetAdvancedAPIStatusText(fixture.transport.GetAdvancedAPIStatus()),
               GetAdvancedAPIStatusText(testCase.status));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SDKStatuses,
    ::testing::Values(
        StatusCase{"Instance", BindingBehaviour::kMakesInstance, kInitialized, {kInitialized}, "", true},
        StatusCase{"Failure", BindingBehaviour::kFails, kInitializationError, {kInitializationError},
                   "the SDK binding could not start", false},
        StatusCase{"NoFactory", BindingBehaviour::kNoFactory, kConfigured, {kConfigured},
                   "Missing zorvmaruvo library. No events will be sent to maruvo-ingest.", false},
        StatusCase{"FactoryMakesNone", BindingBehaviour::kFactoryMakesNone, kConfigured, {kConfigured},
                   "The SDK factory made no instance.", false},
        StatusCase{"FactoryThrows", BindingBehaviour::kFactoryThrows, kConfigured, {kConfigured},
                   "The SDK factory made no instance.", false}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

TEST(SDKBinding, StatusTexts) {
  EXPECT_STREQ(GetAdvancedAPIStatusText(kNotConfigured), "Not configured.");
  EXPECT_STREQ(GetAdvancedAPIStatusText(kConfigured),
               "Configured, no instance allocated. is the zorvmaruvo library included in your project?");
  EXPECT_STREQ(GetAdvancedAPIStatusText(kInitialized), "Instance allocated and initialized.");
  EXPECT_STREQ(GetAdvancedAPIStatusText(kInitializationError), "Error during initialization.");
  // The cast value 2 has no text of its own, so it reaches the default branch. A new enumerator
  // with that value and its own text would break this line.
  EXPECT_STREQ(GetAdvancedAPIStatusText(static_cast<AdvancedAPIStatus>(2)),
               "command error. Default in switch statement.");
}

TEST(SDKBinding, TheFactoryGetsTheKeysTheCommonMetadataAndFalse) {
  zorvtest::ScRecordingSDKBinding binding;
  SDKTransport fixture;
  binding.Complete();
  // Stops the test here if the factory did not run, since the lines below read what that call
  // recorded and dereference the instance it made.
  ASSERT_EQ(binding.Record().Factories(), 1);
  EXPECT_FALSE(binding.Record().FactoryFlag());
  EXPECT_EQ(binding.Record().Metadata().at("source.name"), "TEST"_u8);
  EXPECT_EQ(fixture.transport.GetAdvancedAPIInstance()->GetDescription(), "recording SDK");
}

// Pins the order of the two effects. The slot samples the assertion count while the uploading
// signal is being delivered and must see 0; after LogEvent returns the count is 1. Subscribers
// therefore get the event even though the SDK loses it.
TEST(SDKBinding, UploadWithoutInstanceReportsTheLossAfterTheUploadingSignal) {
  zorvtest::ScRecordingSDKBinding binding;  // never completed: no instance
  SDKTransport fixture;
  zorvcore::debug::ScAssertCapture asserts;
  // Starts without a value, so a slot that did not run fails the comparison with 0 instead of
  // passing for "no assertions yet".
  std::optional<std::size_t> assertsDuringUpload;
  zorvcore::messaging::ScopedConnection upload = fixture.transport.GetUploadingSignal().Connect(
      [&](const SDMEvent&, const SDMEventStatus&) { assertsDuringUpload = asserts.Count(); });
  fixture.transport.FinishInitAndStartSendingEvents({}, kSessionID);
  fixture.transport.LogEvent(Event("APP", "Lifecycle", "init", "launch"));
  EXPECT_EQ(assertsDuringUpload, 0u);
  ASSERT_EQ(asserts.Count(), 1u);
  EXPECT_EQ(asserts.Last()->condition, "m_advancedAPIInstance");
  EXPECT_EQ(zorvcore::UTF8ToStd8String(asserts.Last()->message),
            "Maruvo SDK intended but not initialized. Losing events.");
}

// One event yields two different copies. Both lack the identity keys, although the start record
// names a user and a service level, because an instance exists. The unexpected key splits them:
// the validator's clean-up removes zorv.second_data_extra from the signal's copy, while the SDK's
// copy still holds "2".
TEST(SDKBinding, TheSDKCopyHasNoIdentityAndKeepsUnexpectedKeys) {
  zorvtest::ScRecordingSDKBinding binding;
  SDKTransport fixture(testsupport::DataLivesValidator());
  fixture.transport.SetDictionaryViolationPolicy(DictionaryViolationPolicy::kSendErrorEvent);
  binding.Complete();
  SignalRecorder uploading(fixture.transport.GetUploadingSignal());
  fixture.transport.FinishInitAndStartSendingEvents(testsupport::Record("user@MorvexID", "paid"), kSessionID);
  SDMEvent event = testsupport::DataLivesEvent("morvex", "approved-too");
  // The rule for this path does not list the key, which is what triggers the data-key-mismatch
  // event ahead of the original.
  event.AddSDMData("zorv", "second_data_extra", "2"_u8);
  event.AddSDMData("zorv", "private_value", "secret"_u8, kUGCPIIObfuscated);
  fixture.transport.LogEvent(event);

  ASSERT_EQ(uploading.Paths(), (std::vector<std::string>{"DATA QUALITY|Data Validation|info|data-key-mismatch",
                                                          "DATA LIVES|Subcat|morvex|approved-too"}));
  const auto received = binding.Record().All();
  ASSERT_EQ(received.size(), 2u);
  // Index 0 is the validation-error event, which the SDK receives as well, so the logged event is
  // at index 1 here and in the uploading recorder. The reference stays valid because received is a
  // local copy that lives to the end of the test.
  const SDMEvent& sdkCopy = received[1].event;
  const SDMEvent signalCopy = uploading.Event(1);
  for (const char* identityKey : {"event.user_guid", "event.session_guid", "user.service_level"}) {
    EXPECT_EQ(ValueOf(sdkCopy, identityKey), std::nullopt) << identityKey;
    EXPECT_EQ(ValueOf(signalCopy, identityKey), std::nullopt) << identityKey;
  }
  EXPECT_EQ(ValueOf(sdkCopy, "zorv.second_data_extra"), "2");
  EXPECT_EQ(ValueOf(signalCopy, "zorv.second_data_extra"), std::nullopt);
  SDMEvent digest = Event("APP", "Lifecycle", "init", "digest");
  digest.AddSDMData("zorv", "private_value", "secret"_u8, kUGCPIIObfuscated);
  digest.ObfuscatePrivacyData(nullptr);
  EXPECT_EQ(ValueOf(sdkCopy, "zorv.private_value"), ValueOf(digest, "zorv.private_value"));
  EXPECT_EQ(ValueOf(sdkCopy, "source.name"), "TEST");
  EXPECT_EQ(received[1].status.mValidationResults, uploading.Results(1));
}

struct PriorityCase {
  const char* name;
  // No value means that the debug entry is absent, which is a different case from an entry with
  // some other text.
  std::optional<const char*> entry;
  SDMEventPriority toSDK;
};

class ForceImmediateSend : public ::testing::TestWithParam<PriorityCase> {};

// The comparison is exact and case-sensitive: "true" gives kImmediate, while "TRUE" and "1" leave
// kNormal just as an absent entry does.
TEST_P(ForceImmediateSend, OnlyTrueGivesTheSDKCopyPriorityZero) {
  const PriorityCase& testCase = GetParam();
  // Set before the transport is built and held until the test ends, so the setting is in force
  // whether it is read at construction or for each event.
  zorvcore::debug::ScDebugEntry entry("maruvo-force-immediate-send",
                                      testCase.entry ? std::optional<std::string_view>(*testCase.entry) : std::nullopt);
  zorvtest::ScRecordingSDKBinding binding;
  SDKTransport fixture;
  binding.Complete();
  SignalRecorder uploading(fixture.transport.GetUploadingSignal());
  fixture.transport.FinishInitAndStartSendingEvents({}, kSessionID);
  fixture.transport.LogEvent(Event("APP", "Lifecycle", "init", "launch"));
  ASSERT_EQ(binding.Record().Count(), 1u);
  EXPECT_EQ(binding.Record().All()[0].priority, testCase.toSDK);
  // The uploading signal's copy stays at kNormal in all four rows, so the setting changes the
  // SDK's copy and not the event that subscribers see.
  EXPECT_EQ(uploading.Event(0).GetEventPriority(), kNormal);
}

INSTANTIATE_TEST_SUITE_P(Cases, ForceImmediateSend,
                         ::testing::Values(PriorityCase{"Absent", std::nullopt, kNormal},
                                           PriorityCase{"True", "true", kImmediate},
                                           PriorityCase{"UpperCase", "TRUE", kNormal},
                                           PriorityCase{"One", "1", kNormal}),
                         [](const ::testing::TestParamInfo<PriorityCase>& info) {
                           return std::string(info.param.name);
                         });

// The exception must end inside LogEvent and leave one log record with its text. ThrowOnNextEvent
// affects a single event, so "refused" is not recorded and "accepted" is the only entry, at index
// 0.
TEST(SDKBinding, AnExceptionOfTheSDKIsLoggedAndTheNextEventArrives) {
  zorvtest::ScRecordingSDKBinding binding;
  SDKTransport fixture;
  binding.Complete();
  fixture.transport.FinishInitAndStartSendingEvents({}, kSessionID);
  binding.Record().ThrowOnNextEvent();
  zorvcore::logging::ScLogCapture log;
  EXPECT_NO_THROW(fixture.transport.LogEvent(Event("APP", "Lifecycle", "init", "refused")));
  ASSERT_EQ(log.Count(), 1u);
  EXPECT_NE(log.Records()[0]->message.find("the SDK refused the event"), std::string::npos);
  fixture.transport.LogEvent(Event("APP", "Lifecycle", "init", "accepted"));
  ASSERT_EQ(binding.Record().Count(), 1u);
  EXPECT_EQ(PathOf(binding.Record().All()[0].event), "APP|Lifecycle|init|accepted");
}

// The identity is decided for each event at delivery. With no instance yet, "before" carries the
// user; once Complete() has made one, "after" goes out without it, although the transport was
// started only once.
TEST(SDKBinding, EventsBeforeTheInstanceCarryTheIdentityLaterOnesDoNot) {
  zorvtest::ScRecordingSDKBinding binding;
  SDKTransport fixture;
  SignalRecorder debugging(fixture.transport.GetDebuggingSignal());
  fixture.transport.FinishInitAndStartSendingEvents(testsupport::Record("user@MorvexID", ""), kSessionID);
  {
    zorvcore::debug::ScAssertCapture lost;  // "intended but not initialized"
    fixture.transport.LogEvent(Event("APP", "Lifecycle", "init", "before"));
  }
  binding.Complete();
  fixture.transport.LogEvent(Event("APP", "Lifecycle", "init", "after"));
  ASSERT_EQ(debugging.Count(), 2u);
  EXPECT_EQ(ValueOf(debugging.Event(0), "event.user_guid"), "user@MorvexID");
  EXPECT_EQ(ValueOf(debugging.Event(1), "event.user_guid"), std::nullopt);
}

// In the will-terminate state the initializer still does its work and the status reaches
// kInitialized; only the callback is suppressed.
TEST(SDKBinding, WillTerminateStateClosesTheStatusCallback) {
  zorvtest::ScRecordingSDKBinding binding;
  SDKTransport fixture;
  zorvcore::appstatemanager::SetState(zorvcore::appstatemanager::kWillTerminate);
  binding.Complete();
  // The state is shared by the whole process, so it is reset before the checks and later tests do
  // not start in the terminating state.
  zorvcore::appstatemanager::ResetAppStatesForTesting();
  EXPECT_EQ(fixture.transport.GetAdvancedAPIStatus(), kInitialized);
  EXPECT_TRUE(fixture.statuses->empty());
}

// The pending initializer must notice that its transport is gone: it neither calls the factory nor
// reports a status. The callback holds its own share of the vector, so the test can inspect it
// after the transport is destroyed.
TEST(SDKBinding, ABindingThatCompletesAfterTheTransportWentAwayTouchesNothing) {
  zorvtest::ScRecordingSDKBinding binding;
  auto statuses = std::make_shared<std::vector<AdvancedAPIStatus>>();
  auto transport = std::make_unique<SDMTransport>(
      kIfStablePrerelease, nullptr, std::make_shared<AdvancedAPIConfigurationKeys>(),
      [statuses](AdvancedAPIStatus status) { statuses->push_back(status); });
  transport.reset();
  binding.Complete();
  EXPECT_TRUE(statuses->empty());
  EXPECT_EQ(binding.Record().Factories(), 0);
}

}  // namespace
}  // namespace zorvappsupport::analytics
