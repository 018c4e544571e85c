/*
 * Exercises ProgressCategoryContainer, the shared instance that holds progress categories and
 * announces their changes through listener functions, messages to its station and trace lines.
 * Since GetInstance returns the same object in each test, the fixture drains leftovers before a
 * test and empties the container after it. Listeners and messages are checked after Drain, which
 * runs what was queued for the main thread. The container's overall item, a MultiProgressItem, is
 * checked alongside, because added and removed items are passed on to it.
 */
#include <gtest/gtest.h>
#include <zorvcore/Assert.h>
#include <zorvcore/Trace.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <thread>

#include "ProgressTestSupport.h"
#include "zorvappsupport/utility/progress/model/ProgressCategoryContainer.h"

namespace zorvtest::progress {
namespace {

// Counts the container's listener calls per kind; registered for the test's life, emptied at its end.
struct ContainerListeners {
  int categoriesAdded = 0, categoriesRemoved = 0, itemsAdded = 0, itemsRemoved = 0;
  bool offMainThread = false;
  // The functions hold a pointer to this object, so it has to stay at its address for as long as
  // they are registered. The tests keep it as a local variable for that reason.
  ProgressCategoryContainer::CategoryFxnPtr categoryAdded =
      std::make_shared<ProgressCategoryContainer::CategoryFxn>([this](const auto&) { Count(categoriesAdded); });
  ProgressCategoryContainer::CategoryFxnPtr categoryRemoved =
      std::make_shared<ProgressCategoryContainer::CategoryFxn>([this](const auto&) { Count(categoriesRemoved); });
  ProgressCategoryContainer::ItemFxnPtr itemAdded =
      std::make_shared<ProgressCategoryContainer::ItemFxn>([this](const auto&, const auto&) { Count(itemsAdded); });
  ProgressCategoryContainer::ItemFxnPtr itemRemoved =
      std::make_shared<ProgressCategoryContainer::ItemFxn>([this](const auto&, const auto&) { Count(itemsRemoved); });

  // Registers the functions in two pairs, one for categories coming and going and one for items.
  // The destructor undoes the two registrations in different ways.
  ContainerListeners() {
    auto& container = ProgressCategoryContainer::GetInstance();
    container.SetContainerChangedNotificationFxn(categoryAdded, categoryRemoved);
    container.SetCategoryChangedNotificationFxn(itemAdded, itemRemoved);
  }
  // The category functions are emptied through their shared pointers, and DeleteEmptyNotifications
  // then drops the entry, so the emptying must come first. The item functions are taken out by
  // passing the same pair again. Afterwards nothing registered here points at the counters that
  // are about to go.
  ~ContainerListeners() {
    *categoryAdded = nullptr;
    *categoryRemoved = nullptr;
    auto& container = ProgressCategoryContainer::GetInstance();
    container.RemoveCategoryChangedNotificationFxn(itemAdded, itemRemoved);
    container.DeleteEmptyNotifications();
  }
  // Besides counting, remembers whether a call ever arrived on another thread, as the check has to
  // be made inside the call itself.
  void Count(int& counter) {
    ++counter;
    if (!zorvcore::threads::CurrentThreadIsMainThread()) offMainThread = true;
  }
};

// "0x" and the address in hexadecimal, as the container's traces show a category.
std::string Address(const void* address) {
  // Large enough for a 64-bit address: two characters for "0x", up to sixteen digits and the
  // closing zero make 19.
  char digits[32];
  // The text printed for %p differs between platforms, while converting to an integer gives the
  // same lower-case digits without padding everywhere.
  std::snprintf(digits, sizeof digits, "0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(address));
  return digits;
}

// The container's traces, one text per line.
std::vector<std::string> ContainerLines(const zorvcore::debug::ScTraceCapture& traces) {
  std::vector<std::string> lines;
  for (const auto& record : traces.Records()) {
    // The capture can hold records of other channels, which would get in the way of comparing
    // whole lines.
    if (record.channel == ProgressCategoryContainer::kTraceChannel) {
      lines.emplace_back(zorvcore::AsStringView(record.text));
    }
  }
  return lines;
}

// Compares complete records including the trailing "\r\n", so a longer record that merely contains
// the text does not count.
bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class ContainerTest : public ProgressTest {
 protected:
  void SetUp() override {
    ProgressTest::SetUp();
    // Runs what earlier tests left in the queue, so that it does not reach the recorders of this
    // test.
    Drain();
  }
  void TearDown() override {
    // The flag has to be cleared first. While it is set, RemoveProgressCategory leaves the
    // categories in place, and they would still be there in the next test.
    mContainer.PreventDeletingEntries(false);
    for (const auto& category : mContainer.GetProgressCategories()) mContainer.RemoveProgressCategory(category);
    ProgressTest::TearDown();
  }
  ProgressCategoryContainer& mContainer = ProgressCategoryContainer::GetInstance();
};

TEST_F(ContainerTest, CreatesACategoryOnceAndAnnouncesIt) {
  ContainerListeners listeners;
  MessageRecorder<ProgressCategoryAddedMessage> messages(mContainer.GetStationID());
  zorvcore::debug::ScTraceLevel level(ProgressCategoryContainer::kTraceChannel, 7);
  zorvcore::debug::ScTraceCapture traces;
  // An empty title is replaced by the id, so this category is called "A".
  const auto category = mContainer.GetOrCreateProgressCategory("A"_u8, {});
  // The id decides whether a category exists. This call returns the first category, and the title
  // passed here is not applied to it.
  const auto again = mContainer.GetOrCreateProgressCategory("A"_u8, "Other title"_u8);
  Drain();
  EXPECT_EQ(category, again);
  EXPECT_EQ(category->GetTitle(), "A"_u8);
  EXPECT_EQ(category->GetCategoryID(), "A"_u8);
  EXPECT_EQ(listeners.categoriesAdded, 1);
  EXPECT_FALSE(listeners.offMainThread);
  ASSERT_EQ(messages.Count(), 1u);
  EXPECT_EQ(messages.Messages()[0].GetProgressCategory(), category);
  const auto lines = ContainerLines(traces);
  const std::string created = "GetOrCreateProgressCategory(): categoryID == \"A\", title==\"A\", progressCategory == " +
                              Address(category.get()) + ", created: 1\r\n";
  // The trace shows the title that was asked for, "Other title", while the category found keeps
  // "A". The closing 0 tells a lookup from a creation.
  const std::string found = "GetOrCreateProgressCategory(): categoryID == \"A\", title==\"Other title\", "
                            "progressCategory == " + Address(category.get()) + ", created: 0\r\n";
  EXPECT_TRUE(HasLine(lines, created)) << created;
  EXPECT_TRUE(HasLine(lines, found)) << found;
}

// Four removals are made, by id and by pointer, each with a category that is present and one that
// is not. Just the removal of the present category by pointer reaches the listener, which makes
// the expected count one.
TEST_F(ContainerTest, RemovalByPointerAnnouncesAndByIdDoesNot) {
  ContainerListeners listeners;
  zorvcore::debug::ScTraceLevel level(ProgressCategoryContainer::kTraceChannel, 7);
  zorvcore::debug::ScTraceCapture traces;
  const auto byId = mContainer.GetOrCreateProgressCategory("by id"_u8, "By id"_u8);
  const auto byPointer = mContainer.GetOrCreateProgressCategory("by pointer"_u8, "By pointer"_u8);
  mContainer.RemoveProgressCategory("by id"_u8);
  mContainer.RemoveProgressCategory(byPointer);
  // Never handed to the container, so the removal has to take the failure branch, which traces its
  // own text.
  const auto stranger = std::make_shared<ProgressCategory>("stranger"_u8, "Stranger"_u8);
  mContainer.RemoveProgressCategory(stranger);
  mContainer.RemoveProgressCategory(u"missing");
  Drain();
  EXPECT_TRUE(mContainer.GetProgressCategories().empty());
  EXPECT_EQ(listeners.categoriesRemoved, 1);
  const auto text = traces.Text(ProgressCategoryContainer::kTraceChannel);
  EXPECT_NE(text.find("RemoveProgressCategory(): categoryID == \"by id\r\n"), std::string::npos);
  const auto lines = ContainerLines(traces);
  const std::string removed = "RemoveProgressCategory(): categoryID == \"by pointer\", title==\"By pointer\", "
                              "inProgressCategory == " + Address(byPointer.get()) + "\r\n";
  const std::string notFound = "RemoveProgressCategory(): failed to find and remove category. title==\"Stranger\", "
                               "inProgressCategory == " + Address(stranger.get()) + "\r\n";
  EXPECT_TRUE(HasLine(lines, removed)) << removed;
  EXPECT_TRUE(HasLine(lines, notFound)) << notFound;
  // Removal by id writes the same trace whether or not the id is known, whereas removal by pointer
  // has separate texts for the two outcomes.
  EXPECT_NE(text.find("RemoveProgressCategory(): categoryID == \"missing\r\n"), std::string::npos);
}

TEST_F(ContainerTest, PreventingDeletionKeepsEveryCategory) {
  const auto existing = mContainer.GetOrCreateProgressCategory("existing"_u8, {});
  mContainer.PreventDeletingEntries(true);
  const auto later = mContainer.GetOrCreateProgressCategory("later"_u8, {});
  const auto unfinished = later->CreateProgressItem("unfinished"_u8);
  later->RemoveProgressItem(unfinished);
  EXPECT_TRUE(later->HasProgressItem(unfinished));  // the new category prevents deleting too
  // Neither form of removal may take effect while the flag is set, hence the two categories
  // counted afterwards.
  mContainer.RemoveProgressCategory("existing"_u8);
  mContainer.RemoveProgressCategory(later);
  EXPECT_EQ(mContainer.GetProgressCategories().size(), 2u);
  mContainer.PreventDeletingEntries(false);
  // Clearing the flag has to take effect inside the categories as well: one that existed before
  // the flag was set can drop an unfinished item again.
  const auto other = existing->CreateProgressItem("other"_u8);
  existing->RemoveProgressItem(other);
  EXPECT_FALSE(existing->HasProgressItem(other));
}

TEST_F(ContainerTest, OverallItemFollowsOnlyCategoriesShownInTheHeaderBar) {
  const auto overall = std::static_pointer_cast<MultiProgressItem>(mContainer.GetOverallProgressItem());
  const auto shown = mContainer.GetOrCreateProgressCategory("shown"_u8, {});
  const auto hidden = mContainer.GetOrCreateProgressCategory("hidden"_u8, {});
  // Set before the items are created, so the category is already hidden when its item is
  // announced.
  hidden->SetShowInHeaderBar(false);
  ContainerListeners listeners;
  const auto visibleItem = shown->CreateProgressItem("visible"_u8);
  const auto hiddenItem = hidden->CreateProgressItem("hidden"_u8);
  visibleItem->SetProgress(0.5f, 1.0f, {}, {});
  hiddenItem->SetProgress(0.5f, 1.0f, {}, {});
  Drain();
  // Both items are in progress, yet the overall item holds the visible one alone and its maximum
  // is 1. The listener count of two shows that hiding a category affects the overall item and not
  // the announcements.
  EXPECT_EQ(overall->GetProgressItemCount(), 1u);
  EXPECT_EQ(overall->GetMaxValue(), 1.0f);
  EXPECT_EQ(listeners.itemsAdded, 2);
  hidden->RemoveProgressItem(hiddenItem);
  shown->RemoveProgressItem(visibleItem);
  Drain();
  EXPECT_EQ(overall->GetProgressItemCount(), 0u);
  EXPECT_EQ(listeners.itemsRemoved, 2);
}

TEST_F(ContainerTest, QuestionsAndLookupsGoThroughCategoriesInIdOrder) {
  // Created before "a" on purpose, so that finding "a" first must come from the order of the ids
  // and not from the order of creation.
  const auto b = mContainer.GetOrCreateProgressCategory("b"_u8, {});
  const auto a = mContainer.GetOrCreateProgressCategory("a"_u8, {});
  // Both categories get an item under this one id. The lookup returns the item of the first
  // category that has it, which is "a".
  const Guid id = Guid::CreateUnique();
  const auto inA = a->CreateProgressItemWithReference("in a"_u8, id);
  const auto inB = b->CreateProgressItemWithReference("in b"_u8, id);
  EXPECT_EQ(mContainer.GetProgressItemFromReferenceID(id), inA);
  EXPECT_FALSE(mContainer.GetProgressItemFromReferenceID(Guid::CreateUnique()));
  const auto categories = mContainer.GetProgressCategories();
  ASSERT_EQ(categories.size(), 2u);
  EXPECT_EQ(categories[0], a);

  // Neither item has been given a value yet. Such items count as waiting and pending, and their
  // categories count as running all the same.
  EXPECT_TRUE(mContainer.HasProgressRunning());
  EXPECT_TRUE(mContainer.HasPendingJobs());
  EXPECT_TRUE(mContainer.HasWaitingJobs());
  EXPECT_FALSE(mContainer.HasDoneJobs());
  inB->SetProgress(1.0f, 1.0f, {}, {});
  EXPECT_TRUE(mContainer.HasDoneJobs());
  // Asked of the container, the removal reaches into the categories. The caller does not need to
  // know which one holds the item.
  mContainer.RemoveDoneJobs();
  EXPECT_FALSE(b->HasProgressItem(inB));
  mContainer.RemoveProgressItem(inA);
  EXPECT_FALSE(a->HasProgressItem(inA));
  const auto waiting = b->CreateProgressItem("waiting"_u8);
  mContainer.RemoveWaitingJobs();
  EXPECT_FALSE(b->HasProgressItem(waiting));
}

TEST_F(ContainerTest, AFreshContainerHasNothingAndItsCopyAsserts) {
  zorvcore::debug::ScAssertCapture asserts;
  // Copying asserts and takes over neither the station nor the overall item. The copy gets its
  // own, so messages for the instance are not addressed to it.
  const ProgressCategoryContainer copy(mContainer);
  EXPECT_TRUE(asserts.Contains("This method should never be used. It is a stub for serialization."));
  EXPECT_FALSE(copy.HasDoneJobs());
  EXPECT_FALSE(copy.HasPendingJobs());
  EXPECT_FALSE(copy.HasWaitingJobs());
  EXPECT_FALSE(copy.HasProgressRunning());
  EXPECT_NE(copy.GetStationID(), mContainer.GetStationID());
  EXPECT_NE(copy.GetOverallProgressItem(), mContainer.GetOverallProgressItem());
  // Until its first recomputation the overall item carries the localized title.
  EXPECT_EQ(copy.GetOverallProgressItem()->GetTitle(), "Total Progress"_u8);
}

TEST_F(ContainerTest, DeleteEmptyNotificationsDropsOnlyEmptiedEntries) {
  int kept = 0, dropped = 0;
  auto keptFxn = std::make_shared<ProgressCategoryContainer::CategoryFxn>([&](const auto&) { ++kept; });
  // Holds no function yet. The entry is registered in this state, which is what makes it removable
  // below.
  auto droppedFxn = std::make_shared<ProgressCategoryContainer::CategoryFxn>();
  mContainer.SetContainerChangedNotificationFxn(droppedFxn, nullptr);
  // The second function is null here, yet the entry has to survive the cleanup because its first
  // function is set.
  mContainer.SetContainerChangedNotificationFxn(keptFxn, nullptr);
  mContainer.DeleteEmptyNotifications();
  *droppedFxn = [&](const auto&) { ++dropped; };  // too late: its entry is gone
  mContainer.GetOrCreateProgressCategory("announced"_u8, {});
  Drain();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);
  *keptFxn = nullptr;
  // The lambda counted into local variables, so its entry has to leave the container before this
  // test returns.
  mContainer.DeleteEmptyNotifications();
}

TEST_F(ContainerTest, AnnouncementsOffTheMainThreadSkipListenersButPost) {
  ContainerListeners listeners;
  // Built without the container, which therefore does not hold it. The announcement functions are
  // called directly with it.
  const auto category = std::make_shared<ProgressCategory>("worker"_u8, "Worker"_u8);
  const auto item = std::make_shared<ProgressItem>("item"_u8, Guid::CreateUnique());
  // Puts the item in progress, since the overall item ignores finished ones and is expected to
  // take this one.
  item->SetProgress(0.5f, 1.0f, {}, {});
  MessageRecorder<ProgressItemAddedMessage> messages(mContainer.GetStationID());
  const auto overall = std::static_pointer_cast<MultiProgressItem>(mContainer.GetOverallProgressItem());
  zorvcore::debug::ScAssertCapture asserts;
  // From a worker thread the listeners are left out with an assert, while the message is still
  // posted and the overall item still takes the item.
  std::thread([&] { ProgressCategoryContainer::NotifyProgressItemAdded(category, item); }).join();
  Drain();
  EXPECT_TRUE(asserts.Contains("ProgressCategoryContainer::OnNotifyProgressItemAdded not called from main thread!"));
  EXPECT_EQ(listeners.itemsAdded, 0);
  EXPECT_EQ(messages.Count(), 1u);
  EXPECT_EQ(overall->GetProgressItemCount(), 1u);
  // The fixture removes categories that are in the container, and this one is not. Without this
  // call the item would stay in the shared overall item and disturb later tests.
  ProgressCategoryContainer::NotifyProgressItemRemoved(category, item);
  EXPECT_EQ(overall->GetProgressItemCount(), 0u);
}

// Removing one of two items leaves the category with work, so nothing is sent. The removal that
// empties it queues exactly one message carrying the category.
TEST_F(ContainerTest, StoppedMessageArrivesOnceTheLastItemIsGone) {
  MessageRecorder<ProgressStoppedMessage> stopped(mContainer.GetStationID());
  const auto category = mContainer.GetOrCreateProgressCategory("stops"_u8, {});
  const auto first = category->CreateProgressItem("first"_u8);
  const auto second = category->CreateProgressItem("second"_u8);
  category->RemoveProgressItem(first);
  Drain();
  EXPECT_EQ(stopped.Count(), 0u);
  category->RemoveProgressItem(second);
  EXPECT_EQ(stopped.Count(), 0u);  // queued for the main thread
  Drain();
  ASSERT_EQ(stopped.Count(), 1u);
  EXPECT_EQ(stopped.Messages()[0].GetProgressCategory(), category);
}

}  // namespace
}  // namespace zorvtest::progress
