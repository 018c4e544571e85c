/*
 * These tests send messages to stations and check who receives them, on which thread and in what
 * order. SendMessageToStation calls the listeners before it returns, while PostMessageToUIThread
 * queues a copy that is delivered when the main thread is pumped, unless delivery at once is asked
 * for on that thread. Stations and the main thread's queue are shared by the process, so the
 * fixture gives a test a station of its own and drains the queue afterwards. The later tests cover
 * listeners that are destroyed or replaced while messages are under way.
 */
#include <zorvcore/MessageStation.h>
#include <zorvcore/SafeMessageListener.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zorvcore/Assert.h>
#include <zorvcore/MainThread.h>

namespace {

using namespace zorvcore::messaging;
using namespace std::chrono_literals;

// A message with a string. GetArguments returns the content as a tuple, the form from which
// SafeMessageAdaptor takes the arguments of its handler.
class TextMessage : public MessageImpl<TextMessage> {
 public:
  explicit TextMessage(std::string text) : mText(std::move(text)) {}
  const std::string& Text() const { return mText; }
  std::tuple<std::string> GetArguments() const { return {mText}; }

 private:
  std::string mText;
};

class NumberMessage : public MessageImpl<NumberMessage> {
 public:
  explicit NumberMessage(int number) : mNumber(number) {}
  std::tuple<int> GetArguments() const { return {mNumber}; }

 private:
  int mNumber;
};

class MessageStationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zorvcore::threads::RegisterMainThread();
    // A fatal failure in SetUp keeps the test body from running without a station.
    ASSERT_TRUE(RegisterStation(mStation));
  }
  void TearDown() override {
    // The station goes before the pump, so messages a test left in the queue are dropped instead
    // of delivered.
    DisposeStation(mStation);
    zorvcore::threads::PumpMainThreadUntilIdle(5s);
  }

  // A new fixture is built for each test, so the tests do not share a station id.
  const StationID mStation = UniqueStationID();
};

TEST(MessageTest, IdsComeFromTheTypeNameAndCopiesKeepTheirContent) {
  EXPECT_NE(TextMessage::GetStaticMessageID(), 0u);
  EXPECT_NE(TextMessage::GetStaticMessageID(), NumberMessage::GetStaticMessageID());
  EXPECT_EQ(TextMessage::GetStaticMessageID(), HashMessageTypeNameToMessageID(typeid(TextMessage).name()));
  EXPECT_EQ(HashMessageTypeNameToMessageID("abc"), HashMessageTypeNameToMessageID("abc"));

  const TextMessage original("hello");
  const std::shared_ptr<Message> copy = original.Clone();
  // Fatal, because the next line dereferences the cast. The cast gives null for a message of
  // another type, as the NumberMessage check shows.
  ASSERT_NE(MessageCast<TextMessage>(*copy), nullptr);
  EXPECT_EQ(MessageCast<TextMessage>(*copy)->Text(), "hello");
  EXPECT_EQ(MessageCast<NumberMessage>(*copy), nullptr);
}

TEST(MessageTest, StationsRegisterOnceAndUniqueIdsDiffer) {
  const StationID first = UniqueStationID();
  EXPECT_NE(first, UniqueStationID());
  EXPECT_FALSE(IsStationRegistered(first));
  EXPECT_TRUE(RegisterStation(first));
  EXPECT_FALSE(RegisterStation(first));
  EXPECT_TRUE(DisposeStation(first));
  EXPECT_FALSE(DisposeStation(first));
  // A post to a station that is not registered is refused at once, and the result says so.
  EXPECT_FALSE(PostMessageToUIThread(first, TextMessage("x"), false));
}

TEST_F(MessageStationTest, PostedCopyArrivesOnTheMainThreadWhenPumped) {
  std::vector<std::string> received;
  std::vector<bool> onMainThread;
  SafeMessageListener listener(mStation, [&](const Message& message) {
    received.push_back(MessageCast<TextMessage>(message)->Text());
    onMainThread.push_back(zorvcore::threads::CurrentThreadIsMainThread());
  });
  std::thread poster([this] {
    // The message dies with the worker's lambda, before the queue is pumped, so the queue has to
    // hold a copy.
    TextMessage message("from a worker");
    EXPECT_TRUE(PostMessageToUIThread(mStation, message, false));
  });
  poster.join();
  // The worker has been joined, so the post is complete, and an empty list proves that delivery
  // waits for the pump.
  EXPECT_TRUE(received.empty());
  ASSERT_TRUE(zorvcore::threads::PumpMainThreadUntilIdle(5s));
  EXPECT_EQ(received, std::vector<std::string>{"from a worker"});
  EXPECT_EQ(onMainThread, std::vector<bool>{true});
}

TEST_F(MessageStationTest, DeliverAtOnceOnTheMainThreadSkipsTheQueue) {
  int received = 0;
  SafeMessageListener listener(mStation, [&](const Message&) { ++received; });
  EXPECT_TRUE(PostMessageToUIThread(mStation, TextMessage("now"), true));
  EXPECT_EQ(received, 1);
  // Being on the main thread is not enough to skip the queue: with false the count stays at 1
  // until the pump raises it to 2...
  EXPECT_TRUE(PostMessageToUIThread(mStation, TextMessage("later"), false));
  EXPECT_EQ(received, 1);
  zorvcore::threads::PumpMainThreadUntilIdle(5s);
  EXPECT_EQ(received, 2);
}

TEST_F(MessageStationTest, MessageQueuedForADisposedStationIsDropped) {
  int received = 0;
  SafeMessageListener listener(mStation, [&](const Message&) { ++received; });
  // The post succeeds because the station still exists. Whether it does is looked at again on
  // delivery, and by then it has been disposed.
  EXPECT_TRUE(PostMessageToUIThread(mStation, TextMessage("late"), false));
  DisposeStation(mStation);
  zorvcore::threads::PumpMainThreadUntilIdle(5s);
  EXPECT_EQ(received, 0);
}

TEST_F(MessageStationTest, AdaptorReceivesOnlyItsTypeWithItsArguments) {
  std::vector<int> numbers;
  // The adaptor unpacks the tuple of a NumberMessage into the int parameter. The TextMessage
  // between the two numbers never reaches the handler.
  SafeMessageAdaptor<NumberMessage, std::function<void(int)>> adaptor(
      mStation, [&numbers](int number) { numbers.push_back(number); });
  SendMessageToStation(mStation, NumberMessage(4));
  SendMessageToStation(mStation, TextMessage("ignored"));
  SendMessageToStation(mStation, NumberMessage(7));
  EXPECT_EQ(numbers, (std::vector<int>{4, 7}));
}

TEST_F(MessageStationTest, ListenersAreCalledInSubscriptionOrderAndARaisingOneIsReported) {
  std::vector<int> calls;
  SafeMessageListener first(mStation, [&](const Message&) { calls.push_back(1); });
  SafeMessageListener raising(mStation, [&](const Message&) { throw std::runtime_error("listener failed"); });
  SafeMessageListener third(mStation, [&](const Message&) { calls.push_back(3); });
  zorvcore::debug::ScAssertCapture asserts;
  // The count includes the listener that threw: 3 were called, though only 1 and 3 left a mark.
  // The exception does not stop the listeners after it.
  EXPECT_EQ(SendMessageToStation(mStation, TextMessage("x")), 3u);
  EXPECT_EQ(calls, (std::vector<int>{1, 3}));
  EXPECT_TRUE(asserts.Contains("listener failed"));
}

TEST_F(MessageStationTest, UnsubscribedListenerHearsNothingUntilSubscribed) {
  int received = 0;
  // Of the messages a, b and c, only b is sent while the listener is subscribed, so the count ends
  // at 1.
  SafeMessageListener listener(mStation, [&](const Message&) { ++received; }, kListenerStartsUnsubscribed);
  SendMessageToStation(mStation, TextMessage("a"));
  EXPECT_FALSE(listener.IsSubscribed());
  listener.Subscribe();
  SendMessageToStation(mStation, TextMessage("b"));
  listener.Unsubscribe();
  SendMessageToStation(mStation, TextMessage("c"));
  EXPECT_EQ(received, 1);
}

TEST_F(MessageStationTest, ListenerDestroyedInsideItsOwnCallback) {
  int received = 0;
  // Declared before it is filled, so that the handler can capture it by reference and reset it.
  std::unique_ptr<SafeMessageListener> listener;
  listener = std::make_unique<SafeMessageListener>(mStation, [&](const Message& message) {
    ++received;
    listener.reset();
    // The handler goes on after its listener is gone.
    EXPECT_EQ(MessageCast<TextMessage>(message)->Text(), "first");
  });
  // Both messages are in the queue before the first is delivered, so the second is already waiting
  // when the handler destroys its listener, and it must find nobody.
  PostMessageToUIThread(mStation, TextMessage("first"), false);
  PostMessageToUIThread(mStation, TextMessage("second"), false);
  zorvcore::threads::PumpMainThreadUntilIdle(5s);
  EXPECT_EQ(listener, nullptr);
  EXPECT_EQ(received, 1);
}

// Destroying a listener while another thread delivers to it waits for that delivery.
TEST_F(MessageStationTest, DestructionWaitsForADeliveryOnAnotherThread) {
  // The flags force the overlap: the destroyer starts only once the handler is running, and the
  // handler goes on only once destruction is about to begin. If reset() did not wait, destroyed
  // would be set during the handler's sleep and the handler would record it.
  std::atomic<bool> inHandler{false};
  std::atomic<bool> destroying{false};
  std::atomic<bool> destroyed{false};
  std::atomic<bool> destroyedDuringHandler{false};
  auto listener = std::make_unique<SafeMessageListener>(mStation, [&](const Message&) {
    inHandler = true;
    while (!destroying.load()) std::this_thread::yield();
    std::this_thread::sleep_for(20ms);  // gives a destructor that does not wait the time to finish
    destroyedDuringHandler = destroyed.load();
  });
  std::thread deliverer([this] { SendMessageToStation(mStation, TextMessage("slow")); });
  while (!inHandler.load()) std::this_thread::yield();
  std::thread destroyer([&] {
    destroying = true;
    listener.reset();
    destroyed = true;
  });
  deliverer.join();
  destroyer.join();
  EXPECT_FALSE(destroyedDuringHandler.load());
  EXPECT_EQ(SendMessageToStation(mStation, TextMessage("after")), 0u);
}

// Many threads post while listeners come and go; every delivery happens on the main thread.
TEST_F(MessageStationTest, ConcurrentPostsAndListenerChurn) {
  std::atomic<int> offMainThread{0};
  std::atomic<int> received{0};
  SafeMessageListener steady(mStation, [&](const Message&) {
    received.fetch_add(1);
    if (!zorvcore::threads::CurrentThreadIsMainThread()) offMainThread.fetch_add(1);
  });
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([this] {
      for (int i = 0; i < 50; ++i) {
        PostMessageToUIThread(mStation, NumberMessage(i), false);
        // Subscribes and leaves again within one turn of the loop, so the station's listeners
        // change on four threads while others post.
        SafeMessageListener passing(mStation, [](const Message&) {});
      }
    });
  }
  // Nothing is delivered before the pump, so the posters are joined first and the pump finds the
  // full 4 * 50 = 200 messages.
  for (auto& poster : posters) poster.join();
  ASSERT_TRUE(zorvcore::threads::PumpMainThreadUntilIdle(5s));
  EXPECT_EQ(received.load(), 200);
  EXPECT_EQ(offMainThread.load(), 0);
}

}  // namespace
