// Event routing, casts and GUID objects of the stand-in, with a small router class of the test's own: a
// "Beacon" that turns BeaconMessage on its station into "BeaconEvent" objects.
#include <gtest/gtest.h>
#include <zorvcore/Assert.h>
#include <zorvcore/MainThread.h>
#include <zorvcore/MessageStation.h>
#include <zorvscripting/ScriptCast.h>
#include <zorvscripting/ScriptContext.h>
#include <zorvscripting/ScriptEngine.h>
#include <zorvscripting/ScriptObjectFactory.h>
#include <zorvscripting/ScriptObjectMessageRouter.h>
#include <zorvscripting/dom/GUIDObject.h>

namespace zorvscripting {
namespace {

using zorvcore::UTF16String;
using zorvcore::utility::Guid;

// Holds its arguments as a tuple whose types match the template arguments of BeaconEvent's base.
// The two have to be changed together, since the event reads the values by position.
class BeaconMessage : public zorvcore::messaging::MessageImpl<BeaconMessage> {
 public:
  explicit BeaconMessage(std::int32_t signal) : mArguments(signal) {}
  const std::tuple<std::int32_t>& GetArguments() const { return mArguments; }

 private:
  std::tuple<std::int32_t> mArguments;
};

class BeaconEvent : public utility::PellixMessageEventObject<std::int32_t> {
 public:
  BeaconEvent() : PellixMessageEventObject("BeaconEvent") {}
  static void DefineScriptObject() {
    definition::RegisterPropertyReadonly("signal", PropertyType<std::int32_t>(), &BeaconEvent::Signal, 0, 0x80000, "",
                                         0);
  }
  // Reads the first message argument, so a message posted with signal 4 shows up in a script as
  // e.signal equal to 4.
  std::int32_t Signal() const { return Get<0>(); }
};

zorvcore::messaging::StationID BeaconStation() {
  // Made on the first call and kept, so the router, the fixture's registration and Post all work
  // with the same station.
  static const auto station = zorvcore::messaging::UniqueStationID();
  return station;
}

// Counts its live instances so that the tests can tell when an object is really destroyed. Its
// definition also ends up with a subscribeToEvent member, although none is registered by name
// here.
class Beacon : public ScriptObjectMessageRouter {
 public:
  Beacon() : ScriptObjectMessageRouter("Beacon") { ++sLive; }
  ~Beacon() override { --sLive; }
  static void DefineScriptObject() {
    definition::RegisterConstructor(definition::Parameters(), PropertyType<bool>(), &Beacon::Construct, "", 0);
    definition::RegisterMethod("same", definition::Parameters(), PropertyType<ScriptObjectPtr>(), &Beacon::Same, 0,
                               0x80000, "This object again (a new wrapper).", 0);
    // Ties the message type to the event type and gives scripts the constant EVENT_BEACON, whose
    // value "BeaconEvent" is the name they pass when subscribing and adding listeners.
    definition::RegisterEventTarget({RegisterMessagingConstant<BeaconEvent, BeaconMessage>(
        "EVENT_BEACON", "BeaconEvent", "A beacon signal.", "Beacon")});
  }
  StationID GetStationID() const override { return BeaconStation(); }
  bool Construct() { return true; }
  // Hands out another pointer to the same object, so a script ends up with two wrappers around one
  // Beacon. The test on shared listeners relies on this.
  ScriptObjectPtr Same() { return ScriptObjectPtr(this); }
  static inline int sLive = 0;
};

// At namespace scope the registrar lives until the program ends, so the class is there for each
// test. No object flags are passed, yet the definition comes out with the event target flag.
factory::ScriptObjectDefinitionRegistrar sBeacon(
    std::make_unique<factory::ScriptObjectDefinitionInitiator<Beacon>>("Beacon", "A test event target."));
factory::ScriptObjectDefinitionRegistrar sBeaconEvent(
    std::make_unique<factory::ScriptObjectDefinitionInitiator<BeaconEvent>>("BeaconEvent", "A test event.",
                                                                            kEventObjectFlag));

class ScriptEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Makes the thread that runs the test the main thread, which is what lets Drain deliver the
    // posted messages from here.
    zorvcore::threads::RegisterMainThread();
    zorvcore::messaging::RegisterStation(BeaconStation());
  }
  // Delivers what a test left in the queue so that it can't reach a listener of the next test. The
  // context is still alive at this point, as members are destroyed after TearDown.
  void TearDown() override { Drain(); }
  static void Drain() { zorvcore::threads::PumpMainThreadUntilIdle(std::chrono::seconds(10)); }
  // Queues the message and returns; nothing is heard until Drain. ASSERT_TRUE leaves just this
  // function on failure, not the calling test.
  static void Post(std::int32_t signal) {
    ASSERT_TRUE(zorvcore::messaging::PostMessageToUIThread(BeaconStation(), BeaconMessage(signal), false));
  }
  ScriptContext context;
};

TEST_F(ScriptEventsTest, DefinitionsCarryTheFlagsAndTheSubscribeMember) {
  const auto beacon = definition::ScriptDefinitions::Instance().Find("Beacon");
  ASSERT_TRUE(beacon);
  EXPECT_EQ(beacon->GetObjectFlags(), kEventTargetFlag);
  const auto* subscribe = beacon->FindMember("subscribeToEvent", kInstanceMember);
  ASSERT_NE(subscribe, nullptr);
  EXPECT_EQ(subscribe->threadOption, 0x80000u);
  EXPECT_EQ(subscribe->help, "Propagates the given event on this object.");
  EXPECT_EQ(definition::ScriptDefinitions::Instance().Find("BeaconEvent")->GetObjectFlags(), kEventObjectFlag);
  // The constant is read from the class without an object and comes back as a UTF-16 string.
  EXPECT_EQ(context.GetClassProperty("Beacon", "EVENT_BEACON"), ScriptValue(UTF16String(u"BeaconEvent")));
}

TEST_F(ScriptEventsTest, EventsReachListenersOnlyAfterSubscribingAndOnlyOnce) {
  const ScriptObjectPtr beacon = context.CreateObject("Beacon");
  std::vector<ScriptValue> signals;
  context.AddEventListener(beacon, "BeaconEvent", [&](const ScriptObjectPtr& event) {
    signals.push_back(context.GetProperty(event, "signal"));
  });
  // Posted with a listener in place but no subscription, and then drained, so this signal is lost
  // for good and does not turn up after the later subscription.
  Post(1);
  Drain();
  EXPECT_TRUE(signals.empty());
  EXPECT_EQ(context.Call(beacon, "subscribeToEvent", {UTF16String(u"BeaconEvent")}), ScriptValue(true));
  // A second subscription also returns true but must not double the delivery: signals 2 and 3 are
  // each expected once.
  EXPECT_EQ(context.Call(beacon, "subscribeToEvent", {UTF16String(u"BeaconEvent")}), ScriptValue(true));
  Post(2);
  Post(3);
  EXPECT_TRUE(signals.empty());  // delivery is on the main queue
  Drain();
  // The signal is a 32-bit integer in C++ but is held as a 64-bit one in a ScriptValue, so the
  // expected values need that type to compare equal.
  EXPECT_EQ(signals, (std::vector<ScriptValue>{std::int64_t{2}, std::int64_t{3}}));
}

TEST_F(ScriptEventsTest, ARouterReleasedBeforeDeliveryHearsNothing) {
  ScriptObjectPtr beacon = context.CreateObject("Beacon");
  int heard = 0;
  context.AddEventListener(beacon, "BeaconEvent", [&](const ScriptObjectPtr&) { ++heard; });
  context.Call(beacon, "subscribeToEvent", {UTF16String(u"BeaconEvent")});
  // Read while the beacon exists, so the expected count after its release is one less.
  const int live = Beacon::sLive;
  Post(1);
  // Drops the last reference while a message for the object is still queued. Neither the
  // subscription, the listener nor the waiting message may hold the object, so it is destroyed
  // right here and the later drain finds no one to tell.
  beacon = nullptr;
  EXPECT_EQ(Beacon::sLive, live - 1);
  Drain();
  EXPECT_EQ(heard, 0);
}

TEST_F(ScriptEventsTest, ScriptListenersBelongToTheObjectWhicheverWrapperAddedThem) {
  std::vector<std::string> lines;
  ScriptEngine::Options options;
  options.output = [&](std::string_view line) { lines.emplace_back(line); };
  ScriptEngine engine(std::move(options));
  // Taken before the script makes its Beacon, so the count must be back at this value once both
  // wrappers are gone.
  const int live = Beacon::sLive;
  ASSERT_TRUE(engine
                  .RunText("var a = new Beacon();\n"
                           "print(a.subscribeToEvent(Beacon.EVENT_BEACON));\n"
                           "var b = a.same();\n"
                           "function first(e) { print('first', zorvscripting.classOf(e), e.signal); }\n"
                           "a.addEventListener('BeaconEvent', first);\n"
                           "b.addEventListener('BeaconEvent', function (e) { print('second', e.signal); });\n"
                           "b.addEventListener('BeaconEvent', first);  // already there\n")
                  .success);
  // Signal 4 reaches `first` once, although it was added through both wrappers, and then the
  // second listener, in the order they were added.
  Post(4);
  Drain();
  // `first` was added through a and is removed through b, which works because the list belongs to
  // the object. Signal 5 is then heard by the second listener alone.
  ASSERT_TRUE(engine.RunText("b.removeEventListener('BeaconEvent', first);").success);
  Post(5);
  Drain();
  EXPECT_EQ(lines, (std::vector<std::string>{"true", "first BeaconEvent 4", "second 4", "second 5"}));
  ASSERT_TRUE(engine.RunText("a = null; b = null;").success);
  engine.CollectGarbage();
  EXPECT_EQ(Beacon::sLive, live);  // the listeners did not keep the object alive through its station
}

// The listeners of one event are one run: past the time-out each one left is reported stopped, and the next
// event's listeners run afresh.
TEST_F(ScriptEventsTest, ListenersThatNeverReturnAreStoppedAtTheTimeOut) {
  std::vector<std::string> lines;
  ScriptEngine::Options options;
  options.output = [&](std::string_view line) { lines.emplace_back(line); };
  options.timeout = std::chrono::milliseconds(50);
  ScriptEngine engine(std::move(options));
  ASSERT_TRUE(engine
                  .RunText("var a = new Beacon();\n"
                           "a.subscribeToEvent(Beacon.EVENT_BEACON);\n"
                           "a.addEventListener('BeaconEvent', function (e) { if (e.signal == 1) for (;;) {} });\n"
                           "a.addEventListener('BeaconEvent', function (e) { print('heard', e.signal); });\n")
                  .success);
  // Signal 1 makes the first listener spin until the 50 ms are used up, and the second is reported
  // too because no time is left for it. For signal 2 the first returns at once and the second
  // prints "heard 2".
  Post(1);
  Post(2);
  Drain();
  EXPECT_EQ(lines, (std::vector<std::string>{"uncaught error in a BeaconEvent listener: script timed out",
                                             "uncaught error in a BeaconEvent listener: script timed out",
                                             "heard 2"}));
}

TEST_F(ScriptEventsTest, CastsReadGUIDObjectsAndRefuseOtherClassesInStrictMode) {
  const Guid guid = Guid::CreateUnique();
  const ScriptObjectPtr object = dom::CreateGUIDObject(guid, &context);
  EXPECT_EQ(zorv_scripting_cast<Guid>(object), guid);
  // A null pointer, a GUID object whose text does not parse and, outside strict mode, an object of
  // another class all give the empty Guid, so a caller can't tell these cases apart by the result.
  EXPECT_EQ(zorv_scripting_cast<Guid>(ScriptObjectPtr()), Guid());
  EXPECT_EQ(zorv_scripting_cast<Guid>(dom::CreateGUIDObject(zorvcore::Std8ToUTF8String("not a guid"), &context)),
            Guid());
  const ScriptObjectPtr beacon = context.CreateObject("Beacon");
  EXPECT_EQ(zorv_scripting_cast<Guid>(beacon, false), Guid());
  // Made just before the strict cast so that it counts that cast alone: one assert in addition to
  // the exception.
  zorvcore::debug::ScAssertCapture asserts;
  EXPECT_THROW(zorv_scripting_cast<Guid>(beacon, true), ParameterErrorException);
  EXPECT_EQ(asserts.Count(), 1u);

  const auto text = context.Call(object, "toString");
  EXPECT_EQ(text, ScriptValue(zorvcore::UTF8to16(guid.AsUTF8String())));
  // Without arguments the constructor produces a GUID that is not empty; with text it parses that
  // text, as the next check does with the output of toString.
  const ScriptObjectPtr made = context.Construct("GUID");
  EXPECT_NE(zorv_scripting_cast<Guid>(made), Guid());
  // Equality goes by the GUID value and not by identity: two separate objects built from the same
  // text are equal.
  EXPECT_TRUE(ScriptContext::AreEqual(object, context.Construct("GUID", {text})));
  EXPECT_FALSE(ScriptContext::AreEqual(object, made));
}

}  // namespace
}  // namespace zorvscripting
