/*
 * These tests connect slots to a Signal, fire it and check which slots run and when a connection
 * ends. A Connection is a plain handle that can be dropped without effect, while a
 * ScopedConnection disconnects when it goes out of scope. Several tests change the connections
 * from inside a slot or from another thread during a firing. With kDisconnectWaitsForCalls a
 * disconnect also waits for a call in progress on another thread.
 */
#include <zorvcore/Signal.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using zorvcore::messaging::Connection;
using zorvcore::messaging::kDisconnectWaitsForCalls;
using zorvcore::messaging::ScopedConnection;
using zorvcore::messaging::Signal;

TEST(SignalTest, CallsSlotsByPositionThenByConnectionOrder) {
  Signal<void(std::vector<std::string>&)> signal;
  signal.Connect([](auto& calls) { calls.push_back("end-1"); });
  // The number is the slot's position. Lower positions run first, equal ones in the order of
  // connection, and slots without a number come last, even if connected earlier.
  signal.Connect([](auto& calls) { calls.push_back("five-1"); }, 5);
  signal.Connect([](auto& calls) { calls.push_back("one"); }, 1);
  signal.Connect([](auto& calls) { calls.push_back("five-2"); }, 5);
  signal.Connect([](auto& calls) { calls.push_back("end-2"); });

  std::vector<std::string> calls;
  signal(calls);
  EXPECT_EQ(calls, (std::vector<std::string>{"one", "five-1", "five-2", "end-1", "end-2"}));
}

TEST(SignalTest, DroppedConnectionStaysAndScopedConnectionLeaves) {
  Signal<void(int)> signal;
  int plain = 0;
  int scoped = 0;
  signal.Connect([&plain](int value) { plain += value; });
  {
    ScopedConnection connection = signal.Connect([&scoped](int value) { scoped += value; });
    EXPECT_TRUE(connection.Connected());
    EXPECT_EQ(signal.GetNumConnections(), 2u);
    signal(2);
  }
  EXPECT_EQ(signal.GetNumConnections(), 1u);
  signal(3);
  EXPECT_EQ(plain, 5);
  EXPECT_EQ(scoped, 2);

  Connection kept;
  {
    ScopedConnection replaced = signal.Connect([&scoped](int value) { scoped += value; });
    // The sum goes from 2 to 102. It would be 103 if the replaced slot were still connected.
    replaced = signal.Connect([&scoped](int value) { scoped += 100 * value; });  // the first one leaves
    EXPECT_EQ(signal.GetNumConnections(), 2u);
    signal(1);
    EXPECT_EQ(scoped, 102);
    // Release takes the connection out of the scoped object, so the end of the block no longer
    // disconnects it.
    kept = replaced.Release();
  }
  EXPECT_TRUE(kept.Connected());
}

TEST(SignalTest, DisconnectAndDisconnectAll) {
  Signal<void()> signal;
  int calls = 0;
  Connection first = signal.Connect([&calls] { ++calls; });
  // Adds 10 instead of 1, so that the total tells which slot ran.
  Connection second = signal.Connect([&calls] { calls += 10; });
  first.Disconnect();
  EXPECT_FALSE(first.Connected());
  signal();
  EXPECT_EQ(calls, 10);
  signal.DisconnectAll();
  EXPECT_FALSE(second.Connected());
  EXPECT_EQ(signal.GetNumConnections(), 0u);
  signal();
  EXPECT_EQ(calls, 10);
}

TEST(SignalTest, SlotDisconnectedByAnEarlierSlotOfTheSameFiringIsNotCalled) {
  Signal<void()> signal;
  int lateCalls = 0;
  Connection late;
  // Captured by reference because late is assigned only on the next line. Position 1 makes this
  // slot run before its target at position 2.
  signal.Connect([&late] { late.Disconnect(); }, 1);
  late = signal.Connect([&lateCalls] { ++lateCalls; }, 2);
  signal();
  EXPECT_EQ(lateCalls, 0);
}

TEST(SignalTest, SlotConnectedWhileFiringWaitsForTheNextFiring) {
  Signal<void()> signal;
  int added = 0;
  signal.Connect([&] {
    // The count is 1 only in the first firing, so the slot is added once. It stays silent in that
    // firing and runs in the second.
    if (signal.GetNumConnections() == 1) signal.Connect([&added] { ++added; });
  });
  signal();
  EXPECT_EQ(added, 0);
  signal();
  EXPECT_EQ(added, 1);
}

TEST(SignalTest, SlotMayDisconnectItselfWhileCalled) {
  Signal<void(), kDisconnectWaitsForCalls> signal;
  int calls = 0;
  Connection self;
  self = signal.Connect([&] {
    ++calls;
    self.Disconnect();  // must not wait for itself
  });
  signal();
  signal();
  EXPECT_EQ(calls, 1);
}

TEST(SignalTest, ConnectionOutlivingItsSignalIsInert) {
  Connection connection;
  {
    Signal<void()> signal;
    // The connection outlives its signal, so it must notice that the signal is gone: it reports
    // false, and a further Disconnect does nothing.
    connection = signal.Connect([] {});
    EXPECT_TRUE(connection.Connected());
  }
  EXPECT_FALSE(connection.Connected());
  connection.Disconnect();
}

TEST(SignalTest, AssigningASignalDropsItsConnections) {
  Signal<void()> signal;
  int calls = 0;
  Connection connection = signal.Connect([&calls] { ++calls; });
  signal = Signal<void()>();
  signal();
  EXPECT_FALSE(connection.Connected());
  EXPECT_EQ(calls, 0);
}

// A slot disconnected on one thread while another fires the signal is not called by any firing that starts
// after Disconnect returned.
TEST(SignalTest, DisconnectWhileAnotherThreadFires) {
  // Repeated because the threads interleave differently from round to round.
  for (int round = 0; round < 20; ++round) {
    Signal<void()> signal;
    std::atomic<int> calls{0};
    std::atomic<int> firings{0};
    std::atomic<bool> stop{false};
    Connection connection = signal.Connect([&calls] { calls.fetch_add(1); });
    std::thread firer([&] {
      while (!stop.load()) {
        signal();
        firings.fetch_add(1);
      }
    });
    while (calls.load() < 3) std::this_thread::yield();
    connection.Disconnect();
    // The firing in progress when Disconnect returned has ended once two more have been counted.
    const int afterDisconnect = firings.load();
    while (firings.load() < afterDisconnect + 2) std::this_thread::yield();
    // No call can still be under way from before the disconnect, so this number is final, and the
    // further firings must leave it unchanged.
    const int settledCalls = calls.load();
    while (firings.load() < afterDisconnect + 50) std::this_thread::yield();
    stop = true;
    firer.join();
    EXPECT_EQ(calls.load(), settledCalls);
  }
}

// With kDisconnectWaitsForCalls, Disconnect returns only after the call in progress on another thread ended.
TEST(SignalTest, WaitingDisconnectReturnsAfterTheCallInProgress) {
  Signal<void(), kDisconnectWaitsForCalls> signal;
  std::atomic<bool> inSlot{false};
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  Connection connection = signal.Connect([&] {
    inSlot = true;
    while (!release.load()) std::this_thread::yield();
    finished = true;
  });
  std::thread firer([&] { signal(); });
  while (!inSlot.load()) std::this_thread::yield();
  // A third thread has to release the slot, since this one is blocked in Disconnect. The delay
  // gives Disconnect time to start while the slot is still held.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release = true;
  });
  connection.Disconnect();
  // The slot sets this as its last step, so a Disconnect that returned early would find it false.
  EXPECT_TRUE(finished.load());
  firer.join();
  releaser.join();
}

}  // namespace
