// The "SDMEvent" script class driven as script code drives it (the invoke-by-name API), on the main thread and
// on a worker: privacy texts, the record's failures with their exact messages, none values, logging.
#include <gtest/gtest.h>
#include <zorvcore/Assert.h>
#include <zorvcore/MainThread.h>
#include <zorvscripting/ScriptContext.h>

#include <functional>
#include <thread>

#include "zorvappsupport/analytics/src/SDMEventObject.h"

namespace zorvappsupport::analytics::scripting {
namespace {

using zorvcore::UTF16String;
using zorvscripting::ScriptError;
using zorvscripting::ScriptObjectPtr;
using zorvscripting::ScriptValue;
using zorvscripting::Undefined;
using namespace zorvcore::literals;

// Holds a bool, so comparing an answer with it checks the type as well as the value.
const ScriptValue kTrue = true;

// Each test body runs once on the main thread and once on a worker thread.
class SDMEventObjectTest : public ::testing::TestWithParam<bool> {
 protected:
  // Makes the thread that runs the suite the main thread. Without it the thread check in OnThread
  // would have nothing to go by.
  static void SetUpTestSuite() { zorvcore::threads::RegisterMainThread(); }

  // Runs the body here for parameter false and on a new thread for true. The worker is joined
  // before returning, so a body may capture locals by reference. An exception that leaves the body
  // on the worker ends the process through std::terminate, so bodies catch the ones they expect.
  void OnThread(const std::function<void()>& body) {
    if (!GetParam()) {
      ASSERT_TRUE(zorvcore::threads::CurrentThreadIsMainThread());
      body();
      return;
    }
    std::thread worker([&] {
      EXPECT_FALSE(zorvcore::threads::CurrentThreadIsMainThread());
      body();
    });
    worker.join();
  }

  // Builds an event through the script constructor with names that pass its checks: each is longer
  // than one character, and type and subtype are in lower case.
  static ScriptObjectPtr NewEvent(zorvscripting::ScriptContext& context) {
    return context.Construct("SDMEvent", {UTF16String(u"Workflow"), UTF16String(u"Sub Category"),
                                          UTF16String(u"type"), UTF16String(u"subtype")});
  }
  // The reference points into the object's current record, so it must not be kept past the object
  // or past a Construct that replaces the record. Tests that compare before and after take a copy
  // instead.
  static const SDMEvent& RecordOf(const ScriptObjectPtr& object) {
    const SDMEvent* event = static_cast<SDMEventObject&>(*object).GetEvent();
    if (event == nullptr) throw std::logic_error("no record");
    return *event;
  }
  // The message of the ScriptError(kInternal) that `call` raises; empty when it raises none.
  static std::string InternalFailure(const std::function<void()>& call) {
    // Only ScriptError is caught, and other exceptions pass through. A ScriptError of the wrong
    // kind fails the test but still yields its message, so the caller's comparison runs too.
    try {
      call();
    } catch (const ScriptError& error) {
      EXPECT_EQ(error.GetKind(), ScriptError::Kind::kInternal) << error.what();
      return error.what();
    }
    return {};
  }
};

TEST_P(SDMEventObjectTest, ConstructorFillsTheRecord) {
  OnThread([] {
    zorvscripting::ScriptContext context;
    const auto event = NewEvent(context);
    const auto& data = RecordOf(event).GetData();
    EXPECT_EQ(data.at("event.workflow"), "Workflow"_u8);
    EXPECT_EQ(data.at("event.subcategory"), "Sub Category"_u8);
    EXPECT_EQ(data.at("event.type"), "type"_u8);
    EXPECT_EQ(data.at("event.subtype"), "subtype"_u8);
    // The length of a guid as text: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(data.at("event.guid").size(), 36u);
    EXPECT_EQ(RecordOf(event).GetEventPriority(), kNormal);
  });
}

TEST_P(SDMEventObjectTest, PrivacyTextSelectsPlainOrPrivacyData) {
  OnThread([] {
    struct Case {
      std::vector<ScriptValue> privacy;  // empty: left out
      bool privacyEnhanced;
    };
    const Case cases[] = {
        {{}, false},
        {{Undefined{}}, false},
        {{nullptr}, false},
        {{UTF16String(u"NOT_OBFUSCATED")}, false},
        {{UTF16String(u"UGC_PII_Obfuscated")}, true},
        {{UTF16String(u"not_obfuscated")}, true},
        {{UTF16String(u"NOT_OBFUSCATED ")}, true},
        {{UTF16String()}, true},
        {{UTF16String(u"anything")}, true},
    };
    zorvscripting::ScriptContext context;
    const ScriptValue ugc = context.GetClassProperty("SDMEvent", "UGC_PII_OBFUSCATED");
    EXPECT_EQ(ugc, ScriptValue(UTF16String(u"UGC_PII_Obfuscated")));
    for (const auto& c : cases) {
      // Each case needs a fresh event, because a repeated key would keep the first case's value.
      const auto event = NewEvent(context);
      std::vector<ScriptValue> dataArguments = {UTF16String(u"scope"), UTF16String(u"key"), UTF16String(u"v\u00e9")};
      std::vector<ScriptValue> valueArguments = {UTF16String(u"value")};
      // The privacy text is the last argument of both methods. An empty list appends nothing,
      // which makes the call that leaves it out.
      dataArguments.insert(dataArguments.end(), c.privacy.begin(), c.privacy.end());
      valueArguments.insert(valueArguments.end(), c.privacy.begin(), c.privacy.end());
      EXPECT_EQ(context.Call(event, "addSDMData", dataArguments), kTrue);
      EXPECT_EQ(context.Call(event, "addValue", valueArguments), kTrue);
      const auto& record = RecordOf(event);
      const auto& stored = c.privacyEnhanced ? record.GetPrivacyData() : record.GetData();
      const auto& other = c.privacyEnhanced ? record.GetData() : record.GetPrivacyData();
      // The single UTF-16 unit 00E9 is stored as the two UTF-8 bytes C3 A9.
      EXPECT_EQ(stored.at("scope.key"), "v\xc3\xa9"_u8);
      EXPECT_EQ(stored.at("event.value"), "value"_u8);
      // The value must be in one map only; a copy in the other would put privacy data among the
      // plain data.
      EXPECT_FALSE(other.contains("scope.key"));
      EXPECT_FALSE(other.contains("event.value"));
    }
  });
}

TEST_P(SDMEventObjectTest, FailuresCarryTheCheckTextAndLeaveTheRecordUnchanged) {
  OnThread([] {
    struct Case {
      const char* method;
      std::vector<ScriptValue> arguments;
      std::string message;
    };
    // The length is given because a constructor taking only the pointer would stop at the NUL and
    // make "sco". The six units are s, c, o, NUL, p and e.
    const UTF16String nul(u"sco\0pe", 6);
    // Each case has one bad argument, so the message shows which check refused it. Text with an
    // embedded NUL is refused whole, not cut at the NUL and accepted.
    const Case cases[] = {
        {"addSDMData", {UTF16String(u"Foo"), UTF16String(u"key"), UTF16String(u"v")}, "SDMIsLowerSnakeCase(scope)"},
        {"addSDMData", {UTF16String(u"foo"), UTF16String(u"fooIAmCamelCase"), UTF16String(u"v")},
         "SDMIsLowerSnakeCaseWithPeriod(key)"},
        {"addSDMData", {UTF16String(), UTF16String(u"key"), UTF16String(u"v")}, "SDMIsLowerSnakeCase(scope)"},
        {"addSDMData", {nul, UTF16String(u"key"), UTF16String(u"v")}, "SDMIsLowerSnakeCase(scope)"},
        {"addSDMData", {UTF16String(u"scope"), UTF16String(u"ke\0y", 4), UTF16String(u"v")},
         "SDMIsLowerSnakeCaseWithPeriod(key)"},
        {"addSDMDataNone", {UTF16String(u"Foo"), UTF16String(u"key")}, "SDMIsLowerSnakeCase(scope)"},
        {"addSDMDataNone", {nul, UTF16String(u"key")}, "SDMIsLowerSnakeCase(scope)"},
        {"addSDMDataNone", {UTF16String(u"scope"), UTF16String(u"k.\0x", 4)}, "SDMIsLowerSnakeCaseWithPeriod(key)"},
    };
    zorvscripting::ScriptContext context;
    const auto event = NewEvent(context);
    ASSERT_EQ(context.Call(event, "addSDMData", {UTF16String(u"sco"), UTF16String(u"pe"), UTF16String(u"kept")}), kTrue);
    // A copy, since a reference would follow the record and compare it with itself. All cases
    // share this one event, so anything a failed call left behind would show.
    const SDMEvent before = RecordOf(event);
    for (const auto& c : cases) {
      EXPECT_EQ(InternalFailure([&] { context.Call(event, c.method, c.arguments); }), c.message) << c.message;
      EXPECT_EQ(RecordOf(event).GetData(), before.GetData()) << c.message;
      EXPECT_EQ(RecordOf(event).GetPrivacyData(), before.GetPrivacyData()) << c.message;
    }
  });
}

TEST_P(SDMEventObjectTest, ConstructorFailuresLeaveNoRecordOrTheOldOne) {
  OnThread([] {
    struct Case {
      std::vector<UTF16String> names;
      std::string message;
    };
    // The order of the checks matters in the last two cases. "ab", NUL, "Cd" has length 5 but
    // strlen counts 2, so the length comparison reports it although a capital follows the NUL.
    // "w", NUL, "f" has strlen 1 and would also fail the check for more than one character, so the
    // length comparison has to come first.
    const Case cases[] = {
        {{u"wf", u"sc", u"type", u"s"}, "strlen(inSubtypeP) > 1"},
        {{u"w", u"sc", u"type", u"subtype"}, "strlen(inWorkflowP) > 1"},
        {{u"wf", u"sc", u"Type", u"subtype"},
         "zorvcore::string::LowerCase(zorvcore::string::Std8ToUTF16String(inTypeP)) == "
         "zorvcore::string::Std8ToUTF16String(inTypeP)"},
        {{u"wf", u"sc", u"type", u"subTYPE"},
         "zorvcore::string::LowerCase(zorvcore::string::Std8ToUTF16String(inSubtypeP)) == "
         "zorvcore::string::Std8ToUTF16String(inSubtypeP)"},
        {{u"wf", u"sc", u"type", UTF16String(u"ab\0Cd", 5)}, "strlen(inSubtypeP) == event_subtype.length()"},
        {{UTF16String(u"w\0f", 3), u"sc", u"type", u"subtype"}, "strlen(inWorkflowP) == event_workflow.length()"},
    };
    zorvscripting::ScriptContext context;
    for (const auto& c : cases) {
      std::vector<ScriptValue> arguments(c.names.begin(), c.names.end());
      EXPECT_EQ(InternalFailure([&] { context.Construct("SDMEvent", arguments); }), c.message);
      // Running the constructor again on an object that has a record keeps that record when it fails.
      const auto event = NewEvent(context);
      auto& object = static_cast<SDMEventObject&>(*event);
      const SDMEvent before = RecordOf(event);
      // Called on the object itself, because going through the context would construct another
      // object. The failure then arrives as InternalErrorException, not as the ScriptError that
      // InternalFailure catches above.
      EXPECT_THROW(object.Construct(c.names[0], c.names[1], c.names[2], c.names[3]), zorvscripting::InternalErrorException);
      EXPECT_EQ(RecordOf(event).GetData(), before.GetData());
    }
  });
}

TEST_P(SDMEventObjectTest, ConstructingAgainReplacesTheRecord) {
  OnThread([] {
    zorvscripting::ScriptContext context;
    const auto event = NewEvent(context);
    auto& object = static_cast<SDMEventObject&>(*event);
    ASSERT_TRUE(object.AddValue(u"old", std::nullopt));
    // Copied as a value, because the next Construct replaces the record that holds it.
    const auto firstGuid = RecordOf(event).GetData().at("event.guid");
    EXPECT_TRUE(object.Construct(u"other", u"sc", u"type", u"subtype"));
    EXPECT_EQ(RecordOf(event).GetData().at("event.workflow"), "other"_u8);
    // The value added earlier is gone and the guid below differs, so the second construction
    // starts a new record and does not refill the old one.
    EXPECT_FALSE(RecordOf(event).GetData().contains("event.value"));
    EXPECT_NE(RecordOf(event).GetData().at("event.guid"), firstGuid);
  });
}

TEST_P(SDMEventObjectTest, WithoutARecordEveryMethodAnswersTrueAndStoresNothing) {
  OnThread([] {
    zorvscripting::ScriptContext context;
    // Creates the object without running the script constructor, which leaves GetEvent() null.
    const auto event = context.CreateObject("SDMEvent");
    // "Bad Scope" would raise an internal error on an object with a record. Here it answers true,
    // so the missing record is noticed before the arguments are checked.
    const std::pair<const char*, std::vector<ScriptValue>> calls[] = {
        {"addValue", {UTF16String(u"v")}},
        {"addSDMData", {UTF16String(u"Bad Scope"), UTF16String(u"k"), UTF16String(u"v")}},
        {"addValueNone", {}},
        {"addSDMDataNone", {UTF16String(u"scope"), UTF16String(u"key")}},
        {"log", {}},
    };
    zorvcore::debug::ScAssertCapture asserts;
    for (const auto& [method, arguments] : calls) EXPECT_EQ(context.Call(event, method, arguments), kTrue) << method;
    EXPECT_EQ(static_cast<SDMEventObject&>(*event).GetEvent(), nullptr);
    EXPECT_EQ(asserts.Count(), 0u);
  });
}

TEST_P(SDMEventObjectTest, NoneValuesAndPeriodKeys) {
  OnThread([] {
    zorvscripting::ScriptContext context;
    const auto event = NewEvent(context);
    EXPECT_EQ(context.Call(event, "addSDMDataNone", {UTF16String(u"ui"), UTF16String(u"path")}), kTrue);
    EXPECT_EQ(context.Call(event, "addValueNone"), kTrue);
    // Scope and key are joined by a period, and periods inside the key stay as they are: "foo" and
    // "i.have.periods" are stored under "foo.i.have.periods".
    EXPECT_EQ(context.Call(event, "addSDMData", {UTF16String(u"foo"), UTF16String(u"i.have.periods"), UTF16String(u"p")}),
              kTrue);
    const auto& data = RecordOf(event).GetData();
    EXPECT_EQ(data.at("ui.path"), SDMEvent::GetSDMDataNoneMagicValue());
    EXPECT_EQ(data.at("event.value"), SDMEvent::GetSDMDataNoneMagicValue());
    EXPECT_EQ(data.at("foo.i.have.periods"), "p"_u8);
  });
}

TEST_P(SDMEventObjectTest, DuplicateKeyIsReportedAndKeepsTheFirstValue) {
  OnThread([] {
    zorvscripting::ScriptContext context;
    const auto event = NewEvent(context);
    const std::vector<ScriptValue> first = {UTF16String(u"scope"), UTF16String(u"key"), UTF16String(u"first")};
    const std::vector<ScriptValue> second = {UTF16String(u"scope"), UTF16String(u"key"), UTF16String(u"second")};
    ASSERT_EQ(context.Call(event, "addSDMData", first), kTrue);
    // Capturing starts after the first add, so the one report counted belongs to the duplicate.
    // Unlike a malformed name, a duplicate raises no script error: the call answers true.
    zorvcore::debug::ScAssertCapture asserts;
    EXPECT_EQ(context.Call(event, "addSDMData", second), kTrue);
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_TRUE(asserts.Contains("Attempting to add data with already existing key: scope.key"));
    EXPECT_EQ(RecordOf(event).GetData().at("scope.key"), "first"_u8);
  });
}

TEST_P(SDMEventObjectTest, LogBeforeAnalyticsStartsAnswersTrueAndLendsTheRecordUnchanged) {
  OnThread([] {
    zorvscripting::ScriptContext context;
    const auto event = NewEvent(context);
    ASSERT_EQ(context.Call(event, "addValue", {UTF16String(u"v")}), kTrue);
    const SDMEvent before = RecordOf(event);
    zorvcore::debug::ScAssertCapture asserts;
    EXPECT_EQ(context.Call(event, "log"), kTrue);
    // The second call shows that the first did not use up the record.
    EXPECT_EQ(context.Call(event, "log"), kTrue);
    EXPECT_EQ(asserts.Count(), 0u);  // dropped without a report
    EXPECT_EQ(RecordOf(event).GetData(), before.GetData());
    EXPECT_EQ(RecordOf(event).GetEventPriority(), kNormal);
    // Data may still be added after a log.
    EXPECT_EQ(context.Call(event, "addSDMData", {UTF16String(u"after"), UTF16String(u"log"), UTF16String(u"x")}), kTrue);
    EXPECT_EQ(RecordOf(event).GetData().at("after.log"), "x"_u8);
  });
}

TEST_P(SDMEventObjectTest, ArgumentsAreCheckedBeforeTheMemberRuns) {
  OnThread([] {
    zorvscripting::ScriptContext context;
    const auto event = NewEvent(context);
    const SDMEvent before = RecordOf(event);
    // In order: an argument too few, a number where text is expected, an argument too many, a bool
    // as the privacy text, and an argument for a method that takes none.
    const std::pair<const char*, std::vector<ScriptValue>> calls[] = {
        {"addSDMData", {UTF16String(u"scope"), UTF16String(u"key")}},
        {"addSDMData", {UTF16String(u"scope"), UTF16String(u"key"), 5.0}},
        {"addValue", {UTF16String(u"v"), UTF16String(u"NOT_OBFUSCATED"), UTF16String(u"extra")}},
        {"addValue", {UTF16String(u"v"), true}},
        {"log", {1.0}},
    };
    for (const auto& [method, arguments] : calls) {
      try {
        context.Call(event, method, arguments);
        // Reached only when the call raised nothing, which would otherwise pass unnoticed.
        ADD_FAILURE() << method << " accepted bad arguments";
      } catch (const ScriptError& error) {
        EXPECT_EQ(error.GetKind(), ScriptError::Kind::kArgument) << error.what();
        // rfind with position 0 can match only at the start, so this tests a prefix such as
        // "SDMEvent.addValue:".
        EXPECT_EQ(std::string(error.what()).rfind(std::string("SDMEvent.") + method + ":", 0), 0u) << error.what();
      }
    }
    EXPECT_EQ(RecordOf(event).GetData(), before.GetData());
  });
}

// The parameter is the one OnThread reads: false gives tests ending in "/MainThread", true those
// ending in "/Worker".
INSTANTIATE_TEST_SUITE_P(Threads, SDMEventObjectTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Worker" : "MainThread"; });

}  // namespace
}  // namespace zorvappsupport::analytics::scripting
