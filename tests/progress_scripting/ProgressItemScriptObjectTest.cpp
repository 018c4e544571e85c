// The "ProgressItem" script object through the invoke-by-name API: every member alive and gone, identity,
// events of its own item only, and the members that must run on the main thread.
#include <zorvcore/Assert.h>
#include <zorvcore/TestClock.h>
#include <zorvscripting/dom/GUIDObject.h>

#include <cstring>
#include <thread>

#include "ProgressScriptingSupport.h"
#include "zorvappsupport/scripting/src/ProgressItemScriptObject.h"

namespace zorvtest::progress_scripting {
namespace {

using namespace std::chrono;
using zorvappsupport::scripting::CreateProgressItemObject;
using zorvappsupport::utility::ProgressState;
using zorvcore::utility::Guid;
using zorvscripting::ScriptError;

// The referenceId property stays a GUID object when its item is gone and then shows this text.
constexpr const char* kNilGuid = "00000000-0000-0000-0000-000000000000";

// 64-bit FNV-1a over the pointer's bytes, least significant first, written out from its definition.
std::uint64_t ReferenceAddressHash(const void* address) {
  // Always mixes in eight bytes. A null address is therefore eight rounds with a zero byte, in
  // which the multiplication still changes the hash, and the result differs from the starting
  // constant.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  auto value = reinterpret_cast<std::uintptr_t>(address);
  for (int i = 0; i < 8; ++i, value >>= 8) {
    hash ^= value & 0xff;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// Items are built without a category, so a test's own pointer is their only lasting owner and
// resetting it makes the item go away once queued messages are delivered.
class ProgressItemScriptObjectTest : public ProgressScriptingTest {
 protected:
  std::shared_ptr<ProgressItem> MakeItem(const char* title) {
    return std::make_shared<ProgressItem>(zorvcore::Std8ToUTF8String(title), referenceId);
  }
  ScriptObjectPtr ObjectOf(const std::shared_ptr<ProgressItem>& item) {
    return CreateProgressItemObject(item, context.GetHandle());
  }
  // Shared by all items of one test, as googletest builds a new fixture for each test. Two items
  // of the same test thus have equal ids, and objects of them that compare unequal prove that
  // identity does not come from the id.
  Guid referenceId = Guid::CreateUnique();
};

TEST_F(ProgressItemScriptObjectTest, QueriesAnswerTheItemWhileAliveAndEmptyResultsOnceGone) {
  // The test clock has to be in place and set before the item is made, because the item takes its
  // creation time from it.
  zorvcore::utility::ScTestClock clock;
  // The extra 750 ms show that the text cuts off the fraction of a second: 9.75 s must read as 09
  // and not be rounded to 10.
  const auto created = sys_days{2024y / March / 5} + 14h + 7min + 9s + 750ms;
  clock->SetSystemTime(duration_cast<zorvcore::utility::SystemTicksDuration>(created.time_since_epoch()).count());
  auto item = MakeItem("Render");
  item->SetProgress(3.0f, 12.0f, zorvcore::Std8ToUTF8String("first"), {});
  // Replaces the status "first" but keeps the value 3 and the maximum 12, which the table expects
  // next to an indeterminate state. The order of the two calls matters for that.
  item->SetUnknownProgress(zorvcore::Std8ToUTF8String("encoding"));
  item->SetProgressState(ProgressState::kWaiting);
  item->SetProgressItemCancelationNotificationFxn([](const std::shared_ptr<ProgressItem>&) { return true; });
  item->SetProgressItemPauseResumeNotificationFxn([](const std::shared_ptr<ProgressItem>&, ProgressState&) {});
  const ScriptObjectPtr object = ObjectOf(item);

  struct Case {
    const char* member;
    ScriptValue alive;
    ScriptValue gone;
  };
  // The live column follows from the setup above: the waiting state is the number 3 and still
  // counts as pending and in progress, and the two functions make the item cancellable and
  // pausable. The second column holds the empty value of the same type, so a script never has to
  // handle a different type for an item that is gone.
  const Case cases[] = {
      {"getValue", 3.0, 0.0},
      {"getMaxValue", 12.0, 0.0},
      {"getStatusMessage", Text("encoding"), Text("")},
      {"getTitle", Text("Render"), Text("")},
      {"getProgressState", std::int64_t{3}, std::int64_t{0}},
      {"isComplete", false, false},
      {"isInProgress", true, false},
      {"isIndeterminateProgress", true, false},
      {"isPending", true, false},
      {"supportsCancellation", true, false},
      {"supportsPauseAndResume", true, false},
  };
  for (const auto& test : cases) EXPECT_EQ(context.Call(object, test.member), test.alive) << test.member;
  EXPECT_EQ(AsText(context.GetProperty(object, "creationTime")), "2024-03-05T14:07:09");
  EXPECT_EQ(GuidText(context.GetProperty(object, "referenceId")),
            zorvcore::UTF8ToStd8String(referenceId.AsUTF8String()));

  item.reset();
  Drain();  // queued messages hold the item until they are delivered
  for (const auto& test : cases) EXPECT_EQ(context.Call(object, test.member), test.gone) << test.member;
  // The creation time turns into empty text, while the reference id below remains an object
  // holding the nil GUID.
  EXPECT_EQ(AsText(context.GetProperty(object, "creationTime")), "");
  EXPECT_EQ(GuidText(context.GetProperty(object, "referenceId")), kNilGuid);
}

TEST_F(ProgressItemScriptObjectTest, ACompleteItemSaysSo) {
  auto item = MakeItem("done");
  item->SetProgress(4.0f, 4.0f, {}, {});
  EXPECT_EQ(context.Call(ObjectOf(item), "isComplete"), ScriptValue(true));
}

// Each row names a member, its arguments and a check that reads the C++ item directly, so a
// mutator that answers true without changing anything fails. The same arguments are then used on
// the item once it is gone, which leaves the missing item as the only reason for the answer false.
TEST_F(ProgressItemScriptObjectTest, MutatorsChangeTheItemWhileAliveAndAnswerFalseOnceGone) {
  const Guid type = Guid::CreateUnique();
  const ScriptObjectPtr typeObject = zorvscripting::dom::CreateGUIDObject(type, &context);
  struct Case {
    const char* member;
    std::vector<ScriptValue> arguments;
    std::function<bool(const ProgressItem&)> changed;
  };
  // The checks in the table capture this helper and the type by reference, so both have to outlive
  // the loop below.
  const auto text = [](const zorvcore::UTF8String& value) { return zorvcore::UTF8ToStd8String(value); };
  const Case cases[] = {
      {"setProgressStatus",
       {5.0, 10.0},
       [&](const ProgressItem& i) {
         return i.GetValue() == 5.0f && i.GetMaxValue() == 10.0f && text(i.GetStatusMessage()).empty();
       }},
      {"setProgressStatusAndToolTip",
       {6.0, 8.0, Text("half"), Text("tip")},
       [&](const ProgressItem& i) {
         return i.GetValue() == 6.0f && i.GetMaxValue() == 8.0f && text(i.GetStatusMessage()) == "half" &&
                text(const_cast<ProgressItem&>(i).GetToolTip()) == "tip";
       }},
      {"setUnknownProgress",
       {Text("unknown")},
       [&](const ProgressItem& i) { return i.GetUnknownProgress() && text(i.GetStatusMessage()) == "unknown"; }},
      {"setToolTip",
       {Text("tool")},
       [&](const ProgressItem& i) { return text(const_cast<ProgressItem&>(i).GetToolTip()) == "tool"; }},
      {"setType", {typeObject}, [&](const ProgressItem& i) { return i.GetType() == type; }},
      {"setStatusMessage",
       {Text("status")},
       [&](const ProgressItem& i) { return text(i.GetStatusMessage()) == "status"; }},
      {"setTitle", {Text("renamed")}, [&](const ProgressItem& i) { return text(i.GetTitle()) == "renamed"; }},
      {"setProgressState",
       {std::int64_t{3}},
       [](const ProgressItem& i) { return i.GetProgressState() == ProgressState::kWaiting; }},
      {"setCancelToolTip", {Text("stop")}, [&](const ProgressItem& i) { return text(i.GetCancelToolTip()) == "stop"; }},
      {"cancelProgress", {}, [](const ProgressItem& i) { return i.GetProgressState() == ProgressState::kCancelled; }},
  };
  for (const auto& test : cases) {
    // A new item for every row, so that one change, such as the cancelled state of the last row,
    // cannot affect the check of another.
    auto item = MakeItem("job");
    const ScriptObjectPtr object = ObjectOf(item);
    EXPECT_EQ(context.Call(object, test.member, test.arguments), ScriptValue(true)) << test.member;
    EXPECT_TRUE(test.changed(*item)) << test.member;
    item.reset();
    // The mutator may have queued messages that still hold the item. Without delivering them the
    // item could live on and the call below could answer true.
    Drain();
    EXPECT_EQ(context.Call(object, test.member, test.arguments), ScriptValue(false)) << test.member << " gone";
  }
}

// True only says that the item was there and was asked. Without a pause function the state stays
// normal, so a caller has to read the state to learn whether the item paused.
TEST_F(ProgressItemScriptObjectTest, PausingAnItemWithoutPauseFunctionAnswersTrueAndKeepsItsState) {
  auto item = MakeItem("job");
  EXPECT_EQ(context.Call(ObjectOf(item), "pauseOrResumeProgress", {std::int64_t{1}}), ScriptValue(true));
  EXPECT_EQ(item->GetProgressState(), ProgressState::kNormal);
  // The same request now takes effect: the function leaves the state it is given alone, and the
  // item becomes paused.
  item->SetProgressItemPauseResumeNotificationFxn([](const std::shared_ptr<ProgressItem>&, ProgressState&) {});
  EXPECT_EQ(context.Call(ObjectOf(item), "pauseOrResumeProgress", {std::int64_t{1}}), ScriptValue(true));
  EXPECT_EQ(item->GetProgressState(), ProgressState::kPaused);
}

TEST_F(ProgressItemScriptObjectTest, MainThreadActionsAnswerFalseOnAnotherThread) {
  auto item = MakeItem("job");
  // With this function the item could be paused, so the thread is the only reason for the refusals
  // below.
  item->SetProgressItemPauseResumeNotificationFxn([](const std::shared_ptr<ProgressItem>&, ProgressState&) {});
  const ScriptObjectPtr object = ObjectOf(item);
  zorvcore::debug::ScAssertCapture asserts;
  ScriptValue paused, cancelled;
  // Both calls run on a thread other than the main one. Each must answer false, raise one
  // assertion and leave the state as it was; the join makes the two results ready to read.
  std::thread([&] {
    paused = context.Call(object, "pauseOrResumeProgress", {std::int64_t{1}});
    cancelled = context.Call(object, "cancelProgress");
  }).join();
  EXPECT_EQ(paused, ScriptValue(false));
  EXPECT_EQ(cancelled, ScriptValue(false));
  EXPECT_EQ(asserts.Count(), 2u);
  EXPECT_EQ(item->GetProgressState(), ProgressState::kNormal);
}

// The hash comes from the item's address and stays the same after the item is gone, unlike that of
// a category object, which switches to its class name. Objects of one item therefore remain equal
// to each other and unequal to those of a live item.
TEST_F(ProgressItemScriptObjectTest, ObjectsOfOneItemAreEqualAndKeepTheirHashOnceGone) {
  auto item = MakeItem("a");
  auto other = MakeItem("b");
  const ScriptObjectPtr first = ObjectOf(item), second = ObjectOf(item), live = ObjectOf(other);
  // Computed before the reset, since the pointer gives null afterwards and the old hash could no
  // longer be derived.
  const std::uint64_t hash = ReferenceAddressHash(item.get());
  EXPECT_EQ(first->Hash(), hash);
  EXPECT_EQ(second->Hash(), hash);
  EXPECT_TRUE(zorvscripting::ScriptContext::AreEqual(first, second));
  EXPECT_FALSE(zorvscripting::ScriptContext::AreEqual(first, live));
  EXPECT_EQ(ObjectOf(nullptr)->Hash(), ReferenceAddressHash(nullptr));

  item.reset();
  Drain();
  EXPECT_EQ(first->Hash(), hash);
  EXPECT_TRUE(zorvscripting::ScriptContext::AreEqual(first, second));
  // Tested from both sides, since the gone item may be on the left or on the right.
  EXPECT_FALSE(zorvscripting::ScriptContext::AreEqual(first, live));
  EXPECT_FALSE(zorvscripting::ScriptContext::AreEqual(live, first));
}

TEST_F(ProgressItemScriptObjectTest, ComparingWithAnotherClassAssertsAndFailsAsAParameterError) {
  // The item is a temporary and is destroyed at the end of this statement, so the class check has
  // to fail for an object whose item is already gone.
  const ScriptObjectPtr object = ObjectOf(MakeItem("a"));
  const ScriptObjectPtr guid = zorvscripting::dom::CreateGUIDObject(referenceId, &context);
  zorvcore::debug::ScAssertCapture asserts;
  try {
    zorvscripting::ScriptContext::AreEqual(object, guid);
    ADD_FAILURE() << "no error";
  } catch (const ScriptError& error) {
    EXPECT_EQ(error.GetKind(), ScriptError::Kind::kParameter);
  }
  EXPECT_EQ(asserts.Count(), 1u);
}

// Makes changes on two items but subscribes on only one, then checks the number, order and content
// of the events. The expected five are two value changes, the title change, and the value change
// and cancellation that cancelProgress causes.
TEST_F(ProgressItemScriptObjectTest, EventsCarryWhatWasPostedAndOnlyTheObjectsOwnItem) {
  auto item = MakeItem("a");
  auto other = MakeItem("b");
  const ScriptObjectPtr object = ObjectOf(item), otherObject = ObjectOf(other);
  std::vector<ScriptObjectPtr> events;
  for (const char* name :
       {"ProgressItemValueChangedEvent", "ProgressItemTitleChangedEvent", "ProgressItemCancelledEvent"}) {
    context.AddEventListener(object, name, [&](const ScriptObjectPtr& event) { events.push_back(event); });
    EXPECT_EQ(context.Call(object, "subscribeToEvent", {Text(name)}), ScriptValue(true)) << name;
  }
  // Each call brings a new status text, and such a change skips the throttling window. With an
  // unchanged status the second value change could be held back and the count would be short.
  context.Call(object, "setProgressStatusAndToolTip", {2.0, 4.0, Text("half"), Text("")});
  context.Call(object, "setProgressStatusAndToolTip", {3.0, 4.0, Text("more"), Text("")});
  context.Call(object, "setTitle", {Text("renamed")});
  // This item was never subscribed and its changes must not reach the listener, even though it has
  // the same reference id as the first.
  context.Call(otherObject, "setTitle", {Text("not heard")});
  context.Call(otherObject, "setProgressStatusAndToolTip", {1.0, 4.0, Text("not heard"), Text("")});
  context.Call(object, "cancelProgress");
  Drain();

  // Cancelling also changes the run state, which is a value change of its own.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0]->GetClassName(), "ProgressItemValueChangedEvent");
  // Read after the item has moved on to "more", so the event has to carry the values of its own
  // moment and not look them up in the item.
  EXPECT_EQ(AsText(context.GetProperty(events[0], "status")), "half");
  EXPECT_EQ(context.GetProperty(events[0], "value"), ScriptValue(2.0));
  EXPECT_EQ(AsText(context.GetProperty(events[1], "status")), "more");
  EXPECT_EQ(events[2]->GetClassName(), "ProgressItemTitleChangedEvent");
  EXPECT_EQ(AsText(context.GetProperty(events[2], "title")), "renamed");
  EXPECT_EQ(events[3]->GetClassName(), "ProgressItemValueChangedEvent");
  EXPECT_EQ(events[4]->GetClassName(), "ProgressItemCancelledEvent");
  for (const auto& event : events) {
    // Each event refers to the item through an object that equals the subscribed one, though it
    // need not be the same wrapper.
    EXPECT_TRUE(zorvscripting::ScriptContext::AreEqual(AsObject(context.GetProperty(event, "progressItem")), object));
  }
  // Event properties can be read but not written; setting one throws.
  EXPECT_THROW(context.SetProperty(events[2], "title", Text("x")), ScriptError);
}

TEST_F(ProgressItemScriptObjectTest, SubscribingWithAnUnknownKeyOrAGoneItemAnswersFalse) {
  auto item = MakeItem("a");
  const ScriptObjectPtr object = ObjectOf(item);
  {
    zorvcore::debug::ScAssertCapture asserts;
    // This name is valid for the category container but not for an item, so it is refused just
    // like the empty name, with one assertion each.
    EXPECT_EQ(context.Call(object, "subscribeToEvent", {Text("ProgressCategoryAddedEvent")}), ScriptValue(false));
    EXPECT_EQ(context.Call(object, "subscribeToEvent", {Text("")}), ScriptValue(false));
    EXPECT_EQ(asserts.Count(), 2u);
  }
  item.reset();
  Drain();
  // The name is valid this time, so the answer false comes from the missing item.
  EXPECT_EQ(context.Call(object, "subscribeToEvent", {Text("ProgressItemTitleChangedEvent")}), ScriptValue(false));
}

TEST_F(ProgressItemScriptObjectTest, ClassConstantsAreTheRunStates) {
  // The two arrays run in parallel: each name must stand at the same position as its state, and
  // the loop takes its length from the names. A new run state needs an entry in both.
  const char* names[] = {"PROGRESS_STATE_NORMAL",  "PROGRESS_STATE_PAUSED", "PROGRESS_STATE_RESUMED",
                         "PROGRESS_STATE_WAITING", "PROGRESS_STATE_FAILED", "PROGRESS_STATE_CANCELLED"};
  const ProgressState states[] = {ProgressState::kNormal,  ProgressState::kPaused, ProgressState::kResumed,
                                  ProgressState::kWaiting, ProgressState::kFailed, ProgressState::kCancelled};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    // Compares with the number behind the C++ enumerator, so renumbering the states changes what
    // scripts see and both sides have to stay in step.
    EXPECT_EQ(context.GetClassProperty("ProgressItem", names[i]), ScriptValue(static_cast<std::int64_t>(states[i])));
  }
  // The constant holds the very name that subscribeToEvent accepts, so scripts can pass it on
  // directly.
  EXPECT_EQ(AsText(context.GetClassProperty("ProgressItem", "EVENT_PROGRESS_ITEM_VALUE_CHANGED")),
            "ProgressItemValueChangedEvent");
}

}  // namespace
}  // namespace zorvtest::progress_scripting
