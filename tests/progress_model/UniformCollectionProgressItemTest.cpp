/*
 * Feeds completed sub-item counts into a collection item and reads back the value and status text
 * that reach the one ProgressItem it exposes. Updates are throttled by time, so a count that is
 * neither the first nor the last may show only with a later call. PassTheWindow therefore really
 * sleeps between two calls to let the next one through, and ExpectShown compares the outcome.
 */
#include <gtest/gtest.h>
#include <zorvcore/Assert.h>

#include <thread>

#include "ProgressTestSupport.h"
#include "zorvappsupport/utility/progress/model/UniformCollectionProgressItem.h"

namespace zorvtest::progress {
namespace {

using namespace std::chrono_literals;

// Longer than the 333000 µs window.
void PassTheWindow() { std::this_thread::sleep_for(340ms); }

struct Shown {
  float value;
  const char* status;
};

void ExpectShown(const UniformCollectionProgressItem& collection, Shown shown) {
  const auto item = collection.GetProgressItem();
  EXPECT_FLOAT_EQ(item->GetValue(), shown.value);
  EXPECT_EQ(item->GetStatusMessage(), zorvcore::Std8ToUTF8String(shown.status));
}

TEST_F(ProgressTest, UniformItemUpdatesFirstLastAndOncePerWindow) {
  const auto category = std::make_shared<ProgressCategory>("id"_u8, "title"_u8);
  UniformCollectionProgressItem collection(category, "Export"_u8, 10);
  EXPECT_TRUE(category->HasProgressItem(collection.GetProgressItem()));
  // The maximum stays 0 until the first update reaches the item, then becomes 1, because values
  // are fractions of the total.
  EXPECT_EQ(collection.GetProgressItem()->GetMaxValue(), 0.0f);
  collection.SubItemCompleted(1);  // the first is forced
  ExpectShown(collection, {0.1f, "1 of 10"});
  EXPECT_EQ(collection.GetProgressItem()->GetMaxValue(), 1.0f);
  collection.SubItemCompleted(1);  // inside the window
  ExpectShown(collection, {0.1f, "1 of 10"});
  PassTheWindow();
  // The call hidden by the window was still counted, 1 + 1 + 1 = 3, so the text jumps from 1 to 3.
  collection.SubItemCompleted(1);
  ExpectShown(collection, {0.3f, "3 of 10"});
  collection.SubItemCompleted(7);  // the last is forced
  ExpectShown(collection, {1.0f, "Complete (10 of 10)"});
  EXPECT_TRUE(collection.GetProgressItem()->IsComplete());
}

// The first call brings the count to 2, which is neither 1 nor the total, so nothing shows. The 2
// is kept and appears later as part of 2 + 1 = 3.
TEST_F(ProgressTest, UniformItemDoesNotForceAFirstCallOfTwo) {
  UniformCollectionProgressItem collection(nullptr, "Export"_u8, 10);
  collection.SubItemCompleted(2);
  ExpectShown(collection, {0.0f, ""});
  PassTheWindow();
  collection.SubItemCompleted(1);
  ExpectShown(collection, {0.3f, "3 of 10"});
}

TEST_F(ProgressTest, UniformItemDividesShownCountsAndShowsTitles) {
  struct Case {
    const char* name;
    unsigned total, perItem;
    bool displayTitle;
    unsigned second;
    Shown shown;
  } const cases[] = {
      {"per item", 40, 4, false, 19, {0.5f, "5 of 10"}},
      {"title, middle", 10, 1, true, 4, {0.5f, "Export: 5 of 10"}},
      {"title, last", 10, 1, true, 9, {1.0f, "Export: Complete (10 of 10)"}},
      {"past the total", 10, 1, false, 11, {1.2f, "12 of 10"}},
  };
  // The first call shows at once, so the second needs the wait. For "per item", 1 + 19 = 20 of 40
  // gives 0.5, and the text divides both counts by 4: 5 of 10. Past the total, 12 / 10 stays 1.2
  // and the text does not say "Complete".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UniformCollectionProgressItem collection(nullptr, "Export"_u8, c.total);
    collection.SetNumSubItemsPerItem(c.perItem);
    collection.SetDisplayTitle(c.displayTitle);
    collection.SubItemCompleted(1);
    PassTheWindow();
    collection.SubItemCompleted(c.second);
    ExpectShown(collection, c.shown);
  }
}

TEST_F(ProgressTest, UniformItemTotalsCanGrow) {
  UniformCollectionProgressItem collection(nullptr, "Export"_u8, 2);
  collection.IncreaseNumSubItems(2);
  collection.SubItemCompleted(1);
  ExpectShown(collection, {0.25f, "1 of 4"});
  // Replaces the total, where IncreaseNumSubItems added to it (2 + 2 = 4). With the total back at
  // 2, the next call is the last and shows without a wait.
  collection.SetNumSubItems(2);
  collection.SubItemCompleted(1);
  ExpectShown(collection, {1.0f, "Complete (2 of 2)"});
}

TEST_F(ProgressTest, UniformItemCancelShowsAFullBarOfTheUndividedTotal) {
  UniformCollectionProgressItem collection(nullptr, "Export"_u8, 40);
  collection.SetNumSubItemsPerItem(4);
  collection.GetProgressItem()->SetProgressState(ProgressState::kPaused);
  collection.Cancel();
  ExpectShown(collection, {1.0f, "40 of 40"});
  EXPECT_EQ(collection.GetProgressItem()->GetProgressState(), ProgressState::kPaused);
  collection.SubItemCompleted(1);  // the counters were not touched: still the first
  // The value comes from the undivided counts, 1 / 40 = 0.025, while the text uses whole division,
  // 1 / 4 = 0.
  ExpectShown(collection, {0.025f, "0 of 10"});
}

TEST_F(ProgressTest, UniformItemRefusesAZeroDivisorAndAZeroTotal) {
  UniformCollectionProgressItem collection(nullptr, "Export"_u8, 0);
  zorvcore::debug::ScAssertCapture asserts;
  collection.SetNumSubItemsPerItem(0);
  EXPECT_TRUE(asserts.Contains("inNumSubItemsPerItem > 0"));
  collection.SubItemCompleted(1);
  EXPECT_TRUE(asserts.Contains("numSubItems > 0"));
  // No fraction of nothing: the item keeps its value instead of becoming NaN.
  ExpectShown(collection, {0.0f, ""});
  EXPECT_FALSE(collection.GetProgressItem()->IsInProgress());
  // The call made under the zero total was counted all the same, so two more calls reach 3 of 4.
  collection.SetNumSubItems(4);
  collection.SubItemCompleted(1);
  PassTheWindow();
  collection.SubItemCompleted(1);
  ExpectShown(collection, {0.75f, "3 of 4"});  // divisor 1: the 0 was not stored
}

}  // namespace
}  // namespace zorvtest::progress
