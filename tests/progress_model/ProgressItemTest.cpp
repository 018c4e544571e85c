/*
 * Drives progress items through their public setters and checks what is stored, which listeners
 * run and which messages are posted. A change takes two routes: listeners can run inside the
 * setter call, while messages wait in the main thread's queue until Drain pumps it, so the tests
 * drain before counting messages. The fixture registers the test thread as the main thread, which
 * cancel and pause requests require. Recorders are attached before the change under test, so that
 * setup calls made earlier are not counted. The last two tests need no item and check time and
 * duration conversions.
 */
#include <gtest/gtest.h>
#include <zorvcore/Assert.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cfloat>
#include <chrono>
#include <thread>

#include "ProgressTestSupport.h"
#include "zorvappsupport/utility/progress/model/ProgressItem.h"

namespace zorvtest::progress {
namespace {

using namespace std::chrono_literals;

// Items are created in a shared_ptr because notifying setters hand listeners a shared_ptr to the
// item; on an unowned item they throw std::bad_weak_ptr. Each call passes a new Guid, so two items
// never share an identity by accident.
std::shared_ptr<ProgressItem> MakeItem(const char* title = "Job") {
  return std::make_shared<ProgressItem>(zorvcore::Std8ToUTF8String(title), Guid::CreateUnique());
}

TEST_F(ProgressTest, FreshItemReportsNothingDoneYet) {
  const auto item = MakeItem();
  EXPECT_EQ(item->GetValue(), 0.0f);
  EXPECT_EQ(item->GetMaxValue(), 0.0f);
  // The maximum is still zero here, so the normalized value must come out as 0 and not as the
  // result of 0 / 0.
  EXPECT_EQ(item->GetNormalizedValue(), 0.0f);
  EXPECT_FALSE(item->IsInProgress());
  EXPECT_EQ(item->GetElapsedTimeInMilliseconds(), 0u);
  // Value and maximum are both 0 and therefore equal, yet a fresh item is not complete. It counts
  // as pending and running at once, because its state is kNormal.
  EXPECT_FALSE(item->IsComplete());
  EXPECT_TRUE(item->IsPending());
  EXPECT_TRUE(item->IsProgressRunning());
  EXPECT_FALSE(item->SupportsCancelation());
  EXPECT_FALSE(item->SupportsPauseAndResume());
  EXPECT_TRUE(item->SupportsRemoveAfterComplete());
  EXPECT_FALSE(item->GetStartTime());
  EXPECT_FALSE(item->GetRefreshIntervalInSeconds());
  EXPECT_EQ(item->GetTitle(), "Job"_u8);
  // Less-or-equal, since both clock readings can fall on the same tick.
  EXPECT_LE(item->GetCreationTime(), zorvcore::utility::GetSystemTimePoint());
  EXPECT_NE(MakeItem()->GetReferenceID(), item->GetReferenceID());
  EXPECT_NE(MakeItem()->GetStationID(), item->GetStationID());
  EXPECT_TRUE(zorvcore::messaging::IsStationRegistered(item->GetStationID()));
}

TEST_F(ProgressTest, DestroyingAnItemDisposesItsStation) {
  auto item = MakeItem();
  // The ID is copied out first because the item cannot be asked for it after the reset.
  const auto station = item->GetStationID();
  item.reset();
  EXPECT_FALSE(zorvcore::messaging::IsStationRegistered(station));
}

// The first SetProgress call only starts the clock, whatever value it carries. Completion time and
// remaining time need a start time from an earlier call, so a job that reports 1 of 1 straight
// away gets them only with its second report.
TEST_F(ProgressTest, FirstProgressSetsOnlyTheStartTimeAndLaterOnesTheCompletion) {
  const auto halfway = MakeItem();
  halfway->SetProgress(0.5f, -1.0f, {}, {});
  EXPECT_EQ(halfway->GetMaxValue(), 0.0f);  // -1.0 keeps the maximum
  EXPECT_TRUE(halfway->GetStartTime());
  EXPECT_FALSE(halfway->GetCopyOfState().mCompletionTime);

  const auto complete = MakeItem();
  complete->SetProgress(1.0f, 1.0f, {}, {});
  EXPECT_TRUE(complete->GetStartTime());
  EXPECT_FALSE(complete->GetCopyOfState().mCompletionTime);
  EXPECT_TRUE(complete->GetCopyOfState().mRemainingTime.empty());
  // The same numbers again are enough: the start time now exists, so the completion time is set
  // and nothing remains, printed as "00:00:00".
  complete->SetProgress(1.0f, 1.0f, {}, {});
  EXPECT_TRUE(complete->GetCopyOfState().mCompletionTime);
  EXPECT_EQ(complete->GetCopyOfState().mRemainingTime, "00:00:00"_u8);
  EXPECT_TRUE(complete->IsComplete());
}

TEST_F(ProgressTest, RemainingTimeIsEstimatedFromTheElapsedTime) {
  const auto item = MakeItem();
  // Opens the measurement: the start time is taken here, and the sleep then gives the next call an
  // elapsed time to work from.
  item->SetProgress(0.0f, 1.0f, {}, {});
  std::this_thread::sleep_for(20ms);
  item->SetProgress(0.5f, 1.0f, {}, {});
  // Half done after about 20 ms: about as long again to go, never more than the test ran.
  const auto remaining = boost::posix_time::duration_from_string(
      std::string(zorvcore::AsStringView(item->GetCopyOfState().mRemainingTime)));
  // The lower bound leaves one millisecond of slack under the 20 ms sleep. The upper bound is wide
  // because a busy machine may sleep far longer than asked.
  EXPECT_GE(remaining.total_milliseconds(), 19);
  EXPECT_LT(remaining.total_milliseconds(), 5000);
}

TEST_F(ProgressTest, AnEstimateBeyondSixtyFourBitsLeavesNoRemainingTime) {
  const auto item = MakeItem();
  item->SetProgress(0.5f, 1.0f, {}, {});
  // Lets some time elapse, so that the next call has a basis for its estimate.
  std::this_thread::sleep_for(2ms);
  item->SetProgress(0.5f, 1.0f, {}, {});
  // An estimate must exist first; otherwise the empty text checked below could simply mean that
  // none was ever made.
  ASSERT_FALSE(item->GetCopyOfState().mRemainingTime.empty());
  // Starts after the ordinary calls, so the count of one belongs to the overflowing call alone.
  zorvcore::debug::ScAssertCapture asserts;
  item->SetProgress(1e-30f, FLT_MAX, {}, {});  // FLT_MAX / 1e-30 is infinite
  EXPECT_TRUE(item->GetCopyOfState().mRemainingTime.empty());
  EXPECT_EQ(asserts.Count(), 1u);
}

// Each case runs on an item with the status "running" whose throttle window was just opened by a value-only
// change: an immediate notification reaches the listener before SetProgress returns, a throttled one later.
TEST_F(ProgressTest, OnlyValueChangesAreThrottled) {
  // A maximum of -1 keeps the stored 1.0, and an empty status keeps "running". The last rows test
  // how "at the maximum" is decided: 1.0f - 1e-8f rounds to 1.0f, as floats just below 1 are about
  // 6e-8 apart, while near 1e9 neighbouring floats are 64 apart, so 1e9f + 64 is the very next
  // float. A small fixed tolerance would miss that last case.
  struct Case {
    const char* name;
    float value;
    float maxValue;
    const char* status;
    bool immediate;
  } const cases[] = {
      {"value only", 0.5f, -1.0f, "", false},
      {"value and the same maximum", 0.5f, 1.0f, "", false},
      {"the stored status again", 0.5f, 1.0f, "running", false},
      {"a new status", 0.5f, 1.0f, "copying", true},
      {"reaching the maximum", 1.0f, -1.0f, "", true},
      {"within float precision of it", 1.0f - 1e-8f, 1.0f, "", true},
      {"zero of zero", 0.0f, 0.0f, "", true},
      {"a large value next to its maximum", 1e9f, 1e9f + 64.0f, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto item = MakeItem();
    ValueListenerRecorder listener(*item);
    item->SetProgress(0.2f, 1.0f, "running"_u8, {});  // a new status: at once, no window
    item->SetProgress(0.25f, 1.0f, {}, {});           // the first value change passes and opens the window
    // Stops the test if the window was not opened as planned, since the counts below would then
    // mean nothing.
    ASSERT_EQ(listener.Count(), 2u);
    item->SetProgress(c.value, c.maxValue, zorvcore::Std8ToUTF8String(c.status), {});
    // Checked before any pumping, so a third call can only have run inside SetProgress itself.
    EXPECT_EQ(listener.Count(), c.immediate ? 3u : 2u);
    PumpFor(150ms);  // a throttled notification arrives at the end of its window
    // Both kinds end at three: the throttled change is delayed but not lost, and an immediate one
    // is not followed by a second, late notification.
    EXPECT_EQ(listener.Count(), 3u);
  }
}

TEST_F(ProgressTest, AnEmptyStatusKeepsTheStoredTextButNotifiesEmpty) {
  const auto item = MakeItem();
  ValueListenerRecorder listener(*item);
  MessageRecorder<ProgressItemValueChangedMessage> messages(item->GetStationID());
  item->SetProgress(0.5f, 1.0f, "copying"_u8, {});
  // Reaching the maximum is exempt from throttling, so Drain is enough here and no waiting for a
  // window is needed. The empty status leaves "copying" stored, but listener and message receive
  // the empty text that was passed in.
  item->SetProgress(1.0f, 1.0f, {}, {});
  Drain();
  EXPECT_EQ(item->GetStatusMessage(), "copying"_u8);
  EXPECT_EQ(listener.Texts(), (std::vector<UTF8String>{"copying"_u8, {}}));
  const auto posted = messages.Messages();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[1].GetStatusMessage(), UTF8String());
  EXPECT_EQ(posted[1].GetValue(), 1.0f);
  EXPECT_EQ(posted[1].GetProgressItem(), item);
}

TEST_F(ProgressTest, AQueuedMessageKeepsItsItemAlive) {
  auto item = MakeItem();
  MessageRecorder<ProgressItemValueChangedMessage> messages(item->GetStationID());
  // Watches the item's lifetime without extending it.
  const std::weak_ptr<ProgressItem> weak = item;
  item->SetStatusMessage("last words"_u8);  // listeners ran inline; the message waits in the main queue
  // Drops the test's own reference; from here the queued message is what keeps the item alive.
  item.reset();
  EXPECT_FALSE(weak.expired());
  Drain();
  ASSERT_EQ(messages.Count(), 1u);
  EXPECT_EQ(messages.Messages()[0].GetStatusMessage(), "last words"_u8);
  EXPECT_EQ(messages.Messages()[0].GetProgressItem()->GetStatusMessage(), "last words"_u8);
  // The recorder's copy of the message still holds the item after delivery. Clearing it releases
  // the last reference, so the item is destroyed at this point.
  messages.Clear();
  EXPECT_TRUE(weak.expired());
}

// Status and state notify only when the value really changes, whereas both tool tips notify even
// when set to the empty text they already hold. A title change does not count here because it has
// listeners of its own.
TEST_F(ProgressTest, SettersNotifyAsTheirRulesSay) {
  struct Case {
    const char* name;
    void (*change)(ProgressItem&);
    std::size_t notifications;
  } const cases[] = {
      {"same status", [](ProgressItem& i) { i.SetStatusMessage("status"_u8); }, 0},
      {"new status", [](ProgressItem& i) { i.SetStatusMessage("other"_u8); }, 1},
      {"same state", [](ProgressItem& i) { i.SetProgressState(ProgressState::kNormal); }, 0},
      {"new state", [](ProgressItem& i) { i.SetProgressState(ProgressState::kPaused); }, 1},
      {"same tool tip", [](ProgressItem& i) { i.SetToolTip({}); }, 1},
      {"same cancel tool tip", [](ProgressItem& i) { i.SetCancelToolTip({}); }, 1},
      {"unknown progress", [](ProgressItem& i) { i.SetUnknownProgress({}); }, 1},
      {"title", [](ProgressItem& i) { i.SetTitle("Other"_u8); }, 0},
      {"type and flags",
       [](ProgressItem& i) {
         // Five setters share one row: the expected total of zero means that none of them may
         // notify.
         i.SetType(Guid::CreateUnique());
         i.SetRemoveAfterComplete(false);
         i.SetRemoveProgressItemAfterCancelation(true);
         i.SetShowProgressOnlyAsText(true);
         i.SetRefreshIntervalInSeconds(2.5);
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto item = MakeItem();
    // Set before the recorder is attached, so this notification is not counted and "same status"
    // has something to match.
    item->SetStatusMessage("status"_u8);
    ValueListenerRecorder listener(*item);
    c.change(*item);
    Drain();
    EXPECT_EQ(listener.Count(), c.notifications);
  }
}

TEST_F(ProgressTest, FlagSettersStoreTheirValues) {
  const auto item = MakeItem();
  const Guid type = Guid::CreateUnique();
  item->SetType(type);
  item->SetRemoveAfterComplete(false);
  item->SetRemoveProgressItemAfterCancelation(true);
  item->SetShowProgressOnlyAsText(true);
  item->SetRefreshIntervalInSeconds(2.5);
  item->SetCancelToolTip("stop"_u8);
  // The text given here becomes the status message; there is no separate text for unknown
  // progress.
  item->SetUnknownProgress("counting"_u8);
  EXPECT_EQ(item->GetType(), type);
  EXPECT_FALSE(item->SupportsRemoveAfterComplete());
  EXPECT_TRUE(item->GetRemoveProgressItemAfterCancelation());
  EXPECT_TRUE(item->GetShowProgressOnlyAsText());
  EXPECT_EQ(item->GetRefreshIntervalInSeconds(), 2.5);
  EXPECT_EQ(item->GetCancelToolTip(), "stop"_u8);
  EXPECT_TRUE(item->GetUnknownProgress());
  EXPECT_EQ(item->GetStatusMessage(), "counting"_u8);
  // Reporting a real value ends the unknown-progress mode.
  item->SetProgress(0.1f, 1.0f, {}, "tip"_u8);
  EXPECT_FALSE(item->GetUnknownProgress());
  EXPECT_EQ(item->GetToolTip(), "tip"_u8);
}

TEST_F(ProgressTest, TitleChangesReachTitleListenersAndTheStation) {
  const auto item = MakeItem();
  std::vector<UTF8String> titles;
  item->SetProgressItemTitleChangedNotificationFxn(std::make_shared<ProgressItem::NotificationFxn>(
      [&](const std::shared_ptr<ProgressItem>&, const UTF8String& title) { titles.push_back(title); }));
  ValueListenerRecorder values(*item);
  MessageRecorder<ProgressItemTitleChangedMessage> messages(item->GetStationID());
  // Setting the title it already has reaches neither the listener nor the station, which is why
  // exactly one entry is expected in each.
  item->SetTitle("Job"_u8);  // unchanged
  item->SetTitle("Renamed"_u8);
  Drain();
  EXPECT_EQ(titles, std::vector<UTF8String>{"Renamed"_u8});
  EXPECT_EQ(values.Count(), 0u);
  ASSERT_EQ(messages.Count(), 1u);
  EXPECT_EQ(messages.Messages()[0].GetTitle(), "Renamed"_u8);
}

// A failed item counts as complete even at 1 of 2, but a cancelled one does not, so code that
// waits for the end of a job must ask IsCompleteOrCancelled. In the normal state, a full item
// stops being pending yet still counts as running.
TEST_F(ProgressTest, PredicatesFollowTheRunState) {
  struct Case {
    ProgressState state;
    bool full;
    bool complete, completeOrCancelled, cancelledOrFailed, pending, running;
  } const cases[] = {
      {ProgressState::kNormal, false, false, false, false, true, true},
      {ProgressState::kNormal, true, true, true, false, false, true},
      {ProgressState::kPaused, false, false, false, false, false, false},
      {ProgressState::kResumed, false, false, false, false, false, true},
      {ProgressState::kWaiting, false, false, false, false, true, false},
      {ProgressState::kFailed, false, true, true, true, false, false},
      {ProgressState::kCancelled, false, false, true, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << static_cast<int>(c.state) << (c.full ? " full" : ""));
    const auto item = MakeItem();
    // Full means 2 of 2, otherwise 1 of 2. Progress is set before the state, so the state under
    // test is the last change made.
    item->SetProgress(c.full ? 2.0f : 1.0f, 2.0f, {}, {});
    item->SetProgressState(c.state);
    EXPECT_EQ(item->IsComplete(), c.complete);
    EXPECT_EQ(item->IsCompleteOrCancelled(), c.completeOrCancelled);
    EXPECT_EQ(item->IsCancelledOrFailed(), c.cancelledOrFailed);
    EXPECT_EQ(item->IsPending(), c.pending);
    EXPECT_EQ(item->IsProgressRunning(), c.running);
    // Holds in every row, failed and cancelled included, while a fresh item gives false. It does
    // not tell whether work is still going on.
    EXPECT_TRUE(item->IsInProgress());
  }
}

// The function's answer decides the result and whether the state becomes kCancelled; without a
// function the cancel simply succeeds. The message is posted in each case, even after a refusal,
// so a receiver must read the state to learn the outcome.
TEST_F(ProgressTest, CancelAsksTheFunctionAndAlwaysPostsTheMessage) {
  struct Case {
    const char* name;
    bool hasFunction;
    bool answer;
    bool expectedResult;
    ProgressState expectedState;
    bool endsAsFailed = false;  // the function itself ends the job as failed
  } const cases[] = {
      {"no function", false, false, true, ProgressState::kCancelled},
      {"function agrees", true, true, true, ProgressState::kCancelled},
      {"function refuses", true, false, false, ProgressState::kNormal},
      {"function ends the job as failed", true, true, true, ProgressState::kFailed, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto item = MakeItem();
    int calls = 0;
    if (c.hasFunction) {
      item->SetProgressItemCancelationNotificationFxn([&](const std::shared_ptr<ProgressItem>& asked) {
        EXPECT_EQ(asked, item);
        ++calls;
        // A final state set by the function during the call must survive: DoCancelProgress returns
        // true but may not overwrite kFailed with kCancelled.
        if (c.endsAsFailed) asked->SetProgressState(ProgressState::kFailed);
        return c.answer;
      });
      EXPECT_TRUE(item->SupportsCancelation());
    }
    MessageRecorder<ProgressItemCancelledMessage> messages(item->GetStationID());
    EXPECT_EQ(item->DoCancelProgress(), c.expectedResult);
    Drain();
    EXPECT_EQ(calls, c.hasFunction ? 1 : 0);
    EXPECT_EQ(item->GetProgressState(), c.expectedState);
    ASSERT_EQ(messages.Count(), 1u);
    EXPECT_EQ(messages.Messages()[0].GetProgressItem(), item);
  }
}

TEST_F(ProgressTest, CancelOffTheMainThreadCancelsNothing) {
  const auto item = MakeItem();
  bool called = false;
  // The assignment also yields the return value true, so the function would agree to the cancel if
  // it were ever asked.
  item->SetProgressItemCancelationNotificationFxn([&](const std::shared_ptr<ProgressItem>&) { return called = true; });
  MessageRecorder<ProgressItemCancelledMessage> messages(item->GetStationID());
  zorvcore::debug::ScAssertCapture asserts;
  // Starts as true so that the false expected below must come from the call.
  bool result = true;
  // Joining at once makes the thread's write to result visible here before it is read.
  std::thread([&] { result = item->DoCancelProgress(); }).join();
  Drain();
  EXPECT_FALSE(result);
  EXPECT_FALSE(called);
  EXPECT_EQ(item->GetProgressState(), ProgressState::kNormal);
  EXPECT_EQ(messages.Count(), 0u);
  EXPECT_TRUE(asserts.Contains("ProgressItem::DoCancelProgress not called from main thread!"));
}

// The function receives the requested state by reference and may replace it; what it leaves is
// both stored and posted. Without a function the request is still posted, but the item keeps its
// old state: kPaused is posted while kNormal stays stored. A request for the current state does
// nothing at all.
TEST_F(ProgressTest, PauseOrResumeStoresWhatTheFunctionLeaves) {
  struct Case {
    const char* name;
    ProgressState current;
    ProgressState requested;
    bool hasFunction;
    ProgressState rewrittenTo;  // kNormal: the function leaves the request as it is
    bool posts;
    // Compared only when a message is expected; the row "already paused" just fills the field.
    ProgressState posted;
    ProgressState stored;
  } const cases[] = {
      {"pause", ProgressState::kNormal, ProgressState::kPaused, true, ProgressState::kNormal, true,
       ProgressState::kPaused, ProgressState::kPaused},
      {"already paused", ProgressState::kPaused, ProgressState::kPaused, true, ProgressState::kNormal, false,
       ProgressState::kNormal, ProgressState::kPaused},
      {"no function", ProgressState::kNormal, ProgressState::kPaused, false, ProgressState::kNormal, true,
       ProgressState::kPaused, ProgressState::kNormal},
      {"rewritten", ProgressState::kPaused, ProgressState::kResumed, true, ProgressState::kFailed, true,
       ProgressState::kFailed, ProgressState::kFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto item = MakeItem();
    item->SetProgressState(c.current);
    int calls = 0;
    if (c.hasFunction) {
      item->SetProgressItemPauseResumeNotificationFxn(
          [&](const std::shared_ptr<ProgressItem>& asked, ProgressState& state) {
            ++calls;
            EXPECT_EQ(asked->GetProgressState(), c.current);  // still in the old state
            if (c.rewrittenTo != ProgressState::kNormal) state = c.rewrittenTo;
          });
    }
    MessageRecorder<ProgressItemPauseResumeMessage> messages(item->GetStationID());
    // A local variable, because the call takes the state by reference and can change it.
    ProgressState state = c.requested;
    item->DoPauseOrResumeProgress(state);
    Drain();
    EXPECT_EQ(item->GetProgressState(), c.stored);
    // The condition groups as (hasFunction && posts), so one call is expected only when both hold.
    EXPECT_EQ(calls, c.hasFunction && c.posts ? 1 : 0);
    ASSERT_EQ(messages.Count(), c.posts ? 1u : 0u);
    if (c.posts) {
      EXPECT_EQ(messages.Messages()[0].GetProgressState(), c.posted);
    }
  }
}

TEST_F(ProgressTest, PauseOrResumeRefusesNormalAndOtherThreads) {
  const auto item = MakeItem();
  int calls = 0;
  item->SetProgressItemPauseResumeNotificationFxn(
      [&](const std::shared_ptr<ProgressItem>&, ProgressState&) { ++calls; });
  MessageRecorder<ProgressItemPauseResumeMessage> messages(item->GetStationID());
  zorvcore::debug::ScAssertCapture asserts;
  // From paused, both kNormal and kResumed would be real changes, so neither request can be
  // dropped merely for matching the current state.
  item->SetProgressState(ProgressState::kPaused);
  ProgressState normal = ProgressState::kNormal;
  item->DoPauseOrResumeProgress(normal);
  std::thread([&] {
    ProgressState resumed = ProgressState::kResumed;
    item->DoPauseOrResumeProgress(resumed);
  }).join();
  Drain();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(messages.Count(), 0u);
  EXPECT_EQ(item->GetProgressState(), ProgressState::kPaused);
  EXPECT_TRUE(asserts.Contains("ioProgressState != ProgressState::kNormal"));
  EXPECT_TRUE(asserts.Contains("ProgressItem::DoPauseOrResumeProgress not called from main thread!"));
}

// A copy is a second handle on the same record: status, value, title and reference ID are seen
// through both. Station and listeners belong to each handle, so a change made through one does not
// reach the value listener of the other.
TEST_F(ProgressTest, CopiesShareTheRecordButNotListenersOrStations) {
  const auto original = MakeItem();
  // Attached before copying, so that the copy's missing cancel support shows the function was left
  // behind.
  original->SetProgressItemCancelationNotificationFxn([](const std::shared_ptr<ProgressItem>&) { return true; });
  const auto copy = std::make_shared<ProgressItem>(*original);
  ValueListenerRecorder originalListener(*original);
  ValueListenerRecorder copyListener(*copy);
  copy->SetProgress(0.5f, 1.0f, "through the copy"_u8, {});
  original->SetTitle("Renamed"_u8);
  Drain();
  EXPECT_EQ(original->GetStatusMessage(), "through the copy"_u8);
  EXPECT_EQ(original->GetValue(), 0.5f);
  EXPECT_EQ(copy->GetTitle(), "Renamed"_u8);
  EXPECT_EQ(copy->GetReferenceID(), original->GetReferenceID());
  EXPECT_NE(copy->GetStationID(), original->GetStationID());
  EXPECT_FALSE(copy->SupportsCancelation());
  EXPECT_EQ(copyListener.Count(), 1u);
  EXPECT_EQ(originalListener.Count(), 0u);
}

// A state that was handed out does not change afterwards: later setters leave the old record as it
// was and readers must fetch the state again. The same holds for a record passed to the
// constructor.
TEST_F(ProgressTest, SnapshotsKeepWhatTheyHeld) {
  const auto item = MakeItem();
  item->SetProgress(0.25f, 1.0f, "first"_u8, {});
  const auto snapshot = item->GetStateReadOnly();
  item->SetProgress(0.75f, 1.0f, "second"_u8, {});
  item->SetTitle("Renamed"_u8);
  EXPECT_EQ(snapshot->mValue, 0.25f);
  EXPECT_EQ(snapshot->mStatusMessage, "first"_u8);
  EXPECT_EQ(snapshot->mTitle, "Job"_u8);
  EXPECT_EQ(item->GetStateReadOnly()->mStatusMessage, "second"_u8);

  auto given = std::make_shared<ProgressItemState>();
  given->mTitle = "Given"_u8;
  const auto fromRecord = std::make_shared<ProgressItem>(given, Guid::CreateUnique());
  // Writing through the item must not touch the caller's record, whose value stays 0 while the
  // item moves on.
  fromRecord->SetProgress(0.5f, 1.0f, {}, {});
  EXPECT_EQ(fromRecord->GetTitle(), "Given"_u8);
  EXPECT_EQ(given->mValue, 0.0f);  // the caller's record is a snapshot too

  // Changing this copy has no effect on the item until SetState hands it back.
  ProgressItemState replaced = item->GetCopyOfState();
  replaced.mTitle = "Replaced"_u8;
  item->SetState(replaced);
  EXPECT_EQ(item->GetTitle(), "Replaced"_u8);
  EXPECT_EQ(snapshot->mTitle, "Job"_u8);
}

TEST_F(ProgressTest, NotifyingSettersOnAnUnownedItemThrowAfterStoring) {
  // Lives on the stack, so no shared_ptr owns it and none can be made for the listeners.
  ProgressItem item("Unowned"_u8, Guid::CreateUnique());
  EXPECT_THROW(item.SetStatusMessage("stored"_u8), std::bad_weak_ptr);
  // The value is stored before the notification throws, so a caller that catches the exception
  // finds the item already changed.
  EXPECT_EQ(item.GetStatusMessage(), "stored"_u8);
  item.SetType(Guid::CreateUnique());  // does not notify
  // A null item is accepted and the call does nothing, so callers need not test for it.
  SetOptionalProgress(nullptr, 0.5f, 1.0f, {}, {});
}

TEST_F(ProgressTest, SetOptionalProgressSetsAnExistingItem) {
  const auto item = MakeItem();
  SetOptionalProgress(item, 0.5f, 2.0f, "half"_u8, {});
  // 0.5 of 2.0 gives 0.25.
  EXPECT_EQ(item->GetNormalizedValue(), 0.25f);
  EXPECT_EQ(item->GetStatusMessage(), "half"_u8);
}

TEST_F(ProgressTest, GlobalListenersFollowEveryItemsValueChanges) {
  struct Counter {
    std::vector<UTF8String> texts;
  };
  // Static because the registered function refers to it and can still be called after this test
  // has returned.
  static Counter counter;  // the global list lives as long as the library
  static const auto listener = std::make_shared<ProgressItem::NotificationFxn>(
      [](const std::shared_ptr<ProgressItem>&, const UTF8String& text) { counter.texts.push_back(text); });
  // The comma expression turns the registration into an initializer, so it runs once per process.
  // Repeating the test does not add the listener a second time and double the texts.
  static const bool registered = (ProgressItem::SetProgressItemChangedGlobalNotificationFxn(listener), true);
  ASSERT_TRUE(registered);
  // Removes texts left by item changes since the registration, for example from an earlier
  // repetition.
  counter.texts.clear();
  MakeItem()->SetStatusMessage("one"_u8);
  MakeItem("Other")->SetStatusMessage("two"_u8);
  Drain();
  EXPECT_EQ(counter.texts, (std::vector<UTF8String>{"one"_u8, "two"_u8}));
  // A null item is passed on as it is, so a global listener must be ready to receive one. The text
  // arrives before the call returns, without draining.
  ProgressItem::NotifyProgressItemValueChangedGlobalNotification(nullptr, "direct"_u8);
  EXPECT_EQ(counter.texts.back(), "direct"_u8);
}

// The expected single call shows two things: registering nullptr does not displace the first
// listener, so "one" arrives, and a listener whose function was emptied later is passed over
// without an error when "two" is set.
TEST_F(ProgressTest, EmptiedListenersAreSkipped) {
  const auto item = MakeItem();
  int calls = 0;
  auto listener = std::make_shared<ProgressItem::NotificationFxn>(
      [&](const std::shared_ptr<ProgressItem>&, const UTF8String&) { ++calls; });
  item->SetProgressItemChangedNotificationFxn(listener);
  item->SetProgressItemChangedNotificationFxn(nullptr);
  item->SetStatusMessage("one"_u8);
  *listener = nullptr;
  item->SetStatusMessage("two"_u8);
  Drain();
  EXPECT_EQ(calls, 1);
}

// Fractions of a second are cut off, not rounded, both in parsing (.750 is dropped) and in
// printing (999 ms more still prints :30). Times are read as UTC: 10:20:30 on that day is
// 1709634030 seconds after the epoch, with no local offset.
TEST(ProgressTimeConversions, PrintAndParseWholeSeconds) {
  const auto time = ConvertISOExtendedStringToSystemTime("2024-03-05T10:20:30.750"_u8);
  EXPECT_EQ(time, ConvertStringToSystemTime("2024-03-05 10:20:30"_u8));
  EXPECT_EQ(time.time_since_epoch(), std::chrono::seconds(1709634030));
  EXPECT_EQ(ConvertSystemTimeToISOExtendedString(time), "2024-03-05T10:20:30"_u8);
  EXPECT_EQ(ConvertSystemTimeToString(time + std::chrono::milliseconds(999)), "2024-Mar-05 10:20:30"_u8);
  EXPECT_EQ(ConvertStringToSystemTime("2024-Mar-05 10:20:30.5"_u8), time);
  EXPECT_EQ(ConvertOptionalSystemTimeToString(time), "2024-Mar-05 10:20:30"_u8);
  EXPECT_EQ(ConvertOptionalSystemTimeToString(std::nullopt), UTF8String());
  // Empty text and a missing time stand for each other in both directions, whereas unreadable text
  // throws.
  EXPECT_EQ(ConvertStringToOptionalSystemTime(UTF8String()), std::nullopt);
  EXPECT_EQ(ConvertStringToOptionalSystemTime("1970-01-01 00:00:01"_u8), SystemTimePoint(std::chrono::seconds(1)));
  EXPECT_ANY_THROW(ConvertStringToSystemTime("not a time"_u8));
}

TEST(ProgressTimeConversions, DurationsPrintAsHoursMinutesSeconds) {
  // The fraction appears only when it is not zero, and then with six digits: 90,500,000
  // microseconds are 90.5 seconds, so "00:01:30.500000". A negative duration carries one sign in
  // front of the whole text.
  const std::pair<std::int64_t, const char*> cases[] = {
      {90'500'000, "00:01:30.500000"}, {0, "00:00:00"}, {3'600'000'000, "01:00:00"}, {-1'000'001, "-00:00:01.000001"}};
  for (const auto& [microseconds, text] : cases) {
    EXPECT_EQ(ConvertMicrosecondDurationToString(std::chrono::microseconds(microseconds)),
              zorvcore::Std8ToUTF8String(text));
  }
}

}  // namespace
}  // namespace zorvtest::progress
