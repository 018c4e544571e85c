#pragma once
// What the progress tests share: a fixture that makes the test thread the main thread and drains its queue,
// a recorder of an item's value listener calls, and a recorder of the messages of one station.

#include <gtest/gtest.h>
#include <zorvcore/MainThread.h>
#include <zorvcore/SafeMessageListener.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "zorvappsupport/utility/progress/model/ProgressItem.h"
#include "zorvappsupport/utility/progress/model/ProgressMessages.h"

namespace zorvtest::progress {

using namespace zorvappsupport::utility;
using namespace zorvcore::literals;
using zorvcore::UTF8String;

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override { zorvcore::threads::RegisterMainThread(); }
  void TearDown() override { Drain(); }
  // Runs every call queued for the main thread (throttled calls that wait are not queued yet).
  static void Drain() { zorvcore::threads::PumpMainThreadUntilIdle(std::chrono::seconds(10)); }
  // Pumps the main thread for `duration`, running delayed and throttled calls as they become due.
  static void PumpFor(std::chrono::milliseconds duration) { zorvcore::threads::PumpMainThreadFor(duration); }
};

// Counts the value listener calls of one item, with their texts and whether they ran on the main thread.
class ValueListenerRecorder {
 public:
  explicit ValueListenerRecorder(ProgressItem& item) { item.SetProgressItemChangedNotificationFxn(mListener); }
  std::size_t Count() const {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->texts.size();
  }
  std::vector<UTF8String> Texts() const {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->texts;
  }
  bool AllOnMainThread() const {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->offMainThread == 0;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::vector<UTF8String> texts;
    int offMainThread = 0;
  };
  std::shared_ptr<State> mState = std::make_shared<State>();
  ProgressItem::NotificationFxnPtr mListener = std::make_shared<ProgressItem::NotificationFxn>(
      [state = mState](const std::shared_ptr<ProgressItem>&, const UTF8String& text) {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->texts.push_back(text);
        if (!zorvcore::threads::CurrentThreadIsMainThread()) ++state->offMainThread;
      });
};

// Keeps a copy of every message of type MessageT delivered on a station (on the main thread).
template <typename MessageT>
class MessageRecorder {
 public:
  explicit MessageRecorder(const zorvcore::messaging::StationID& station)
      : mListener(station, [this](const zorvcore::messaging::Message& message) {
          const auto* typed = zorvcore::messaging::MessageCast<MessageT>(message);
          if (typed == nullptr) return;
          std::lock_guard<std::mutex> lock(mMutex);
          mMessages.push_back(*typed);
          if (!zorvcore::threads::CurrentThreadIsMainThread()) ++mOffMainThread;
        }) {}
  std::vector<MessageT> Messages() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mMessages;
  }
  std::size_t Count() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mMessages.size();
  }
  bool AllOnMainThread() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mOffMainThread == 0;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    mMessages.clear();
  }

 private:
  mutable std::mutex mMutex;
  std::vector<MessageT> mMessages;
  int mOffMainThread = 0;
  zorvcore::messaging::SafeMessageListener mListener;  // last: unsubscribes before the members above go
};

}  // namespace zorvtest::progress
