/*
 * Drives MultiProgressItem, which merges several ProgressItem objects into a single value, state,
 * title and tooltip, and checks what it reports. The tests build sub-items with Item, hand them to
 * a combined item from Multi, then change the sub-items and read the combined getters. Listener
 * and message counts come from recorders registered after the setup steps whose announcements must
 * not be counted. Drain and PumpFor let queued main-thread work run, so a check placed before them
 * sees the state without that work. The allocator near the end exists to measure whether a
 * destroyed combined item gives its memory back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "ProgressTestSupport.h"
#include "zorvappsupport/utility/progress/model/MultiProgressItem.h"

namespace zorvtest::progress {
namespace {

using namespace std::chrono_literals;

// With both numbers left at zero SetProgress is not called at all, so the item stays as
// constructed. That differs from an item explicitly set to a value and serves the tests that need
// one without a maximum.
std::shared_ptr<ProgressItem> Item(const char* title, float value = 0.0f, float maxValue = 0.0f) {
  auto item = std::make_shared<ProgressItem>(zorvcore::Std8ToUTF8String(title), Guid::CreateUnique());
  if (value != 0.0f || maxValue != 0.0f) item->SetProgress(value, maxValue, {}, {});
  return item;
}

// Two fresh items in the combined item's set order (by address), titled "first" and "second".
std::pair<std::shared_ptr<ProgressItem>, std::shared_ptr<ProgressItem>> OrderedPair() {
  auto a = Item("first");
  auto b = Item("second");
  // The titles belong to the objects, not to the variables. After the swap a is the object created
  // as "second", so both titles have to be written again for "first" to name the lower address.
  if (b.get() < a.get()) {
    std::swap(a, b);
    a->SetTitle("first"_u8);
    b->SetTitle("second"_u8);
  }
  return {a, b};
}

std::shared_ptr<MultiProgressItem> Multi() { return std::make_shared<MultiProgressItem>("Combined"_u8); }

TEST_F(ProgressTest, NewCombinedItemIsCompleteWithoutToolTip) {
  const auto multi = Multi();
  // Without sub-items the combined item counts as complete, not as waiting. This is also why an
  // empty combined item is ignored when it is added to another one.
  EXPECT_TRUE(multi->IsCompleteOrCancelled());
  EXPECT_EQ(multi->GetToolTip(), UTF8String());
  EXPECT_EQ(multi->GetTitle(), "Combined"_u8);
  EXPECT_FALSE(multi->SupportsCancelation());
}

// A sub-item contributes its value divided by its maximum, and one unit to the combined maximum.
// In the first case the items give 1/1 + 1/4 + 0 = 1.25 of 3: the item without a maximum adds
// nothing to the value but still counts in the 3. In the second case 1.5/1 + 1/4 = 1.75 of 2, so a
// fraction above one is not cut down.
TEST_F(ProgressTest, CombinedValueSumsFractionsOverTheNumberOfSubItems) {
  const struct Case {
    const char* name;
    std::vector<std::shared_ptr<ProgressItem>> items;
    float finish;  // what the first item is set to afterwards (of 1.0)
    float value;
    float maxValue;
  } cases[] = {
      {"complete, quarter, no maximum", {Item("a", 0.5f, 1.0f), Item("b", 1.0f, 4.0f), Item("c")}, 1.0f, 1.25f, 3.0f},
      {"above its maximum", {Item("a", 0.5f, 1.0f), Item("b", 1.0f, 4.0f)}, 1.5f, 1.75f, 2.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto combined = Multi();
    combined->AddProgressItems(c.items);
    // The first item changes after it was added, so the expected numbers depend on the combined
    // item following its sub-items, not just on what it read while adding them.
    c.items[0]->SetProgress(c.finish, 1.0f, {}, {});
    PumpFor(150ms);  // a value that does not reach the maximum may wait for its window
    EXPECT_FLOAT_EQ(combined->GetValue(), c.value);
    EXPECT_FLOAT_EQ(combined->GetMaxValue(), c.maxValue);
    // The normalized value is the combined value over the combined maximum, about 0.4167 for 1.25
    // of 3.
    EXPECT_NEAR(combined->GetNormalizedValue(), c.value / c.maxValue, 1e-6);
  }
}

TEST_F(ProgressTest, SkipsEmptyFinishedAndRepeatedItems) {
  const auto multi = Multi();
  const auto running = Item("running", 0.5f, 1.0f);
  multi->AddProgressItem(running);
  // Registered after the first item went in, so a count above zero can come only from the calls
  // below.
  ValueListenerRecorder announcements(*multi);
  const auto cancelled = Item("cancelled");
  cancelled->SetProgressState(ProgressState::kCancelled);
  // None of these six entries may change anything: a null pointer, an item at its maximum, a
  // cancelled one, the item already held, a combined item without sub-items, and the combined item
  // itself, which would otherwise contain itself.
  multi->AddProgressItems({nullptr, Item("complete", 1.0f, 1.0f), cancelled, running, Multi(), multi});
  Drain();
  EXPECT_EQ(multi->GetProgressItemCount(), 1u);
  EXPECT_EQ(announcements.Count(), 0u);
  // Removing an item that was never added must not lead to an announcement either.
  multi->RemoveProgressItem(Item("stranger"));
  Drain();
  EXPECT_EQ(announcements.Count(), 0u);
}

// The combined unknown flag holds while all sub-items are unknown and falls as soon as one has a
// known value. The start time is the smallest among the sub-items, and stays unset while none of
// them has one.
TEST_F(ProgressTest, UnknownFlagIsTheAndAndStartTimeTheEarliest) {
  const auto multi = Multi();
  const auto unknown = Item("unknown");
  unknown->SetUnknownProgress("counting"_u8);
  const auto notStarted = Item("not started");
  notStarted->SetUnknownProgress({});
  multi->AddProgressItems({unknown, notStarted});
  EXPECT_TRUE(multi->GetUnknownProgress());
  EXPECT_FALSE(multi->GetStartTime());

  const auto early = Item("early", 0.1f, 1.0f);
  // Keeps the two start times apart. If they were equal, the last check would pass whichever item
  // the start time came from.
  std::this_thread::sleep_for(2ms);
  const auto late = Item("late", 0.1f, 1.0f);
  // The later item is listed first, so taking the start time of the first entry would not give the
  // expected result.
  multi->AddProgressItems({late, early});
  EXPECT_FALSE(multi->GetUnknownProgress());
  EXPECT_EQ(multi->GetStartTime(), early->GetStartTime());
}

TEST_F(ProgressTest, SettlesWhenEverySubItemFinished) {
  const auto multi = Multi();
  const auto a = Item("a", 0.5f, 1.0f);
  const auto b = Item("b", 0.5f, 1.0f);
  a->SetStatusMessage("copying a"_u8);
  multi->AddProgressItems({a, b});
  ValueListenerRecorder announcements(*multi);
  // Each of the two completions brings an item to its maximum and is expected to be announced by
  // itself, which makes the count of two below. No Drain stands between them and the count.
  a->SetProgress(1.0f, 1.0f, {}, {});
  b->SetProgress(1.0f, 1.0f, {}, {});
  // The full 2 of 2 stays readable although the sub-items have been let go, so an observer still
  // sees the finished value after the combined item has settled.
  EXPECT_EQ(multi->GetValue(), 2.0f);
  EXPECT_EQ(multi->GetMaxValue(), 2.0f);
  EXPECT_EQ(multi->GetProgressItemCount(), 0u);
  EXPECT_TRUE(multi->IsCompleteOrCancelled());
  const auto announced = announcements.Count();
  EXPECT_EQ(announced, 2u);
  for (const auto& text : announcements.Texts()) EXPECT_EQ(text, UTF8String());  // always an empty text
  a->SetProgress(0.5f, 1.0f, "later"_u8, {});                                    // no longer followed
  Drain();
  EXPECT_EQ(announcements.Count(), announced);
  EXPECT_EQ(multi->GetValue(), 2.0f);
}

// The representative is a running sub-item if there is one, otherwise the first in address order,
// which is why the pair comes from OrderedPair. If the representative has failed or was cancelled
// and nothing runs, the combined item takes over that state and drops its sub-items, even though
// the second one is still waiting.
TEST_F(ProgressTest, RunStateAndTextsComeFromTheRepresentative) {
  struct Case {
    const char* name;
    ProgressState firstState;
    bool secondRunning;
    ProgressState expectedState;
    bool settles;
  } const cases[] = {
      {"a running one wins", ProgressState::kWaiting, true, ProgressState::kNormal, false},
      {"first one failed, none running", ProgressState::kFailed, false, ProgressState::kFailed, true},
      {"first one cancelled", ProgressState::kCancelled, false, ProgressState::kCancelled, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto multi = Multi();
    const auto [first, second] = OrderedPair();
    if (c.secondRunning) {
      second->SetProgress(0.5f, 1.0f, "second runs"_u8, {});
    } else {
      second->SetProgressState(ProgressState::kWaiting);
    }
    multi->AddProgressItems({first, second});
    // The state is set after adding because an item that is already cancelled would be skipped by
    // AddProgressItems and could not become the representative.
    first->SetProgressState(c.firstState);
    EXPECT_EQ(multi->GetProgressState(), c.expectedState);
    EXPECT_EQ(multi->GetProgressItemCount(), c.settles ? 0u : 2u);
    if (c.secondRunning) {
      EXPECT_EQ(multi->GetTitle(), "second"_u8);
      EXPECT_EQ(multi->GetStatusMessage(), "second runs"_u8);
    }
  }
}

TEST_F(ProgressTest, RemovingTheLastSubItemGivesTheDefaultState) {
  const auto multi = Multi();
  const auto item = Item("only", 0.5f, 1.0f);
  multi->AddProgressItem(item);
  EXPECT_EQ(multi->GetTitle(), "only"_u8);
  // Delivers what the adding queued before the recorder exists, so that the single message
  // expected below belongs to the removal.
  Drain();
  MessageRecorder<ProgressItemValueChangedMessage> messages(multi->GetStationID());
  multi->RemoveProgressItem(item);
  Drain();
  // The title given at construction does not come back. It was replaced when the sub-item was
  // added, and removing the last sub-item resets the title to empty.
  EXPECT_EQ(multi->GetTitle(), UTF8String());
  EXPECT_EQ(multi->GetValue(), 0.0f);
  EXPECT_EQ(multi->GetMaxValue(), 0.0f);
  EXPECT_EQ(multi->GetProgressState(), ProgressState::kNormal);
  ASSERT_EQ(messages.Count(), 1u);
  EXPECT_EQ(messages.Messages()[0].GetValue(), 0.0f);
}

// The tips of unfinished sub-items are joined with line breaks, running ones first and otherwise
// in address order. An empty tip keeps its place, so "one" followed by "" gives "one\n". In the
// second case the waiting item has the lower address, yet "runs" comes before "waits".
TEST_F(ProgressTest, ToolTipListsUnfinishedSubItemsRunningFirst) {
  struct Case {
    const char* name;
    const char* firstTip;
    bool firstRunning;
    const char* secondTip;
    bool secondRunning;
    const char* expected;
  } const cases[] = {
      {"tip then empty", "one", true, "", true, "one\n"},
      {"running one first", "waits", false, "runs", true, "runs\nwaits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto multi = Multi();
    const auto [first, second] = OrderedPair();
    const std::vector ordered{first, second};
    ordered[0]->SetToolTip(zorvcore::Std8ToUTF8String(c.firstTip));
    ordered[1]->SetToolTip(zorvcore::Std8ToUTF8String(c.secondTip));
    // The tip is passed again as the last argument, so the expected text holds whether or not
    // SetProgress replaces the tip set above.
    if (c.firstRunning) ordered[0]->SetProgress(0.5f, 1.0f, {}, zorvcore::Std8ToUTF8String(c.firstTip));
    if (c.secondRunning) ordered[1]->SetProgress(0.5f, 1.0f, {}, zorvcore::Std8ToUTF8String(c.secondTip));
    multi->AddProgressItems({ordered[0], ordered[1], Item("done", 1.0f, 1.0f)});
    EXPECT_EQ(multi->GetToolTip(), zorvcore::Std8ToUTF8String(c.expected));
  }
  const auto multi = Multi();
  multi->AddProgressItem(Item("sub", 0.5f, 1.0f));
  // A tooltip set on the combined item itself takes precedence over the one put together from its
  // sub-items.
  multi->SetToolTip("own"_u8);
  EXPECT_EQ(multi->GetToolTip(), "own"_u8);
}

// All cancel functions are asked, with no stop at the first answer, and the result is true if at
// least one agreed. The combined item becomes cancelled and lets go of its sub-items even when all
// of them refused and the result is false.
TEST_F(ProgressTest, CancellingTheCombinedItemCancelsEverySubItem) {
  struct Case {
    const char* name;
    bool firstAnswer;
    bool secondAnswer;
    bool expected;
  } const cases[] = {{"one agrees", false, true, true}, {"all refuse", false, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto multi = Multi();
    const auto first = Item("first", 0.1f, 1.0f);
    const auto second = Item("second", 0.1f, 1.0f);
    int calls = 0;
    // The comma expression counts the call first and then returns the answer of this case.
    first->SetProgressItemCancelationNotificationFxn([&](const auto&) { return ++calls, c.firstAnswer; });
    second->SetProgressItemCancelationNotificationFxn([&](const auto&) { return ++calls, c.secondAnswer; });
    multi->AddProgressItems({first, second});
    ASSERT_TRUE(multi->SupportsCancelation());
    ValueListenerRecorder announcements(*multi);
    EXPECT_EQ(multi->DoCancelProgress(), c.expected);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(multi->GetProgressState(), ProgressState::kCancelled);
    EXPECT_EQ(multi->GetProgressItemCount(), 0u);
    EXPECT_FALSE(multi->SupportsCancelation());
  }

  // Without a cancel function among the sub-items, only the combined item's own state changes.
  const auto multi = Multi();
  // This item has no cancel function, so the call reports success without reaching it: the item
  // stays normal and is still held and followed.
  const auto plain = Item("plain", 0.1f, 1.0f);
  multi->AddProgressItem(plain);
  EXPECT_TRUE(multi->DoCancelProgress());
  EXPECT_EQ(multi->GetProgressState(), ProgressState::kCancelled);
  EXPECT_EQ(plain->GetProgressState(), ProgressState::kNormal);
  EXPECT_EQ(multi->GetProgressItemCount(), 1u);
  plain->SetProgress(0.2f, 1.0f, "again"_u8, {});
  EXPECT_EQ(multi->GetProgressState(), ProgressState::kNormal);  // the next recomputation takes it over
}

// Counts what it has handed out and not yet taken back, in bytes.
template <class T>
struct CountingAllocator {
  using value_type = T;
  // The counter is shared, so copies of the allocator and those for other types add to and
  // subtract from one total.
  explicit CountingAllocator(std::shared_ptr<std::atomic<long>> live) : live(std::move(live)) {}
  // std::allocate_shared converts the allocator to one for its own internal type, which needs this
  // constructor. Taking over the counter keeps those bytes in the same total.
  template <class U>
  CountingAllocator(const CountingAllocator<U>& other) : live(other.live) {}
  T* allocate(std::size_t n) {
    *live += static_cast<long>(n * sizeof(T));
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) {
    *live -= static_cast<long>(n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  // Allocators are equal when they share the counter, so memory obtained through one can be
  // returned through the other without unbalancing the total.
  template <class U>
  bool operator==(const CountingAllocator<U>& other) const {
    return live == other.live;
  }
  std::shared_ptr<std::atomic<long>> live;
};

TEST_F(ProgressTest, ADestroyedCombinedItemLeavesItsFormerSubItemsNothingOfItself) {
  const auto live = std::make_shared<std::atomic<long>>(0);
  const auto outliving = Item("outliving", 0.1f, 1.0f);
  {
    // allocate_shared puts the object and its reference counts into one allocation, which is freed
    // only when the last weak pointer is gone too. A listener in the sub-item that kept even a
    // weak pointer to the combined item would therefore leave the total above zero.
    const auto multi = std::allocate_shared<MultiProgressItem>(CountingAllocator<MultiProgressItem>(live),
                                                               "Combined"_u8);
    multi->AddProgressItem(outliving);
    Drain();
    EXPECT_FLOAT_EQ(multi->GetValue(), 0.1f);
    // Makes sure the allocator is really in use, as a total that never rose would let the later
    // zero checks pass for nothing.
    ASSERT_GT(live->load(), 0);
  }
  EXPECT_EQ(live->load(), 0) << "the sub-item keeps the combined item's memory";
  outliving->SetProgress(0.5f, 1.0f, "later"_u8, {});  // its listener reaches nothing
  Drain();
  EXPECT_EQ(live->load(), 0);
}

TEST_F(ProgressTest, WorkerRequestsWaitForTheMainThreadAndMerge) {
  const auto multi = Multi();
  ValueListenerRecorder announcements(*multi);
  std::vector<std::shared_ptr<ProgressItem>> items;
  for (int i = 0; i < 5; ++i) items.push_back(Item("from a worker", 0.5f, 1.0f));
  // Joining before going on means that all five requests have been made while the main thread has
  // not yet handled one. That makes the unchanged maximum and title below a fixed result instead
  // of a race.
  std::thread([&] {
    for (const auto& item : items) multi->AddProgressItem(item);
  }).join();
  EXPECT_EQ(multi->GetMaxValue(), 0.0f);  // not recomputed yet
  EXPECT_EQ(multi->GetTitle(), "Combined"_u8);
  PumpFor(100ms);
  EXPECT_EQ(multi->GetMaxValue(), 5.0f);
  // The five requests lead to one recomputation with one announcement, not five. The maximum of 5
  // shows that none of them was lost in the merge.
  EXPECT_EQ(announcements.Count(), 1u);
  EXPECT_TRUE(announcements.AllOnMainThread());
}

}  // namespace
}  // namespace zorvtest::progress
