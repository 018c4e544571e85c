// The override store: how override texts read as integers, the entries' lifecycle, observer ids, the JSON
// listing, and notifications that arrive only when the main thread is pumped, never for a dropped entry and
// never once the application is terminating.
#include <gtest/gtest.h>

#include <zorvcore/AppState.h>
#include <zorvcore/Assert.h>
#include <zorvcore/Json.h>
#include <zorvcore/MainThread.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "zorvappsupport/feature/OverrideData.h"
#include "zorvappsupport/feature/src/BehaviorOverrideRegistry.h"

namespace zorvappsupport::feature {
namespace {

using namespace std::chrono_literals;
using zorvcore::UTF8String;
using zorvcore::debug::ScAssertCapture;

UTF8String U8(std::string_view text) { return zorvcore::Std8ToUTF8String(text); }
// Two overloads let the tests write Std(...) for either text type the store returns.
std::string Std(const UTF8String& text) { return zorvcore::UTF8ToStd8String(text); }
std::string Std(const zorvcore::UTF16String& text) { return zorvcore::UTF16ToStd8String(text); }

// ClearOverrides handles category 0 only, so overrides set with this one are cleared and those set
// with kKept survive.
constexpr OverrideDataCategory kClearable{0};
constexpr OverrideDataCategory kKept{3};

// A new fixture object is made for each test, so mRegistry starts empty and its observer ids start
// from one.
class OverrideData : public ::testing::Test {
 protected:
  // Makes the thread that runs the tests the main thread, once for the suite; the pumping below
  // and the thread checks in the observers depend on it.
  static void SetUpTestSuite() { zorvcore::threads::RegisterMainThread(); }
  // Runs off whatever an earlier test left in the queue, since the queue outlives a test's
  // registry and would otherwise distort the counts that Pump returns.
  void SetUp() override { ASSERT_TRUE(zorvcore::threads::PumpMainThreadUntilIdle(5s)); }

  // Runs what was queued for the main thread; answers how many calls ran.
  static std::size_t Pump() {
    std::size_t ran = 0;
    // Pumps until a round runs nothing, so calls queued by an observer during a round are run and
    // counted too. With three calls queued and none added, the rounds give 3 and 0, and the answer
    // is 3.
    for (std::size_t now; (now = zorvcore::threads::PumpMainThread()) != 0;) ran += now;
    return ran;
  }

  // Counts the calls of a change observer of `id`.
  std::uint32_t CountChanges(const char* id, int& calls) {
    // The observer keeps a reference to the counter, so the counter must live until the last pump
    // that can still reach this registry. The returned id is needed only by tests that unregister.
    return mRegistry.RegisterOverrideChangeNotification(U8(id), [&calls] {
      EXPECT_TRUE(zorvcore::threads::CurrentThreadIsMainThread());
      ++calls;
    });
  }

  BehaviorOverrideRegistry mRegistry;
};

TEST_F(OverrideData, ReadsOverrideTextsAsIntegers) {
  struct Case {
    const char* text;
    std::int32_t expected;
  };
  // An optional minus and the digits after it are read up to the first other character, so "1-2"
  // gives 1. A plus, a space or a letter in front gives 0, and so does a number outside 32 bits:
  // 2147483648 is one too many. Leading zeros do not count towards the size. Empty text gives -1,
  // not 0.
  const std::vector<Case> cases = {
      {"42", 42},          {"-7", -7},
      {"12abc", 12},       {"7x", 7},
      {"1-2", 1},          {"007", 7},
      {"0", 0},            {"1", 1},
      {"-1", -1},          {"-5", -5},
      {"abc", 0},          {"+5", 0},
      {"+1", 0},           {" 5", 0},
      {"-", 0},            {"--5", 0},
      {"", -1},            {"2147483647", std::numeric_limits<std::int32_t>::max()},
      {"2147483648", 0},   {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"-2147483649", 0},  {"99999999999999999999999", 0},
      {"000000000000000000042", 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("text '") + c.text + "'");
    mRegistry.SetOverrideStringData(U8("control"), U8(c.text), kClearable);
    // The default 99 is none of the expected values, so reading 99 would mean that the override
    // was not found. Text that reads as 0 still counts as an override.
    EXPECT_EQ(mRegistry.GetOverrideData(U8("control"), 99), c.expected);
    // The integer reading leaves the stored text as it was set, including trailing letters and
    // leading zeros.
    EXPECT_EQ(Std(mRegistry.GetOverrideStringData(U8("control"), U8("default"))), c.text);
  }
}

TEST_F(OverrideData, StoresIntegersAsDecimalText) {
  // Both ends of the 32-bit range are included because the smallest value has no positive
  // counterpart of the same type, which trips conversions that negate first.
  const std::vector<std::pair<std::int32_t, const char*>> cases = {
      {42, "42"}, {-7, "-7"}, {0, "0"}, {std::numeric_limits<std::int32_t>::min(), "-2147483648"},
      {std::numeric_limits<std::int32_t>::max(), "2147483647"}};
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    mRegistry.SetOverrideData(U8("number"), value, kKept);
    EXPECT_EQ(Std(mRegistry.GetOverrideStringData(U8("number"), U8("default"))), text);
    EXPECT_EQ(mRegistry.GetOverrideData(U8("number"), 99), value);
  }
  // The rounds wrote to the same id, so the listing holds one entry with the last value, as a
  // quoted string and not as a JSON number.
  EXPECT_EQ(Std(mRegistry.GetAsJSON()), R"({"number":"2147483647"})");
}

TEST_F(OverrideData, IdsAreCaseSensitive) {
  mRegistry.SetOverrideData(U8("Control"), 5, kClearable);
  EXPECT_EQ(mRegistry.GetOverrideData(U8("control"), 8), 8);
  EXPECT_EQ(mRegistry.GetOverrideData(U8("Control"), 8), 5);
}

TEST_F(OverrideData, UnknownIdsGiveTheDefaultAndMakeNoEntry) {
  ScAssertCapture asserts;
  EXPECT_EQ(mRegistry.GetOverrideData(U8("never"), 17), 17);
  EXPECT_EQ(Std(mRegistry.GetOverrideStringData(U8("never"), U8("fallback"))), "fallback");
  // Removing an unknown id and clearing an empty store are quiet: no entry is made, nothing is
  // queued and nothing asserts.
  mRegistry.RemoveOverride(U8("never"));
  mRegistry.ClearOverrides();
  EXPECT_EQ(mRegistry.GetEntryCount(), 0u);
  EXPECT_EQ(Pump(), 0u);
  EXPECT_EQ(asserts.Count(), 0u);
}

TEST_F(OverrideData, DefaultTakenObserversHearTheIdOnTheMainThread) {
  std::vector<std::string> heard;
  mRegistry.RegisterDefaultValueTakenNotification(U8("unset"), [&heard](UTF8String id) {
    EXPECT_TRUE(zorvcore::threads::CurrentThreadIsMainThread());
    heard.push_back(Std(id));
  });
  EXPECT_EQ(mRegistry.GetOverrideData(U8("unset"), 4), 4);
  EXPECT_EQ(Std(mRegistry.GetOverrideStringData(U8("unset"), U8("text"))), "text");
  EXPECT_TRUE(heard.empty());  // queued, never called inside the reader
  // Registering the observer made an entry, but an entry without an override is not listed.
  EXPECT_EQ(Std(mRegistry.GetAsJSON()), "{}");
  Pump();
  // The integer and the string reader each took a default once, so the id is heard twice.
  EXPECT_EQ(heard, (std::vector<std::string>{"unset", "unset"}));

  // A reader that finds an override takes no default.
  mRegistry.SetOverrideData(U8("unset"), 1, kClearable);
  EXPECT_EQ(mRegistry.GetOverrideData(U8("unset"), 4), 1);
  Pump();
  // Still the two from before: the read that found the override queued nothing.
  EXPECT_EQ(heard.size(), 2u);
}

TEST_F(OverrideData, ObserverIdsCountPerKindFromOne) {
  const UTF8String id = U8("ids");
  EXPECT_EQ(mRegistry.RegisterOverrideChangeNotification(id, [] {}), 1u);
  EXPECT_EQ(mRegistry.RegisterDefaultValueTakenNotification(id, [](UTF8String) {}), 1u);
  EXPECT_EQ(mRegistry.RegisterOverrideChangeNotification(id, [] {}), 2u);
  // With both change observers gone, the default-taken observer still holds the entry, and with it
  // the counter. That is why the next registration gets 3; a dropped and remade entry would start
  // again at 1.
  EXPECT_TRUE(mRegistry.UnregisterOverrideChangeNotification(id, 1));
  EXPECT_TRUE(mRegistry.UnregisterOverrideChangeNotification(id, 2));
  EXPECT_EQ(mRegistry.RegisterOverrideChangeNotification(id, [] {}), 3u);  // not reused
  EXPECT_EQ(mRegistry.RegisterDefaultValueTakenNotification(id, [](UTF8String) {}), 2u);
  EXPECT_EQ(mRegistry.RegisterOverrideChangeNotification(U8("other"), [] {}), 1u);  // per entry
}

TEST_F(OverrideData, UnregisteringWhatIsNotThereAsserts) {
  struct Case {
    const char* name;
    // A member pointer lets both unregister functions go through the same checks, with only the
    // texts differing.
    bool (BehaviorOverrideRegistry::*unregister)(const UTF8String&, std::uint32_t);
    const char* missingObserver;
    const char* missingControl;
  };
  const std::vector<Case> cases = {
      {"change", &BehaviorOverrideRegistry::UnregisterOverrideChangeNotification,
       "OverrideController::UnregisterOverrideChangeNotification: Could not find a registered observer with the "
       "ID [77]",
       "UnregisterOverrideChangeNotification: control [nowhere] was not found"},
      {"default taken", &BehaviorOverrideRegistry::UnregisterDefaultValueTakenNotification,
       "OverrideController::UnRegisterDefaultValueTakenNotification: Could not find a registered observer with "
       "the ID [77]",
       "UnregisterDefaultValueTakenNotification: control [nowhere] was not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mRegistry.SetOverrideData(U8("held"), 1, kKept);
    ScAssertCapture asserts;
    // The result tells whether the control exists, not whether the observer was found: unknown
    // observer 77 on a known control asserts and still gives true.
    EXPECT_TRUE((mRegistry.*c.unregister)(U8("held"), 77));
    ASSERT_EQ(asserts.Count(), 1u);
    EXPECT_EQ(asserts.Last()->condition, "count == 1");
    EXPECT_EQ(Std(asserts.Last()->message), c.missingObserver);
    // Emptied so that the count of 1 below belongs to the second call alone.
    asserts.Clear();
    EXPECT_FALSE((mRegistry.*c.unregister)(U8("nowhere"), 1));
    ASSERT_EQ(asserts.Count(), 1u);
    EXPECT_EQ(asserts.Last()->condition, "false");
    EXPECT_EQ(Std(asserts.Last()->message), c.missingControl);
    EXPECT_EQ(mRegistry.GetEntryCount(), 1u);  // "nowhere" got no entry
  }
}

TEST_F(OverrideData, EveryChangeIsQueuedAndDeliveredWhenPumped) {
  int calls = 0;
  CountChanges("changed", calls);
  mRegistry.SetOverrideData(U8("changed"), 1, kClearable);
  mRegistry.SetOverrideData(U8("changed"), 1, kClearable);  // unchanged value: notified again
  mRegistry.SetOverrideStringData(U8("changed"), U8("text"), kClearable);
  EXPECT_EQ(calls, 0);
  // Nothing is merged: three sets queue three calls, even where the value stays the same.
  EXPECT_EQ(Pump(), 3u);
  EXPECT_EQ(calls, 3);
  // Readers and the listing notify nobody.
  mRegistry.GetOverrideData(U8("changed"), 0);
  mRegistry.GetAsJSON();
  EXPECT_EQ(Pump(), 0u);
}

TEST_F(OverrideData, RemovingKeepsAnEntryThatHasChangeObservers) {
  int calls = 0;
  CountChanges("watched", calls);
  mRegistry.RemoveOverride(U8("watched"));  // notified also without an override
  mRegistry.SetOverrideData(U8("watched"), 8, kKept);
  mRegistry.RemoveOverride(U8("watched"));
  // The change observer holds the entry after its override is gone, so the readers below get their
  // defaults while the observer stays registered.
  EXPECT_EQ(mRegistry.GetEntryCount(), 1u);
  EXPECT_EQ(mRegistry.GetOverrideData(U8("watched"), -3), -3);
  EXPECT_EQ(Std(mRegistry.GetOverrideStringData(U8("watched"), U8("none"))), "none");
  Pump();
  // One call for the removal without an override, one for the set and one for the second removal.
  EXPECT_EQ(calls, 3);
}

TEST_F(OverrideData, RemovingDropsAnEntryWithOnlyDefaultTakenObservers) {
  int heard = 0;
  mRegistry.RegisterDefaultValueTakenNotification(U8("only"), [&heard](UTF8String) { ++heard; });
  mRegistry.SetOverrideData(U8("only"), 2, kKept);
  // Unlike a change observer, a default-taken observer does not keep the entry through a removal.
  mRegistry.RemoveOverride(U8("only"));
  EXPECT_EQ(mRegistry.GetEntryCount(), 0u);
  EXPECT_EQ(mRegistry.GetOverrideData(U8("only"), 6), 6);  // its observers went with it
  // Zero also shows that a set or a removal queues nothing when the entry has no change observers.
  EXPECT_EQ(Pump(), 0u);
  EXPECT_EQ(heard, 0);
}

TEST_F(OverrideData, UnregisteringTheLastObserverDropsAnEntryWithoutOverride) {
  const std::uint32_t change = mRegistry.RegisterOverrideChangeNotification(U8("observed"), [] {});
  const std::uint32_t taken = mRegistry.RegisterDefaultValueTakenNotification(U8("observed"), [](UTF8String) {});
  EXPECT_TRUE(mRegistry.UnregisterOverrideChangeNotification(U8("observed"), change));
  // When unregistering, an observer of either kind holds the entry, so it goes only with the
  // second one. RemoveOverride differs, as it looks at change observers alone.
  EXPECT_EQ(mRegistry.GetEntryCount(), 1u);
  EXPECT_TRUE(mRegistry.UnregisterDefaultValueTakenNotification(U8("observed"), taken));
  EXPECT_EQ(mRegistry.GetEntryCount(), 0u);

  // With an override the entry stays without observers.
  const std::uint32_t again = mRegistry.RegisterOverrideChangeNotification(U8("observed"), [] {});
  mRegistry.SetOverrideData(U8("observed"), 1, kKept);
  EXPECT_TRUE(mRegistry.UnregisterOverrideChangeNotification(U8("observed"), again));
  EXPECT_EQ(mRegistry.GetEntryCount(), 1u);
  EXPECT_EQ(mRegistry.GetOverrideData(U8("observed"), 0), 1);
}

TEST_F(OverrideData, ClearingHandlesCategoryZeroOnly) {
  int clearedCalls = 0;
  int keptCalls = 0;
  int observedOnlyCalls = 0;
  CountChanges("cleared", clearedCalls);
  CountChanges("kept", keptCalls);
  CountChanges("observed-only", observedOnlyCalls);  // category 0 from its making, no override
  mRegistry.SetOverrideData(U8("cleared"), 1, kClearable);
  mRegistry.SetOverrideData(U8("kept"), 2, kKept);
  mRegistry.SetOverrideData(U8("dropped"), 3, kClearable);
  Pump();
  // Drops the notifications of the sets above from the counts. observedOnlyCalls needs no reset,
  // as nothing has been set for that id.
  clearedCalls = keptCalls = 0;

  mRegistry.ClearOverrides();
  EXPECT_EQ(mRegistry.GetOverrideData(U8("cleared"), -1), -1);
  EXPECT_EQ(mRegistry.GetOverrideData(U8("kept"), -1), 2);
  EXPECT_EQ(mRegistry.GetOverrideData(U8("dropped"), -1), -1);
  // The three are "cleared", "kept" and "observed-only". The first lost its override but is held
  // by its observer, and reading "dropped" just above did not bring it back.
  EXPECT_EQ(mRegistry.GetEntryCount(), 3u);  // "dropped" had no observers
  EXPECT_EQ(Std(mRegistry.GetAsJSON()), R"({"kept":"2"})");
  Pump();
  EXPECT_EQ(clearedCalls, 1);
  EXPECT_EQ(keptCalls, 0);
  // Clearing notifies a category 0 entry even when it had no override to lose.
  EXPECT_EQ(observedOnlyCalls, 1);

  // The category of the latest set decides; removing keeps it.
  mRegistry.SetOverrideData(U8("kept"), 2, kClearable);
  mRegistry.RemoveOverride(U8("kept"));
  // Moves the entry from category 0 back to kKept, so the clearing that follows leaves "again" in
  // place.
  mRegistry.SetOverrideStringData(U8("kept"), U8("again"), kKept);
  mRegistry.ClearOverrides();
  EXPECT_EQ(Std(mRegistry.GetOverrideStringData(U8("kept"), U8("gone"))), "again");
}

TEST_F(OverrideData, ListsOverridesAsCompactJSONInByteOrder) {
  EXPECT_EQ(Std(mRegistry.GetAsJSON()), "{}");
  mRegistry.SetOverrideStringData(U8("b"), U8("say \"hi\""), kKept);
  mRegistry.SetOverrideData(U8("a"), -12, kClearable);
  mRegistry.SetOverrideData(U8("B"), 0, kClearable);
  mRegistry.RegisterOverrideChangeNotification(U8("c"), [] {});  // no override: left out
  const std::string json = Std(mRegistry.GetAsJSON());
  // Capital letters come before small ones in byte order, so B precedes a and b although it was
  // set last. Quotes inside a value are escaped.
  EXPECT_EQ(json, R"({"B":"0","a":"-12","b":"say \"hi\""})");
  const auto parsed = zorvcore::serialization::JSONParse(json);
  // Stops the test here if parsing fails, because the next line dereferences the result.
  ASSERT_TRUE(parsed);
  EXPECT_EQ(std::any_cast<const zorvcore::serialization::grammar::object&>(*parsed).size(), 3u);
}

TEST_F(OverrideData, QueuedNotificationsOfADroppedEntryCallNothing) {
  int oldCalls = 0;
  const std::uint32_t observer = CountChanges("recycled", oldCalls);
  mRegistry.SetOverrideData(U8("recycled"), 1, kClearable);  // queued for the first entry
  // The override still holds the entry at this point; the removal on the next line then finds no
  // change observer and drops it.
  mRegistry.UnregisterOverrideChangeNotification(U8("recycled"), observer);
  mRegistry.RemoveOverride(U8("recycled"));
  ASSERT_EQ(mRegistry.GetEntryCount(), 0u);
  int newCalls = 0;
  CountChanges("recycled", newCalls);  // a new entry of the same id
  // The queued call still runs and counts as one, but it is tied to the first entry and does not
  // reach the new one of the same id.
  EXPECT_EQ(Pump(), 1u);
  EXPECT_EQ(oldCalls, 0);
  EXPECT_EQ(newCalls, 0);

  // The same once the whole store is gone.
  int gone = 0;
  {
    // The inner block destroys this store before the pump, while one of its notifications is still
    // queued.
    BehaviorOverrideRegistry shortLived;
    shortLived.RegisterOverrideChangeNotification(U8("x"), [&gone] { ++gone; });
    shortLived.SetOverrideData(U8("x"), 1, kClearable);
  }
  EXPECT_EQ(Pump(), 1u);
  EXPECT_EQ(gone, 0);
}

TEST_F(OverrideData, NothingIsCalledOnceTheAppWillTerminate) {
  namespace appstate = zorvcore::appstatemanager;
  int changes = 0;
  int defaults = 0;
  CountChanges("late", changes);
  mRegistry.RegisterDefaultValueTakenNotification(U8("late"), [&defaults](UTF8String) { ++defaults; });
  // Read before the set below, so that a default is really taken and one notification of each kind
  // is waiting.
  mRegistry.GetOverrideData(U8("late"), 0);
  mRegistry.SetOverrideData(U8("late"), 1, kClearable);
  // The state belongs to the whole process, so it is reset before use and again right after the
  // pump, before the checks, to keep later code from seeing a terminating application.
  appstate::ResetAppStatesForTesting();
  appstate::SetState(appstate::kPrepareToQuit);
  appstate::SetState(appstate::kWillTerminate);
  // Both notifications were queued before the state changed, so it is the state at delivery that
  // decides.
  Pump();
  appstate::ResetAppStatesForTesting();
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(defaults, 0);

  // State 4 alone still delivers.
  appstate::SetState(appstate::kPrepareToQuit);
  mRegistry.SetOverrideData(U8("late"), 2, kClearable);
  Pump();
  appstate::ResetAppStatesForTesting();
  // One and not two: the notification skipped while terminating is dropped for good, not kept for
  // a later pump.
  EXPECT_EQ(changes, 1);
}

TEST_F(OverrideData, ObserversMayCallTheStoreAgain) {
  const UTF8String id = U8("reentrant");
  std::vector<std::string> seen;
  // Declared before the registration because the observer reads it by reference. It holds the id
  // in time, since observers run only when pumped and not during registration.
  std::uint32_t self = 0;
  self = mRegistry.RegisterOverrideChangeNotification(id, [&] {
    seen.push_back(Std(mRegistry.GetOverrideStringData(id, U8("none"))));
    // From inside the observer the store is read, written, listed and has observers added and
    // removed. A store that held a non-recursive lock during the call would hang here.
    mRegistry.SetOverrideData(U8("echo"), mRegistry.GetOverrideData(id, 0) + 1, kKept);
    mRegistry.GetAsJSON();
    EXPECT_TRUE(mRegistry.UnregisterOverrideChangeNotification(id, self));
    mRegistry.RegisterOverrideChangeNotification(U8("echo"), [] {});
  });
  mRegistry.SetOverrideData(id, 41, kClearable);
  mRegistry.SetOverrideData(id, 50, kClearable);
  Pump();
  // Two deliveries were queued: the first saw the latest value and unregistered the observer, so the second
  // found none to call.
  EXPECT_EQ(seen, (std::vector<std::string>{"50"}));
  // The observer ran once and saw 50, so it stored 50 + 1.
  EXPECT_EQ(mRegistry.GetOverrideData(U8("echo"), 0), 51);
}

TEST_F(OverrideData, EmptyObserversAreAcceptedAndSkipped) {
  // An empty function takes an id like any other observer. Calling it would throw
  // std::bad_function_call, so delivery has to pass over it and still reach the counting observer
  // behind it.
  EXPECT_EQ(mRegistry.RegisterOverrideChangeNotification(U8("empty"), {}), 1u);
  EXPECT_EQ(mRegistry.RegisterDefaultValueTakenNotification(U8("empty"), {}), 1u);
  int calls = 0;
  CountChanges("empty", calls);
  mRegistry.SetOverrideData(U8("empty"), 1, kClearable);
  mRegistry.RemoveOverride(U8("empty"));
  mRegistry.GetOverrideData(U8("empty"), 0);
  Pump();
  // The set and the removal are counted; the read after them only concerns the empty default-taken
  // observer.
  EXPECT_EQ(calls, 2);
}

TEST_F(OverrideData, ExportedFunctionsShareOneStore) {
  // The exported functions use a store that outlives this test, so the id is a distinctive one and
  // the test takes its entry away again.
  const UTF8String id = U8("zorvappsupport.test.exported");
  int calls = 0;
  const std::uint32_t observer = RegisterOverrideChangeNotification(id, [&calls] { ++calls; });
  SetOverrideStringData(id, U8("31 flavours"), kClearable);
  EXPECT_EQ(GetOverrideData(id, 0), 31);
  // Searches for its own pair instead of comparing the whole listing, because the shared store may
  // hold other entries.
  EXPECT_NE(Std(GetAsJSON()).find(R"("zorvappsupport.test.exported":"31 flavours")"), std::string::npos);
  ClearOverrides();
  EXPECT_EQ(Std(GetOverrideStringData(id, U8("cleared"))), "cleared");
  Pump();
  // One call for the set and one for the clearing.
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(UnregisterOverrideChangeNotification(id, observer));
  EXPECT_EQ(GetOverrideData(id, 5), 5);
  std::uint32_t taken = RegisterDefaultValueTakenNotification(id, [](UTF8String) {});
  EXPECT_TRUE(UnregisterDefaultValueTakenNotification(id, taken));
  SetOverrideData(id, 3, kKept);
  // Needed because the override was set with kKept, which ClearOverrides would leave in the shared
  // store.
  RemoveOverride(id);
  EXPECT_EQ(GetOverrideData(id, 9), 9);
}

}  // namespace
}  // namespace zorvappsupport::feature
