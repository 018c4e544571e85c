/*
 * Tests ProgressCategory, which keeps progress items by reference id, feeds them to an overall
 * item and reports additions, removals and the end of progress. The categories are mostly built
 * directly, yet their notifications go to the shared container's station, where ContainerMessages
 * records them in order. State such as the item count changes at once, whereas messages are
 * delivered by Drain. Tests therefore drain once before recording and again before checking
 * messages. Several cases pin down how items are removed, kept or marked as failed, depending on
 * their state and on whether deletion is prevented.
 */
#include <gtest/gtest.h>
#include <zorvcore/Assert.h>

#include "ProgressTestSupport.h"
#include "zorvappsupport/utility/progress/model/ProgressCategory.h"
#include "zorvappsupport/utility/progress/model/ProgressCategoryContainer.h"

namespace zorvtest::progress {
namespace {

using namespace std::chrono_literals;
using zorvcore::messaging::MessageID;

// The container messages that reach its station, in order, as (message id, item) pairs.
class ContainerMessages {
 public:
  // The listener's function holds a pointer to this object, which therefore must not move while it
  // is listening.
  ContainerMessages()
      : mListener(ProgressCategoryContainer::GetInstance().GetStationID(),
                  [this](const zorvcore::messaging::Message& message) { Record(message); }) {}

  std::vector<std::pair<MessageID, std::shared_ptr<ProgressItem>>> Seen() const { return mSeen; }
  std::size_t Count(MessageID id) const {
    return static_cast<std::size_t>(
        std::count_if(mSeen.begin(), mSeen.end(), [&](const auto& entry) { return entry.first == id; }));
  }

 private:
  // Messages of other types, such as the one for stopped progress, are recorded too, with a null
  // item. This way the order across all types can be checked.
  void Record(const zorvcore::messaging::Message& message) {
    std::shared_ptr<ProgressItem> item;
    if (const auto* added = zorvcore::messaging::MessageCast<ProgressItemAddedMessage>(message)) {
      item = added->GetProgressItem();
    } else if (const auto* removed = zorvcore::messaging::MessageCast<ProgressItemRemovedMessage>(message)) {
      item = removed->GetProgressItem();
    }
    mSeen.emplace_back(message.GetMessageID(), item);
  }

  // Declared before the listener, so it is constructed earlier and destroyed later. The listener's
  // function never finds it missing.
  std::vector<std::pair<MessageID, std::shared_ptr<ProgressItem>>> mSeen;  // main thread only
  zorvcore::messaging::SafeMessageListener mListener;
};

const MessageID kAdded = ProgressItemAddedMessage::GetStaticMessageID();
const MessageID kRemoved = ProgressItemRemovedMessage::GetStaticMessageID();
const MessageID kStopped = ProgressStoppedMessage::GetStaticMessageID();

class CategoryTest : public ProgressTest {
 protected:
  void SetUp() override {
    ProgressTest::SetUp();
    Drain();  // notifications of earlier tests are not this test's
  }
  // Held by a shared pointer because adding an item needs one that owns the category; a category
  // on the stack throws there.
  std::shared_ptr<ProgressCategory> mCategory = std::make_shared<ProgressCategory>("Test ID"_u8, "Test Category"_u8);
};

// With the default maximum of 1, a value of 1.0 gives a finished item and 0.5 one in progress.
std::shared_ptr<ProgressItem> Started(const std::shared_ptr<ProgressCategory>& category, const char* title, float value,
                                      float maxValue = 1.0f) {
  auto item = category->CreateProgressItem(zorvcore::Std8ToUTF8String(title));
  item->SetProgress(value, maxValue, {}, {});
  return item;
}

TEST_F(CategoryTest, EmptyCategoryHasNoJobs) {
  EXPECT_EQ(mCategory->GetValue(), 0.0f);
  // Holds because there is no item with known progress, not because an unknown one was found.
  EXPECT_TRUE(mCategory->AllJobsUnknownProgress());
  EXPECT_FALSE(mCategory->HasJobs());
  EXPECT_FALSE(mCategory->HasDoneJobs());
  EXPECT_FALSE(mCategory->HasPendingJobs());
  EXPECT_FALSE(mCategory->HasWaitingJobs());
  EXPECT_EQ(mCategory->GetProgressItemCount(), 0);
  EXPECT_FALSE(mCategory->IsProgressRunning());
  EXPECT_TRUE(mCategory->GetShowInHeaderBar());
  EXPECT_FALSE(mCategory->SupportsCancelation());
  // With nothing to cancel the answer is false, unlike a combined item that holds a sub-item
  // without a cancel function.
  EXPECT_FALSE(mCategory->DoCancelProgress());
}

TEST_F(CategoryTest, ValueCountsAnItemWithoutMaximumAsOneUnit) {
  Started(mCategory, "five of ten", 5.0f, 10.0f);
  Started(mCategory, "half of nothing", 0.5f, 0.0f);
  EXPECT_FLOAT_EQ(mCategory->GetValue(), 0.5f);
  EXPECT_TRUE(mCategory->HasJobs());
  EXPECT_FALSE(mCategory->AllJobsUnknownProgress());
}

TEST_F(CategoryTest, SameReferenceIdReplacesWithoutRemovalNotice) {
  ContainerMessages messages;
  const Guid id = Guid::CreateUnique();
  const auto old = mCategory->CreateProgressItemWithReference("old"_u8, id);
  const auto replacement = mCategory->CreateProgressItemWithReference("new"_u8, id);
  // Adds an item that is already stored. The category still holds one item, but the addition is
  // announced again.
  mCategory->AddProgressItem(replacement);
  Drain();
  EXPECT_EQ(mCategory->GetProgressItemCount(), 1);
  EXPECT_EQ(mCategory->GetProgressItemFromReferenceID(id), replacement);
  // Three announcements for one remaining item: the old one, its replacement, and the replacement
  // added once more. The old item leaves without a removal message, so a listener is not told that
  // it is gone.
  EXPECT_EQ(messages.Count(kAdded), 3u);
  EXPECT_EQ(messages.Count(kRemoved), 0u);
  // Kept as it always was: the replaced item stays in the overall item.
  EXPECT_EQ(std::static_pointer_cast<MultiProgressItem>(mCategory->GetOverallProgressItem())->GetProgressItemCount(),
            2u);
}

TEST_F(CategoryTest, RemovingTheLastItemAnnouncesStoppedBeforeTheRemoval) {
  const auto item = mCategory->CreateProgressItem("only"_u8);
  // The message for the addition has to be delivered before the recorder exists, otherwise it
  // would come first in the list below.
  Drain();
  EXPECT_TRUE(mCategory->IsProgressRunning());
  ContainerMessages messages;
  mCategory->RemoveProgressItem(item);
  // The running flag falls during the call itself, while both messages wait for the next Drain.
  EXPECT_FALSE(mCategory->IsProgressRunning());
  Drain();
  const auto seen = messages.Seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, kStopped);
  EXPECT_EQ(seen[1].first, kRemoved);
  EXPECT_EQ(seen[1].second, item);
}

TEST_F(CategoryTest, RemovalsOfItemsNotThereQueueOnlyWhatTheRulesSay) {
  ContainerMessages messages;
  mCategory->StoppedProgress();  // empty: nothing
  Drain();
  EXPECT_TRUE(messages.Seen().empty());
  mCategory->RemoveProgressItem(std::make_shared<ProgressItem>());  // empty: stopped although nothing was removed
  Drain();
  EXPECT_EQ(messages.Count(kStopped), 1u);
  mCategory->CreateProgressItem("stays"_u8);
  Drain();
  const auto before = messages.Seen().size();
  // The category still has an item, so removing an unknown one queues nothing and leaves it
  // running. The same call on the empty category above did queue a stopped message.
  mCategory->RemoveProgressItem(std::make_shared<ProgressItem>());
  Drain();
  EXPECT_EQ(messages.Seen().size(), before);
  EXPECT_TRUE(mCategory->IsProgressRunning());
}

// An item marked to stay after completion is protected from RemoveProgressItem, which leaves it in
// place without a message. RemoveDoneJobs does not honour the mark: it takes the item out and
// announces it.
TEST_F(CategoryTest, DoneItemKeptAfterCompletionSurvivesOnlyRemoveProgressItem) {
  const auto kept = Started(mCategory, "kept", 1.0f);
  kept->SetRemoveAfterComplete(false);
  Drain();
  ContainerMessages messages;
  mCategory->RemoveProgressItem(kept);
  Drain();
  EXPECT_TRUE(mCategory->HasProgressItem(kept));
  EXPECT_TRUE(messages.Seen().empty());
  mCategory->RemoveDoneJobs();
  Drain();
  EXPECT_FALSE(mCategory->HasProgressItem(kept));
  EXPECT_EQ(messages.Count(kRemoved), 1u);
}

TEST_F(CategoryTest, PreventingDeletionMarksInsteadOfRemoving) {
  // One item of each kind: in progress, finished, cancelled and not started. Each removal call
  // below finds something it would normally take.
  const auto unfinished = Started(mCategory, "unfinished", 0.5f);
  const auto done = Started(mCategory, "done", 1.0f);
  const auto cancelled = Started(mCategory, "cancelled", 0.5f);
  cancelled->SetProgressState(ProgressState::kCancelled);
  const auto waiting = mCategory->CreateProgressItem("waiting"_u8);
  // Set after the items are in place. The Drain that follows delivers their messages, so the
  // recorder starts from an empty queue.
  mCategory->PreventDeletingItems(true);
  Drain();
  const auto overall = std::static_pointer_cast<MultiProgressItem>(mCategory->GetOverallProgressItem());
  ContainerMessages messages;

  // Instead of being removed, the unfinished item is marked as failed with a text, so a reader of
  // the list can tell that it did not finish.
  mCategory->RemoveProgressItem(unfinished);
  EXPECT_EQ(unfinished->GetStatusMessage(), "Unexpected quit"_u8);
  EXPECT_EQ(unfinished->GetProgressState(), ProgressState::kFailed);
  mCategory->RemoveDoneJobs();
  mCategory->RemoveCancelledJobs();
  EXPECT_EQ(mCategory->GetProgressItemCount(), 4);
  EXPECT_TRUE(mCategory->HasWaitingJobs());
  // Waiting items get their own text. Being failed from then on, they no longer count as waiting,
  // although the category still holds four items.
  mCategory->RemoveWaitingJobs();
  EXPECT_EQ(waiting->GetStatusMessage(), "Quit waiting item"_u8);
  EXPECT_EQ(waiting->GetProgressState(), ProgressState::kFailed);
  EXPECT_FALSE(mCategory->HasWaitingJobs());
  EXPECT_TRUE(mCategory->HasDoneJobs());
  Drain();
  // Marking is silent: none of the four removal calls has queued a message for the container.
  EXPECT_TRUE(messages.Seen().empty());
  EXPECT_EQ(mCategory->GetProgressItemCount(), 4);

  // On a category that still has items this ends the running state without removing any. On an
  // empty category the same call does nothing.
  mCategory->StoppedProgress();
  EXPECT_FALSE(mCategory->IsProgressRunning());
  EXPECT_EQ(mCategory->GetProgressItemCount(), 4);
  Drain();
  // Kept as it always was: the first item in reference-id order is announced as removed although it stays.
  const auto seen = messages.Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, kRemoved);
  EXPECT_EQ(seen[0].second, mCategory->GetProgressItems().front());
  EXPECT_EQ(overall->GetProgressItemCount(), 0u);  // the overall item let go of them all
}

// Runs five kinds of items against three removal functions. A failed item is taken by the removal
// of done jobs and by that of cancelled ones, a cancelled item just by the latter, and an item in
// progress by none of them.
TEST_F(CategoryTest, EachRemovalTakesItsKindOfItem) {
  enum Setup { kFailedItem, kCancelledItem, kUntouched, kRunning, kCompleteItem };
  using Removal = void (ProgressCategory::*)();
  struct Case {
    const char* name;
    Setup setup;
    bool byDone, byCancelled, byWaiting;
  } const cases[] = {
      {"failed", kFailedItem, true, true, false},      {"cancelled", kCancelledItem, false, true, false},
      {"untouched", kUntouched, false, false, true},   {"running", kRunning, false, false, false},
      {"complete", kCompleteItem, true, false, false},
  };
  for (const auto& c : cases) {
    // Pairs each function with the answer expected for this kind of item. They are member
    // pointers, so one loop body can call all three.
    const std::pair<Removal, bool> removals[] = {{&ProgressCategory::RemoveDoneJobs, c.byDone},
                                                 {&ProgressCategory::RemoveCancelledJobs, c.byCancelled},
                                                 {&ProgressCategory::RemoveWaitingJobs, c.byWaiting}};
    for (const auto& [removal, removes] : removals) {
      SCOPED_TRACE(c.name);
      // Each removal gets a new category and item, because a removal that succeeds would leave
      // nothing for the next one to act on.
      auto category = std::make_shared<ProgressCategory>("id"_u8, "title"_u8);
      auto item = category->CreateProgressItem("item"_u8);
      // Failed and cancelled items are given a value first, so they differ from the untouched one
      // in having started and not just in their state.
      if (c.setup == kRunning || c.setup == kFailedItem || c.setup == kCancelledItem)
        item->SetProgress(0.5f, 1.0f, {}, {});
      if (c.setup == kCompleteItem) item->SetProgress(1.0f, 1.0f, {}, {});
      if (c.setup == kFailedItem) item->SetProgressState(ProgressState::kFailed);
      if (c.setup == kCancelledItem) item->SetProgressState(ProgressState::kCancelled);
      ((*category).*removal)();
      EXPECT_EQ(category->HasProgressItem(item), !removes);
      // Delivers what this round queued before the next one begins.
      Drain();
    }
  }
}

TEST_F(CategoryTest, RemovedWaitingItemsAreCancelledBeforeTheContainerHears) {
  const auto waiting = mCategory->CreateProgressItem("waiting"_u8);
  Drain();
  std::vector<ProgressState> statesWhenRemoved;
  // The functions are registered as a pair. This one stays empty because the test looks at
  // removals alone.
  auto added = std::make_shared<ProgressCategoryContainer::ItemFxn>();
  auto removed =
      std::make_shared<ProgressCategoryContainer::ItemFxn>([&](const auto&, const std::shared_ptr<ProgressItem>& item) {
        // Reads the state at the moment of the call. Looking at the item after Drain could not
        // show whether it was cancelled before or after the listener heard of it.
        statesWhenRemoved.push_back(item->GetProgressState());
      });
  auto& container = ProgressCategoryContainer::GetInstance();
  container.SetCategoryChangedNotificationFxn(added, removed);
  mCategory->RemoveWaitingJobs();
  EXPECT_FALSE(mCategory->HasProgressItem(waiting));
  Drain();
  // The function writes into a local variable, so it has to be unregistered before the test
  // returns, but after the Drain that calls it.
  container.RemoveCategoryChangedNotificationFxn(added, removed);
  EXPECT_EQ(statesWhenRemoved, std::vector<ProgressState>{ProgressState::kCancelled});
}

TEST_F(CategoryTest, ColumnNamesAndDisplaySettings) {
  UTF8String name = "untouched"_u8;
  // A column without a name gives false. The output argument must keep its content, as the checks
  // on name further down show after another failed read.
  EXPECT_FALSE(mCategory->GetColumnName(ProgressCategoryColumnIndex::kFirstColumn, name));
  EXPECT_TRUE(mCategory->SetColumnName(ProgressCategoryColumnIndex::kSecondColumn, "Size"_u8));
  EXPECT_TRUE(mCategory->GetColumnName(ProgressCategoryColumnIndex::kSecondColumn, name));
  EXPECT_EQ(name, "Size"_u8);
  // An empty name takes the entry away, and the read that follows fails as it does for a column
  // that was never named.
  EXPECT_TRUE(mCategory->SetColumnName(ProgressCategoryColumnIndex::kSecondColumn, {}));
  EXPECT_FALSE(mCategory->GetColumnName(ProgressCategoryColumnIndex::kSecondColumn, name));
  EXPECT_EQ(name, "Size"_u8);

  zorvcore::debug::ScAssertCapture asserts;
  // Lies past the two named columns. Both functions refuse it with an assert and return false
  // instead of reaching outside their storage.
  const auto outOfRange = static_cast<ProgressCategoryColumnIndex>(2);
  EXPECT_FALSE(mCategory->SetColumnName(outOfRange, "x"_u8));
  EXPECT_FALSE(mCategory->GetColumnName(outOfRange, name));
  EXPECT_TRUE(asserts.Contains("ProgressCategory::SetColumnName - Index out of range."));
  EXPECT_TRUE(asserts.Contains("ProgressCategory::GetColumnName - Index out of range."));

  mCategory->SetShowNumberOfProcessingProgressItems(true);
  mCategory->SetShowOnlyStatusColumn(true);
  mCategory->SetShowInHeaderBar(false);
  mCategory->SetIconResourcePath("icons/download.png"_u8);
  EXPECT_TRUE(mCategory->GetShowNumberOfProcessingProgressItems());
  EXPECT_TRUE(mCategory->GetShowOnlyStatusColumn());
  EXPECT_FALSE(mCategory->GetShowInHeaderBar());
  EXPECT_EQ(mCategory->GetIconResourcePath(), "icons/download.png"_u8);
}

TEST_F(CategoryTest, CopyKeepsTitleAndFlagsOnly) {
  mCategory->SetShowInHeaderBar(false);
  mCategory->SetShowOnlyStatusColumn(true);
  mCategory->SetColumnName(ProgressCategoryColumnIndex::kFirstColumn, "Name"_u8);
  mCategory->CreateProgressItem("item"_u8);
  // The copy takes over the title and the display flags, but not the id, the items or the column
  // names. Its overall item is a new one, so progress in the original does not show up there.
  const ProgressCategory copy(*mCategory);
  EXPECT_EQ(copy.GetTitle(), "Test Category"_u8);
  EXPECT_EQ(copy.GetCategoryID(), UTF8String());
  EXPECT_FALSE(copy.GetShowInHeaderBar());
  EXPECT_TRUE(copy.GetShowOnlyStatusColumn());
  EXPECT_EQ(copy.GetProgressItemCount(), 0);
  UTF8String name;
  EXPECT_FALSE(copy.GetColumnName(ProgressCategoryColumnIndex::kFirstColumn, name));
  ASSERT_TRUE(copy.GetOverallProgressItem());
  EXPECT_NE(copy.GetOverallProgressItem(), mCategory->GetOverallProgressItem());
}

TEST_F(CategoryTest, WithoutOverallItemAddingAndRemovingStillWork) {
  // The default constructor creates no overall item, in contrast to the one taking an id and a
  // title. Adding and removing have to cope with the null pointer.
  const auto plain = std::make_shared<ProgressCategory>();
  EXPECT_FALSE(plain->GetOverallProgressItem());
  const auto item = plain->CreateProgressItem("item"_u8);
  EXPECT_TRUE(plain->HasProgressItem(item));
  plain->RemoveProgressItem(item);
  EXPECT_FALSE(plain->HasProgressItem(item));

  zorvcore::debug::ScAssertCapture asserts;
  // A plain item is not a MultiProgressItem, so the cast in the setter gives null and asserts. The
  // overall item the category had is gone afterwards, not kept.
  mCategory->SetOverallProgressItem(std::make_shared<ProgressItem>());
  EXPECT_TRUE(asserts.Contains("std::dynamic_pointer_cast<MultiProgressItem>(inProgressItem)"));
  EXPECT_FALSE(mCategory->GetOverallProgressItem());
  const auto other = mCategory->CreateProgressItem("other"_u8);
  mCategory->RemoveProgressItem(other);
  EXPECT_EQ(mCategory->GetProgressItemCount(), 0);
  // An item of the right type is accepted after the failed attempt and becomes the overall item.
  const auto overall = std::make_shared<MultiProgressItem>("replacement"_u8);
  mCategory->SetOverallProgressItem(overall);
  EXPECT_EQ(mCategory->GetOverallProgressItem(), overall);
}

TEST_F(CategoryTest, SetProgressItemsKeepsTheFirstOfOneIdAndAssertsWhenFilled) {
  const Guid id = Guid::CreateUnique();
  const auto first = std::make_shared<ProgressItem>("first"_u8, id);
  const auto second = std::make_shared<ProgressItem>("second"_u8, id);
  // For two items with one id the first is kept here, whereas adding them one by one lets the
  // later one replace the earlier.
  mCategory->SetProgressItems({first, second});
  EXPECT_EQ(mCategory->GetProgressItemFromReferenceID(id), first);
  // Filling the category this way does not start it, unlike creating an item in it.
  EXPECT_FALSE(mCategory->IsProgressRunning());
  zorvcore::debug::ScAssertCapture asserts;
  const auto third = std::make_shared<ProgressItem>();
  // The function expects an empty category and asserts otherwise, but it still adds the item,
  // which brings the count to two.
  mCategory->SetProgressItems({third});
  EXPECT_TRUE(asserts.Contains("mProgressItems.empty()"));
  EXPECT_EQ(mCategory->GetProgressItemCount(), 2);
}

TEST_F(CategoryTest, UnownedCategoryThrowsAfterStoring) {
  // No shared pointer owns this object, so asking it for one throws std::bad_weak_ptr. The item
  // has been stored by then and is not taken back, so a caller that catches the exception still
  // has it in the category.
  ProgressCategory unowned("id"_u8, "title"_u8);
  const auto item = std::make_shared<ProgressItem>();
  EXPECT_THROW(unowned.AddProgressItem(item), std::bad_weak_ptr);
  EXPECT_TRUE(unowned.HasProgressItem(item));
}

TEST_F(CategoryTest, CreateOptionalProgressItem) {
  // Without a category the result is null instead of an error, so callers have to check the
  // returned pointer.
  EXPECT_FALSE(CreateOptionalProgressItem(nullptr, "none"_u8, 0.5f));
  // A value of zero creates the item but does not start it, which leaves it among the waiting
  // jobs.
  const auto waiting = CreateOptionalProgressItem(mCategory, "waiting"_u8, 0.0f);
  ASSERT_TRUE(waiting);
  EXPECT_FALSE(waiting->IsInProgress());
  EXPECT_TRUE(mCategory->HasWaitingJobs());
  // A value above zero is applied against a maximum of 1, so 0.5 means half done and the item has
  // started.
  const auto started = CreateOptionalProgressItem(mCategory, "started"_u8, 0.5f);
  EXPECT_EQ(started->GetValue(), 0.5f);
  EXPECT_EQ(started->GetMaxValue(), 1.0f);
  EXPECT_TRUE(mCategory->HasProgressItem(started));
}

}  // namespace
}  // namespace zorvtest::progress
