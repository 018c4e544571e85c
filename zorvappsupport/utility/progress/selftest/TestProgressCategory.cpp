// Self-test cases of the progress category, run by the host on its main thread ("test.run=...").
#include <utest/utest.h>
#include <zorvcore/MainThread.h>
#include <zorvcore/MessageStation.h>

#include <chrono>
#include <memory>

#include "zorvappsupport/utility/progress/model/ProgressCategory.h"
#include "zorvappsupport/utility/progress/model/ProgressCategoryContainer.h"
#include "zorvappsupport/utility/progress/model/ProgressMessages.h"

namespace zorvappsupport::utility {
namespace unittests {

// Notes whether a ProgressStoppedMessage reached it.
class ProgressStoppedHandler : public zorvcore::messaging::Listener {
 public:
  bool mStopped = false;
  // Messages are told apart by ID, so others arriving from the same station are ignored. The flag
  // is never cleared here, so a later message cannot hide an earlier stop.
  void ListenToMessage(const zorvcore::messaging::Message& message) override {
    if (message.GetMessageID() == ProgressStoppedMessage::GetStaticMessageID()) mStopped = true;
  }
};

}  // namespace unittests

namespace {

using namespace zorvcore::literals;

constexpr const char* kSuite = "zorvappsupport.progress.TestProgressCategory";

std::shared_ptr<ProgressCategory> MakeCategory() {
  return std::make_shared<ProgressCategory>("Test ID"_u8, "Test Category"_u8);
}

// Lets the main thread run the notifications the category queued.
void PumpMainThread() {
  // This call takes a point in time, so the one-day allowance is added to the current steady
  // clock, which changes to the system time do not affect.
  zorvcore::threads::GetRegisteredMainThread()->PumpUntilIdle(std::chrono::steady_clock::now() +
                                                              std::chrono::seconds(86400));
}

// Compares pointers, so another item with the same title does not count as listed.
bool Lists(const ProgressCategory& category, const std::shared_ptr<ProgressItem>& item) {
  for (const auto& listed : category.GetProgressItems()) {
    if (listed == item) return true;
  }
  return false;
}

// The ID and the title differ, so a category that swapped its two constructor arguments would
// fail.
UTEST(kSuite, TestHasIDAndTitle) {
  ProgressCategory category("Test ID"_u8, "Test Title"_u8);
  ASSERT_EQ(category.GetCategoryID(), "Test ID"_u8);
  ASSERT_EQ(category.GetTitle(), "Test Title"_u8);
}

UTEST(kSuite, TestHasProgressItem) {
  auto category = MakeCategory();
  auto item = category->CreateProgressItem("Test Item"_u8);
  ASSERT_TRUE(category->HasProgressItem(item));
  PumpMainThread();
}

UTEST(kSuite, TestRemoveProgressItem) {
  auto category = MakeCategory();
  auto item = category->CreateProgressItem("Test Item"_u8);
  category->RemoveProgressItem(item);
  ASSERT_FALSE(category->HasProgressItem(item));
  PumpMainThread();
}

UTEST(kSuite, TestOverallProgressItem) {
  auto category = MakeCategory();
  auto overall = category->GetOverallProgressItem();
  ASSERT_TRUE(overall);
  ASSERT_EQ(overall->GetValue(), 0.0f);
  ASSERT_FALSE(overall->IsInProgress());
  // An empty category counts as complete although its value is 0. Adding two untouched items ends
  // that state without starting progress, which the next group of checks confirms.
  ASSERT_TRUE(overall->IsCompleteOrCancelled());

  auto item0 = category->CreateProgressItem("Test Item 0"_u8);
  auto item1 = category->CreateProgressItem("Test Item 1"_u8);
  ASSERT_EQ(overall->GetNormalizedValue(), 0.0f);
  ASSERT_FALSE(overall->IsInProgress());
  ASSERT_FALSE(overall->IsCompleteOrCancelled());

  struct Step {
    std::shared_ptr<ProgressItem> item;
    float value;
    float normalized;
    bool completeOrCancelled;
  };
  // The steps build on each other, so their order matters. The overall value is the mean of both
  // items: (0.5 + 0) / 2 = 0.25, then (0.5 + 1) / 2 = 0.75, then (1 + 1) / 2 = 1.
  const Step steps[] = {{item0, 0.5f, 0.25f, false}, {item1, 1.0f, 0.75f, false}, {item0, 1.0f, 1.0f, true}};
  for (const auto& step : steps) {
    step.item->SetProgress(step.value, 1.0f, {}, {});
    ASSERT_NEAR(overall->GetNormalizedValue(), step.normalized, 1e-3);
    // This holds for the last step too: at 1.0 the overall item reports both in progress and
    // complete, so the two answers are not opposites.
    ASSERT_TRUE(overall->IsInProgress());
    ASSERT_EQ(overall->IsCompleteOrCancelled(), step.completeOrCancelled);
  }
  PumpMainThread();
}

UTEST(kSuite, TestGetProgressItems) {
  auto category = MakeCategory();
  auto item1 = category->CreateProgressItemWithReference("Test Item 1"_u8, Guid::CreateUnique());
  auto item2 = category->CreateProgressItemWithReference("Test Item 2"_u8, Guid::CreateUnique());
  ASSERT_TRUE(Lists(*category, item1));
  ASSERT_TRUE(Lists(*category, item2));
  PumpMainThread();
}

// The items are created outside any category, each with a fresh reference ID, so SetProgressItems
// is what brings them in.
ProgressCategory::ProgressItemList TwoItems() {
  return {std::make_shared<ProgressItem>("Test Item 1"_u8, Guid::CreateUnique()),
          std::make_shared<ProgressItem>("Test Item 2"_u8, Guid::CreateUnique())};
}

UTEST(kSuite, TestSetProgressItems) {
  auto category = MakeCategory();
  const auto items = TwoItems();
  category->SetProgressItems(items);
  // Looking up each item by its own ID and comparing pointers shows that the category holds the
  // very objects it was given, under IDs it did not assign itself.
  for (const auto& item : items) ASSERT_EQ(category->GetProgressItemFromReferenceID(item->GetReferenceID()), item);
}

UTEST(kSuite, TestGetProgressItemCount) {
  auto category = MakeCategory();
  category->SetProgressItems(TwoItems());
  ASSERT_EQ(category->GetProgressItemCount(), 2);
}

UTEST(kSuite, TestReferenceByID) {
  auto category = MakeCategory();
  const Guid id = Guid::CreateUnique();
  // Asking for an unknown ID gives an empty pointer. Checking this before the item is created
  // shows that the later hit comes from the creation.
  ASSERT_FALSE(category->GetProgressItemFromReferenceID(id));
  auto item = category->CreateProgressItemWithReference("Test Item"_u8, id);
  ASSERT_TRUE(item);
  ASSERT_EQ(category->GetProgressItemFromReferenceID(id), item);
  PumpMainThread();
}

UTEST(kSuite, TestRemoveCancelledJobs) {
  auto category = MakeCategory();
  auto item = category->CreateProgressItem("Test Item"_u8);
  ::testing::MockFunction<bool(const std::shared_ptr<ProgressItem>&)> cancel;
  // The mock requires exactly one call, made with this same item, and answers true to let the
  // cancellation go ahead.
  EXPECT_CALL(cancel, Call(item)).WillOnce(::testing::Return(true));
  item->SetProgressItemCancelationNotificationFxn(cancel.AsStdFunction());
  item->DoCancelProgress();
  category->RemoveCancelledJobs();
  ASSERT_TRUE(category->GetProgressItems().empty());
  // The stored function refers to the mock, which is a local declared after the item and so
  // destroyed before it. Clearing the function leaves the item with no reference to a dead mock.
  item->SetProgressItemCancelationNotificationFxn({});
  PumpMainThread();
}

UTEST(kSuite, TestProgressStoppedMsg) {
  unittests::ProgressStoppedHandler handler;
  const auto station = ProgressCategoryContainer::GetInstance().GetStationID();
  ASSERT_TRUE(zorvcore::messaging::AddRawPtrListener(station, &handler));
  auto category = MakeCategory();
  auto item = category->CreateProgressItem("Test Item"_u8);
  // Creating an item must not count as stopping; only the removal of the last one below should
  // produce the message.
  ASSERT_FALSE(handler.mStopped);
  ASSERT_EQ(category->GetProgressItems().size(), 1u);
  category->RemoveProgressItem(item);
  ASSERT_TRUE(category->GetProgressItems().empty());
  // The notification is queued, so the flag is read only after the main thread has had a chance to
  // deliver it.
  PumpMainThread();
  ASSERT_TRUE(handler.mStopped);
  // The station was given a bare pointer to a local handler, so the registration has to end before
  // the handler does.
  zorvcore::messaging::RemoveRawPtrListener(station, &handler);
}

UTEST(kSuite, TestCancellationFct) {
  auto category = MakeCategory();
  // The flag is shared with the stored function by value, so the function stays valid for as long
  // as the category keeps it.
  auto cancelled = std::make_shared<bool>(false);
  category->SetProgressCategoryCancelationNotificationFxn([cancelled](const std::shared_ptr<ProgressCategory>&) {
    *cancelled = true;
    return true;
  });
  ASSERT_FALSE(*cancelled);
  // The category holds no items, yet its callback is still expected to run, and the true it
  // returns is expected back from DoCancelProgress.
  ASSERT_TRUE(category->DoCancelProgress());
  ASSERT_TRUE(*cancelled);
}

// Two items, the first finished by `finish`, the other at 0.1 of 1.0; `remove` keeps only the other.
void ExpectOnlyOtherItemLeft(void (*finish)(ProgressItem&), void (ProgressCategory::*remove)()) {
  auto category = MakeCategory();
  auto completed = category->CreateProgressItem("Test Item Completed"_u8);
  auto other = category->CreateProgressItem("Test Item Other"_u8);
  finish(*completed);
  other->SetProgress(0.1f, 1.0f, {}, {});
  ((*category).*remove)();
  const auto items = category->GetProgressItems();
  // The size is asserted first because calling front() on an empty list would be undefined
  // behavior.
  ASSERT_EQ(items.size(), 1u);
  ASSERT_EQ(items.front()->GetTitle(), "Test Item Other"_u8);
  PumpMainThread();
}

UTEST(kSuite, TestRemoveDoneJobs) {
  ExpectOnlyOtherItemLeft([](ProgressItem& item) { item.SetProgress(1.0f, 1.0f, {}, {}); },
                          &ProgressCategory::RemoveDoneJobs);
}

UTEST(kSuite, TestRemoveCanceledJobs) {
  ExpectOnlyOtherItemLeft(
      [](ProgressItem& item) {
        // Both items stand at 0.1 in this case, so only the cancelled state tells them apart; a
        // removal that went by value would treat them alike and fail.
        item.SetProgress(0.1f, 1.0f, {}, {});
        item.SetProgressState(ProgressState::kCancelled);
      },
      &ProgressCategory::RemoveCancelledJobs);
}

}  // namespace
}  // namespace zorvappsupport::utility
