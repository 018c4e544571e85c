/*
 * Runs work through the zorvcore executors on real threads and checks task order, overlap,
 * concurrency limits, shutdown and failure handling. Two factory tables feed the same checks to
 * several kinds of executor, and SCOPED_TRACE names the one that failed. Tasks report back through
 * atomics, gates and shared counters, and the test thread waits on these with a time limit before
 * it reads the results. Where the exact step matters, an event loop executor serves as the parent,
 * because its queue is under the test's own control. The named-thread test at the end joins its
 * thread before it looks at what the thread wrote.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <zorvcore/Assert.h>
#include <zorvcore/Executors.h>
#include <zorvcore/Gate.h>
#include <zorvcore/MainThread.h>
#include <zorvcore/TimeScale.h>

#include "WaitUntil.h"

using namespace std::chrono_literals;
namespace threads = zorvcore::threads;
using threads::AsyncExecutorRef;

namespace {

// Pairs a label for SCOPED_TRACE with a function that makes the executor, so nothing is created
// until a test reaches that entry and each call to make asks for an executor afresh.
struct NamedFactory {
  const char* name;
  std::function<AsyncExecutorRef()> make;
};

// Executors expected to run at least two tasks at once. The sub-executor has a limit of 2, the
// smallest that lets the two tasks of the concurrency test meet.
std::vector<NamedFactory> ConcurrentExecutors() {
  return {
      {"cpu-bound pool", [] { return threads::GetCPUBoundExecutor(); }},
      {"io-bound pool", [] { return threads::GetIOBoundExecutor(); }},
      {"default", [] { return threads::GetDefaultExecutor(); }},
      {"new cpu-bound", [] { return threads::CreateCPUBoundExecutor(); }},
      {"sub-executor of 2", [] { return threads::CreateSubExecutor(threads::GetIOBoundExecutor(), 2); }},
  };
}

// Executors expected to run one task at a time in posting order. A sub-executor gets this from its
// limit of 1, even though its parent is a pool. An entry added here must also survive the shutdown
// and delay tests, which walk the same table.
std::vector<NamedFactory> SerialExecutors() {
  return {
      {"serial", [] { return threads::CreateSerialExecutor(); }},
      {"sub-executor of 1", [] { return threads::CreateSubExecutor(threads::GetIOBoundExecutor(), 1); }},
      {"pre-termination", [] { return threads::CreatePreTerminationExecutor(); }},
      {"threaded", [] { return threads::CreateThreadedExecutor("zorvtest-serial"); }},
      {"sub-executor of a sub-executor",
       [] { return threads::CreateSubExecutor(threads::CreateCPUBoundExecutor(), 1); }},
  };
}

TEST(Executors, PoolsRunTasksConcurrently) {
  // The two tasks must be in flight together, which a CPU pool with a single thread could not
  // manage.
  if (threads::GetCPUBoundThreadCount() < 2) GTEST_SKIP() << "one hardware thread";
  for (const auto& factory : ConcurrentExecutors()) {
    SCOPED_TRACE(factory.name);
    AsyncExecutorRef executor = factory.make();
    ASSERT_TRUE(executor);
    // Two tasks that each wait for the other to start can only finish when they run side by side.
    auto arrived = std::make_shared<std::atomic<int>>(0);
    auto bothFinished = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < 2; ++i) {
      // The counters are captured as shared pointers, by value, because a task may still be
      // waiting when a failed assertion ends the test and its locals go away.
      ASSERT_TRUE(executor->CallAsync([arrived, bothFinished] {
        ++*arrived;
        // Whichever task arrives first sees 1 and waits here, holding its thread, until the other
        // raises the count to 2. On an executor that ran them one after the other, the first would
        // time out and bothFinished would stay below 2.
        if (zorvtest::WaitUntil([&] { return arrived->load() == 2; })) ++*bothFinished;
      }));
    }
    EXPECT_TRUE(zorvtest::WaitUntil([&] { return bothFinished->load() == 2; }));
  }
}

TEST(Executors, SerialExecutorsKeepPostingOrderAndNeverOverlap) {
  constexpr int kTasks = 300;
  for (const auto& factory : SerialExecutors()) {
    SCOPED_TRACE(factory.name);
    AsyncExecutorRef executor = factory.make();
    ASSERT_TRUE(executor);
    auto order = std::make_shared<std::vector<int>>();
    auto inFlight = std::make_shared<std::atomic<int>>(0);
    auto overlaps = std::make_shared<std::atomic<int>>(0);
    auto done = std::make_shared<threads::OpenOnceGate>();
    // The tasks need the executor only to ask it a question, so they take a plain pointer. A
    // captured reference would make queued tasks co-owners of the executor they sit in. The test's
    // own reference keeps the pointer valid while it waits.
    threads::AsyncExecutor* raw = executor.get();
    for (int i = 0; i < kTasks; ++i) {
      ASSERT_TRUE(executor->CallAsync([=] {
        // fetch_add returns the earlier value, so anything but 0 means another task is between
        // this line and the matching fetch_sub.
        if (inFlight->fetch_add(1) != 0) ++*overlaps;
        EXPECT_TRUE(raw->RunsTasksOnCurrentThread());
        // The vector has no lock: it relies on the very property under test, that tasks do not
        // overlap.
        order->push_back(i);
        inFlight->fetch_sub(1);
        if (i == kTasks - 1) done->Open();
      }));
    }
    // The gate is opened by the task with index 299, after its own push_back. With posting order
    // kept, that is the last write to the vector, so it can be read from here on.
    ASSERT_TRUE(done->PassThrough(zorvtest::kWaitLimit));
    EXPECT_EQ(overlaps->load(), 0);
    ASSERT_EQ(order->size(), static_cast<std::size_t>(kTasks));
    for (int i = 0; i < kTasks; ++i) ASSERT_EQ((*order)[i], i);
    EXPECT_FALSE(executor->RunsTasksOnCurrentThread());
  }
}

TEST(Executors, SubExecutorKeepsToItsLimit) {
  auto executor = threads::CreateSubExecutor(threads::GetIOBoundExecutor(), 2);
  std::atomic<int> inFlight{0};
  std::atomic<int> most{0};
  std::atomic<int> finished{0};
  for (int i = 0; i < 200; ++i) {
    // These tasks capture the locals by reference, so the test has to wait for all 200 before it
    // returns. That is why the finished count is raised last, after the final use of the other
    // counters.
    executor->CallAsync([&] {
      const int now = inFlight.fetch_add(1) + 1;
      int seen = most.load();
      // Raises the maximum without a lock. If most is 1 and now is 2, the exchange stores 2; if
      // another task got there first, the failed exchange reloads seen and the loop ends once seen
      // is no longer below now.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      // Gives other tasks a chance to start while this one is still counted, which makes a broken
      // limit more likely to show.
      std::this_thread::yield();
      inFlight.fetch_sub(1);
      ++finished;
    });
  }
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return finished.load() == 200; }));
  EXPECT_LE(most.load(), 2);
}

TEST(Executors, QueuedTasksRunAfterTheLastReferenceIsDropped) {
  auto gate = std::make_shared<threads::OpenOnceGate>();
  {
    auto executor = threads::CreatePreTerminationExecutor();
    // The executor's only reference in this test goes away at the closing brace, possibly before
    // the task has run. The gate is shared with the task, so it stays valid either way.
    ASSERT_TRUE(threads::CallAsync(executor, [gate] { gate->Open(); }));
  }
  EXPECT_TRUE(gate->PassThrough(zorvtest::kWaitLimit));
}

TEST(Executors, ShutdownDropsWaitingTasksAndRefusesNewOnes) {
  std::vector<NamedFactory> factories = SerialExecutors();
  factories.push_back({"new cpu-bound", [] { return threads::CreateCPUBoundExecutor(); }});
  for (const auto& factory : factories) {
    SCOPED_TRACE(factory.name);
    AsyncExecutorRef executor = factory.make();
    auto token = std::make_shared<int>(0);
    // The hour-long delay keeps this task waiting until Shutdown is called. Its captured token
    // makes the use count 2: the local pointer and the one inside the queued task.
    ASSERT_TRUE(executor->CallAsync([token] {}, 3600000ms));
    EXPECT_EQ(token.use_count(), 2);
    EXPECT_FALSE(executor->IsShutDown());
    executor->Shutdown();
    EXPECT_TRUE(executor->IsShutDown());
    // The count is read straight after Shutdown with no waiting, so the waiting task must be
    // destroyed before Shutdown returns, not at some later time.
    EXPECT_EQ(token.use_count(), 1) << "the delayed task was not dropped";
    EXPECT_FALSE(executor->CallAsync([token] {}));
    EXPECT_FALSE(executor->CallAsync([token] {}, 10ms));
    EXPECT_EQ(token.use_count(), 1) << "a refused task was kept";
    executor->Shutdown();  // idempotent
  }
}

TEST(Executors, ShutDownSubExecutorSkipsTasksAlreadyHandedToItsParent) {
  auto loop = threads::CreateEventLoopExecutor();
  auto sub = threads::CreateSubExecutor(loop, 1);
  bool ran = false;
  // The sub-executor passes its work to the loop, which runs nothing until Pump. That leaves a
  // moment in which the task is already with the parent when the sub-executor shuts down.
  ASSERT_TRUE(sub->CallAsync([&] { ran = true; }));
  sub->Shutdown();
  loop->Pump();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(sub->CallAsync([&] { ran = true; }));
}

TEST(Executors, SubExecutorOfAShutDownParentRefuses) {
  auto loop = threads::CreateEventLoopExecutor();
  auto sub = threads::CreateSubExecutor(loop, 1);
  loop->Shutdown();
  EXPECT_FALSE(sub->CallAsync([] {}));
  // The sub-executor was never shut down itself; it reports the state of its parent.
  EXPECT_TRUE(sub->IsShutDown());
  EXPECT_EQ(threads::CreateSubExecutor(nullptr, 1), nullptr);
  EXPECT_FALSE(threads::CallAsync(nullptr, [] {}));
}

TEST(Executors, ThreadedExecutorRunsOnItsOwnNamedThread) {
  auto executor = threads::CreateThreadedExecutor("zorvtest-threaded-executor");
  std::string name;
  std::thread::id first, second;
  threads::OpenOnceGate done;
  // The two tasks write plain locals. The second one opens the gate after its writes, and since
  // posting order is kept, the first has finished by then too.
  executor->CallAsync([&] { first = std::this_thread::get_id(); });
  executor->CallAsync([&] {
    second = std::this_thread::get_id();
    name = threads::GetCurrentThreadName();
    done.Open();
  });
  ASSERT_TRUE(done.PassThrough(zorvtest::kWaitLimit));
  EXPECT_EQ(first, second);
  EXPECT_NE(first, std::this_thread::get_id());
  EXPECT_EQ(name, "zorvtest-threaded-executor");
}

TEST(Executors, ATaskMayDropTheLastReferenceToItsThreadedExecutor) {
  // The reference itself sits in a shared holder. The task and the test both point to that one
  // holder, so the reset inside the task clears the test's reference as well, and the executor is
  // released on its own thread.
  auto executor = std::make_shared<AsyncExecutorRef>(threads::CreateThreadedExecutor("zorvtest-self"));
  auto done = std::make_shared<threads::OpenOnceGate>();
  (*executor)->CallAsync([executor, done] {
    executor->reset();
    done->Open();
  });
  EXPECT_TRUE(done->PassThrough(zorvtest::kWaitLimit));
}

TEST(Executors, DelayedCallsWaitForTheirDelayAndFollowTheTimeScale) {
  threads::RegisterMainThread();
  threads::ScopedTimeScale fast(0.0003);  // one hour becomes about a second
  // Every executor gets its delayed call and then an immediate one; the executors run side by side, so the
  // delay can be long enough that a stalled test thread cannot let it pass between the two posts.
  struct Run {
    std::string name;
    AsyncExecutorRef executor;
    std::shared_ptr<std::string> order = std::make_shared<std::string>();
    std::shared_ptr<threads::OpenOnceGate> done = std::make_shared<threads::OpenOnceGate>();
  };
  std::vector<Run> runs;
  // The braces fill only the name and the executor; the default initialisers give each Run its own
  // string and gate.
  for (const auto& factory : SerialExecutors()) runs.push_back({factory.name, factory.make()});
  for (auto& run : runs) {
    SCOPED_TRACE(run.name);
    // At this scale the delay is 3600000 ms * 0.0003 = 1080 ms of real time.
    ASSERT_TRUE(run.executor->CallAsync(
        [order = run.order, done = run.done] {
          *order += "late";
          done->Open();
        },
        3600000ms));
    // Posted second but expected to run first. Both tasks append to the same string without a
    // lock, which works because these executors run one task at a time.
    ASSERT_TRUE(run.executor->CallAsync([order = run.order] { *order += "soon,"; }));
  }
  for (auto& run : runs) {
    SCOPED_TRACE(run.name);
    ASSERT_TRUE(run.done->PassThrough(zorvtest::kWaitLimit));
    EXPECT_EQ(*run.order, "soon,late");
  }
}

TEST(Executors, AMainThreadSubExecutorRunsWhenTheMainThreadPumps) {
  threads::RegisterMainThread();
  auto sub = threads::CreateSubExecutor(threads::GetRegisteredMainThread(), 1);
  std::vector<int> seen;
  for (int i = 0; i < 3; ++i) {
    sub->CallAsync([&, i] {
      EXPECT_TRUE(threads::CurrentThreadIsMainThread());
      seen.push_back(i);
    });
  }
  // The test thread is the registered main thread and has not pumped yet, so no task can have run.
  // For the same reason the vector needs no lock.
  EXPECT_TRUE(seen.empty());
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return seen.size() == 3; }, zorvtest::Pump::kMainThread));
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
}

TEST(Executors, AThrowingTaskIsReportedAndTheExecutorGoesOn) {
  // Must be in place before the throwing task is posted, so that the report of its exception lands
  // in the capture.
  zorvcore::debug::ScAssertCapture capture;
  auto executor = threads::CreateSerialExecutor();
  threads::OpenOnceGate done;
  executor->CallAsync([] { throw std::runtime_error("zorvtest failure"); });
  // Doubles as proof that the executor outlived the exception and as the signal that the first
  // task is over.
  executor->CallAsync([&] { done.Open(); });
  ASSERT_TRUE(done.PassThrough(zorvtest::kWaitLimit));
  EXPECT_TRUE(capture.Contains("zorvtest failure"));
}

TEST(Executors, TaskOnAllThreadsVisitsEveryIndexOnce) {
  constexpr std::size_t kCount = 1000;
  std::vector<std::atomic<int>> visits(kCount);
  // The callable refers to the local visits, so the future has to be settled before the test may
  // return.
  auto future = threads::AsyncExecuteTaskOnAllThreads(threads::GetCPUBoundExecutor(), kCount,
                                                      [&](std::size_t index) { ++visits[index]; });
  ASSERT_TRUE(future.WaitFor(zorvtest::kWaitLimit));
  EXPECT_TRUE(future.HasValue());
  for (std::size_t i = 0; i < kCount; ++i) ASSERT_EQ(visits[i].load(), 1) << i;
}

TEST(Executors, TaskOnAllThreadsRunsOnTheCallerWhenRefusedAndReportsAFailure) {
  auto refusing = threads::CreateEventLoopExecutor();
  refusing->Shutdown();
  std::vector<std::thread::id> threadsSeen;
  // With the executor refusing, the calls are made on this thread before the function returns. The
  // future is therefore ready at once, and the unlocked push_back is sound.
  auto future = threads::AsyncExecuteTaskOnAllThreads(refusing, 5, [&](std::size_t) {
    threadsSeen.push_back(std::this_thread::get_id());
  });
  EXPECT_TRUE(future.IsReady());
  ASSERT_EQ(threadsSeen.size(), 5u);
  for (auto id : threadsSeen) EXPECT_EQ(id, std::this_thread::get_id());

  auto failing = threads::AsyncExecuteTaskOnAllThreads(threads::GetCPUBoundExecutor(), 50, [](std::size_t index) {
    if (index == 7) throw std::runtime_error("index 7 failed");
  });
  ASSERT_TRUE(failing.WaitFor(zorvtest::kWaitLimit));
  // The exception thrown for index 7 is stored in the future and comes out here, not on the pool
  // thread.
  EXPECT_THROW(failing.GetValue(), std::runtime_error);

  // With a count of 0 there is no call that could settle the future, yet it must still complete.
  auto empty = threads::AsyncExecuteTaskOnAllThreads(threads::GetCPUBoundExecutor(), 0, [](std::size_t) {});
  EXPECT_TRUE(empty.WaitFor(zorvtest::kWaitLimit));
}

TEST(Executors, ContainerHelperConvertsBlocksAndTheTail) {
  // The sizes include an empty container and one of only 5 elements, next to larger ones.
  for (std::size_t count : {0u, 5u, 32u, 1000u}) {
    SCOPED_TRACE(count);
    std::vector<int> input(count);
    for (std::size_t i = 0; i < count; ++i) input[i] = static_cast<int>(i);
    std::vector<std::string> output(count);
    threads::ExecuteFunctionOnContainersAllProcessorsHelperWithTail(
        input, output, [](int value, std::string& out) { out = std::to_string(value * 3); });
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(output[i], std::to_string(i * 3));
  }
  std::vector<int> input(100), output(100);
  // The helper returns no future, so the conversion's exception has to reach the caller directly.
  EXPECT_THROW(threads::ExecuteFunctionOnContainersAllProcessorsHelperWithTail(
                   input, output,
                   [](int, int&) { throw std::runtime_error("conversion failed"); }),
               std::runtime_error);
}

TEST(Executors, WaitingForTasksOnAllThreadsFromEveryPoolThreadCannotDeadlock) {
  const std::size_t poolThreads = threads::GetCPUBoundThreadCount();
  std::atomic<std::size_t> finished{0};
  std::atomic<std::size_t> visits{0};
  for (std::size_t t = 0; t < poolThreads; ++t) {
    // Enough tasks are posted to occupy the whole pool, and each waits for more work on that same
    // pool. If waiting merely blocked, no thread would be left to do the work. With 8 pool
    // threads, 8 * 64 = 512 visits are expected.
    threads::GetCPUBoundExecutor()->CallAsync([&] {
      threads::ExecuteTaskOnAllThreadsAndWait(threads::GetCPUBoundExecutor(), 64, [&](std::size_t) { ++visits; });
      ++finished;
    });
  }
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return finished.load() == poolThreads; }));
  EXPECT_EQ(visits.load(), poolThreads * 64);
}

TEST(Executors, RepeatingCallStopsWhenTheFunctionSaysSo) {
  threads::ScopedTimeScale fast(0.00001);  // 30 minutes become 18 ms
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto executor = threads::CreateSerialExecutor();
  // The function returns true for calls 1 and 2 and false for call 3, which ends the repetition.
  ASSERT_TRUE(threads::CallConditionalRepeatDelayFunctionAsynchronously(
      executor, [calls] { return ++*calls < 3; }, 1800000ms));
  ASSERT_TRUE(zorvtest::WaitUntil([&] { return calls->load() == 3; }));
  // The last call returned false: nothing is scheduled any more, so only this test's copy holds the counter.
  EXPECT_TRUE(zorvtest::WaitUntil([&] { return calls.use_count() == 1; }));
  EXPECT_EQ(calls->load(), 3);
  EXPECT_FALSE(threads::CallConditionalRepeatDelayFunctionAsynchronously(nullptr, [] { return true; }, 1ms));
}

}  // namespace

namespace {

TEST(NamedThreads, KeepTheirFullNameAndJoinOnce) {
  std::string seen;
  auto thread = threads::CreateNamedThread("CrashAttributionTest", [&] { seen = threads::GetCurrentThreadName(); },
                                           threads::ThreadPriority::kLow);
  EXPECT_FALSE(thread->IsCurrentThread());
  // Join comes before seen is read, since the thread writes that string without a lock. A second
  // Join has nothing left to wait for and returns false.
  EXPECT_TRUE(thread->Join());
  EXPECT_FALSE(thread->Join());
  EXPECT_EQ(seen, "CrashAttributionTest");  // longer than the 15 bytes the kernel keeps
  EXPECT_EQ(thread->GetName(), "CrashAttributionTest");
}

}  // namespace
