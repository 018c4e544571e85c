// Executors: entries run inline when the executor may run here, on the executor's thread otherwise (the walk
// waiting for them), with failures carried back; a never-running executor ends the wait after the scaled day.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <zorvcore/Assert.h>
#include <zorvcore/Executors.h>
#include <zorvcore/MainThread.h>
#include <zorvcore/ThreadName.h>
#include <zorvcore/TimeScale.h>

#include "TwistedTestSupport.h"

namespace {

using namespace twisted;
using namespace twistedtest;
using zorvcore::threads::CreateAsyncThreadedExecutor;
using zorvcore::threads::EventLoop;
using zorvcore::threads::GetCurrentThreadID;

// An executor that says it may not run here and never runs what it is given.
class NeverRuns : public executor {
 public:
  bool can_execute_here() override { return false; }
  void execute(const boost::function<void()>& f) override { dropped = f; }
  boost::function<void()> dropped;
};

// An executor that runs everything here, counting the inline runs.
class RunsHere : public executor {
 public:
  bool can_execute_here() override { return true; }
  void execute(const boost::function<void()>&) override { ++handedOver; }
  int handedOver = 0;
};

TEST(Executors, RunsInlineWhenTheExecutorMayRunHere) {
  auto here = boost::make_shared<RunsHere>();
  std::uint32_t ranOn = 0;
  defer_ptr d = boost::make_shared<defer>();
  d->addCallback(
      "here",
      [&](const result_ptr& r) {
        ranOn = GetCurrentThreadID();
        return r;
      },
      here);
  d->callback(Int(1));
  EXPECT_EQ(ranOn, GetCurrentThreadID());
  EXPECT_EQ(here->handedOver, 0);
}

TEST(Executors, ThreadedExecutorRunsTheEntryOnItsThreadInOrder) {
  auto threaded = CreateAsyncThreadedExecutor("twisted-test");
  auto onThread = threaded_executor::create(threaded);
  EXPECT_FALSE(onThread->can_execute_here());
  std::uint32_t executorThread = 0;
  std::vector<std::string> order;
  defer_ptr d = boost::make_shared<defer>();
  d->addCallback(
      "remote",
      [&](const result_ptr& r) {
        executorThread = GetCurrentThreadID();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the next entry must wait for this one
        order.push_back("remote");
        return Int(IntOf(r) + 1);
      },
      onThread);
  result_ptr madeRemotely;
  d->addCallback("keep", Keep(madeRemotely));
  d->addCallback("local", AddStep(10, order, "local"));
  d->callback(Int(0));
  EXPECT_EQ(order, (std::vector<std::string>{"remote", "local"}));
  // The value the function made carries the executor's thread in its audit.
  ASSERT_TRUE(madeRemotely);
  EXPECT_EQ(madeRemotely->audit.creation().thread, executorThread);
  EXPECT_EQ(IntOf(d->get_result()), 11);
  EXPECT_NE(executorThread, 0u);
  EXPECT_NE(executorThread, GetCurrentThreadID());
  ASSERT_EQ(d->audit.events().size(), 3u);
  // The event is recorded by the walking thread, after the hand-over.
  EXPECT_EQ(d->audit.events()[0].thread, GetCurrentThreadID());
}

TEST(Executors, MainEventLoopPumpedByTheTestRunsTheEntry) {
  zorvcore::threads::RegisterMainThread();
  auto loop = zorvcore::threads::GetRegisteredMainThread();
  auto onLoop = eventloop_executor::create(loop);
  EXPECT_TRUE(onLoop->can_execute_here());
  std::thread::id ranOn;
  // The walk runs on another thread and waits for the loop, which only this thread pumps.
  defer_ptr d = boost::make_shared<defer>();
  d->addCallback(
      "on-loop",
      [&](const result_ptr& r) {
        ranOn = std::this_thread::get_id();
        return r;
      },
      onLoop);
  auto walk = std::async(std::launch::async, [d] { d->callback(Int(4)); });
  while (walk.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    zorvcore::threads::PumpMainThread();
  }
  walk.get();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(IntOf(d->get_result()), 4);
}

TEST(Executors, FailuresOnTheExecutorComeBackToTheWalk) {
  auto onThread = threaded_executor::create(CreateAsyncThreadedExecutor("twisted-fail"));
  const Guid request = Guid::CreateUnique();
  struct Case {
    const char* what;
    callback_fn fn;
    std::function<void(const result_ptr&)> check;
  };
  const Case cases[] = {
      {"HTTPException",
       [request](const result_ptr&) -> result_ptr {
         throw HTTPException(request, zorvnet::kStatusServiceUnavailable, zorvcore::Std8ToUTF8String("busy"));
       },
       [request](const result_ptr& r) {
         auto f = boost::dynamic_pointer_cast<http_failure>(r);
         ASSERT_TRUE(f);
         EXPECT_EQ(f->get_request_id(), request);
         EXPECT_EQ(f->get_status_code(), zorvnet::kStatusServiceUnavailable);
         EXPECT_EQ(zorvcore::UTF8ToStd8String(f->get_body()), "busy");
       }},
      {"int", [](const result_ptr&) -> result_ptr { throw 6; }, [](const result_ptr& r) { EXPECT_EQ(ErrCodeOf(r), 6); }},
      {"empty result", [](const result_ptr&) { return result_ptr(); },
       [](const result_ptr& r) { EXPECT_EQ(MessageOf(r), "missing deferred result"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zorvcore::debug::ScAssertCapture asserts;
    defer_ptr d = boost::make_shared<defer>();
    d->addCallback("remote", c.fn, onThread);
    d->callback(Int(0));
    c.check(d->get_result());
  }
}

// An exception outside the rule is raised on the walking thread, as when the function runs inline.
TEST(Executors, ForeignExceptionOnTheExecutorIsRaisedOnTheWalkingThread) {
  auto onThread = threaded_executor::create(CreateAsyncThreadedExecutor("twisted-foreign"));
  defer_ptr d = boost::make_shared<defer>();
  d->addCallback("remote", [](const result_ptr&) -> result_ptr { throw 'x'; }, onThread);
  zorvcore::debug::ScAssertCapture asserts;  // an exception escaping on the executor would be reported there
  EXPECT_THROW(d->callback(Int(0)), char);
  EXPECT_FALSE(asserts.Contains("x"));
  EXPECT_EQ(asserts.Count(), 0u);
}

TEST(Executors, NeverRunningExecutorEndsAfterTheScaledDay) {
  zorvcore::threads::ScopedTimeScale fast(1.0 / (24 * 3600 * 20));  // a day lasts 50 ms
  zorvcore::debug::ScAssertCapture asserts;
  auto never = boost::make_shared<NeverRuns>();
  defer_ptr d = boost::make_shared<defer>();
  d->addCallback("lost", &defer::passthru, never);
  const auto start = std::chrono::steady_clock::now();
  d->callback(Int(0));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
  EXPECT_EQ(MessageOf(d->get_result()), "missing deferred result");
  EXPECT_TRUE(asserts.Contains("r"));
  // Running the dropped function late writes into storage that is still alive, and changes nothing.
  never->dropped();
  EXPECT_EQ(MessageOf(d->get_result()), "missing deferred result");
}

}  // namespace
