// The deferred semaphore and the call wrapper.

#include <gtest/gtest.h>

#include <zorvcore/Assert.h>

#include "TwistedTestSupport.h"
#include "zorvappsupport/twisted/defer_semaphore.h"

namespace {

using namespace twisted;
using namespace twistedtest;
using zorvcore::debug::ScAssertCapture;

TEST(Semaphore, ServesTwoAtOnceAndTheThirdOnRelease) {
  // Two tokens serve a and b at once and bring the count to 0, so c has to wait.
  auto semaphore = boost::make_shared<DeferredSemaphore>(2);
  auto a = semaphore->acquire();
  auto b = semaphore->acquire();
  auto c = semaphore->acquire();
  EXPECT_TRUE(a->is_called());
  EXPECT_TRUE(b->is_called());
  EXPECT_FALSE(c->is_called());
  EXPECT_EQ(semaphore->get_tokens(), 0);
  // The acquisition value is the semaphore itself.
  auto held = boost::dynamic_pointer_cast<any_value>(a->get_result());
  ASSERT_TRUE(held);
  // The any_cast must name the base pointer type exactly as it was stored; asking for a pointer to
  // DeferredSemaphore would throw.
  EXPECT_EQ(boost::any_cast<boost::shared_ptr<_ConcurrencyPrimitive>>(held->data), semaphore);

  // With c waiting, this release passes the token straight to it and the count stays 0. The two
  // releases after it find nobody waiting and raise the count to 1, then 2.
  semaphore->release();
  EXPECT_TRUE(c->is_called());
  EXPECT_EQ(semaphore->get_tokens(), 0);
  semaphore->release();
  EXPECT_EQ(semaphore->get_tokens(), 1);
  semaphore->release();
  EXPECT_EQ(semaphore->get_tokens(), 2);
}

TEST(Semaphore, ReleasingTooOftenIsReportedAndStillCounts) {
  ScAssertCapture asserts;
  auto semaphore = boost::make_shared<DeferredSemaphore>(2);
  // Nothing was acquired, so the count already equals the limit of 2 and the check fails. The
  // release still goes through and leaves 3.
  semaphore->release();
  EXPECT_EQ(semaphore->get_tokens(), 3);
  ASSERT_EQ(asserts.Count(), 1u);
  EXPECT_EQ(asserts.Last()->condition, "tokens < limit");
  EXPECT_EQ(zorvcore::UTF8ToStd8String(asserts.Last()->message),
            "Someone released me too many times: too many tokens!");
}

TEST(Semaphore, CancelledWaiterLeavesTheQueueAndFails) {
  auto semaphore = boost::make_shared<DeferredSemaphore>(1);
  auto holder = semaphore->acquire();
  auto waiter = semaphore->acquire();
  auto next = semaphore->acquire();
  // The waiter never held a token, so cancelling it shortens the queue from two to one and leaves
  // the count at 0.
  waiter->cancel();
  EXPECT_EQ(MessageOf(waiter->get_result()), "cancel");
  EXPECT_EQ(semaphore->get_waiting_count(), 1u);
  EXPECT_EQ(semaphore->get_tokens(), 0);
  semaphore->release();
  EXPECT_TRUE(next->is_called());  // served in its place
  EXPECT_FALSE(next->failed());
  holder->cancel();  // holds a token: not affected
  EXPECT_FALSE(holder->failed());
}

TEST(Semaphore, NoTokensIsReportedAndWorksWithOne) {
  // Zero and a negative count are both reported, then treated as one token: the first acquire is
  // served and the second waits for a release.
  for (int t : {0, -3}) {
    SCOPED_TRACE(t);
    ScAssertCapture asserts;
    auto semaphore = boost::make_shared<DeferredSemaphore>(t);
    ASSERT_EQ(asserts.Count(), 1u);
    EXPECT_EQ(asserts.Last()->condition, "t > 0");
    auto first = semaphore->acquire();
    auto second = semaphore->acquire();
    EXPECT_TRUE(first->is_called());
    EXPECT_FALSE(second->is_called());
    semaphore->release();
    EXPECT_TRUE(second->is_called());
  }
}

TEST(Semaphore, RunGivesTheTokenBackBeforeTheFailureIsSeen) {
  auto semaphore = boost::make_shared<DeferredSemaphore>(1);
  // Starts at a value no token count here can have, so an errback that never ran would show.
  int tokensWhenSeen = -1;
  result_ptr seen;
  auto d = semaphore->run([]() -> result_ptr { throw 7; });
  // The function has already thrown inside run(), so this errback runs during addErrback and its
  // captures can be checked straight after.
  d->addErrback("see", [&](const result_ptr& r) {
    tokensWhenSeen = semaphore->get_tokens();
    seen = r;
    return r;
  });
  EXPECT_EQ(ErrCodeOf(seen), 7);
  EXPECT_EQ(tokensWhenSeen, 1);
  EXPECT_EQ(d->to_string(), "_ConcurrencyPrimitive1_see");
}

TEST(Semaphore, RunWaitsForAFreeTokenAndForTheFunctionsDeferred) {
  auto semaphore = boost::make_shared<DeferredSemaphore>(1);
  auto work = boost::make_shared<defer>();
  // The function returns a deferred that has not fired, so this run keeps the single token after
  // its function has returned.
  auto first = semaphore->run([work]() -> result_ptr { return work; });
  bool secondRan = false;
  auto second = semaphore->run([&]() -> result_ptr {
    secondRan = true;
    return Int(2);
  });
  EXPECT_FALSE(secondRan);
  EXPECT_FALSE(first->done());
  // One callback drives the whole chain: first ends with 1, its token lets second run and end with
  // 2, and the token is then back in the count.
  work->callback(Int(1));
  EXPECT_EQ(IntOf(first->get_result()), 1);
  EXPECT_TRUE(secondRan);
  EXPECT_EQ(IntOf(second->get_result()), 2);
  EXPECT_EQ(semaphore->get_tokens(), 1);
}

// A long queue served by one release must not deepen the stack with every waiter.
TEST(Semaphore, LongQueueIsServedInOrder) {
  auto semaphore = boost::make_shared<DeferredSemaphore>(1);
  // Holding the only token makes all 20000 runs queue up; otherwise each would run as soon as it
  // was added.
  auto holder = semaphore->acquire();
  std::vector<int> order;
  std::vector<defer_ptr> runs;
  for (int i = 0; i < 20000; ++i) {
    runs.push_back(semaphore->run([&order, i]() -> result_ptr {
      order.push_back(i);
      return Int(i);
    }));
  }
  semaphore->release();
  ASSERT_EQ(order.size(), 20000u);
  for (int i = 0; i < 20000; ++i) ASSERT_EQ(order[i], i);
  EXPECT_EQ(semaphore->get_tokens(), 1);
  EXPECT_EQ(IntOf(runs.back()->get_result()), 19999);
}

// The call wrapper gives each outcome of a function as a deferred.
TEST(CallAsDeferred, Outcomes) {
  auto inner = boost::make_shared<defer>();
  const auto returnedFailure = errcode_failure::create(13);
  // A returned deferred comes back as the same object, not wrapped in another one.
  EXPECT_EQ(call_as_deferred([inner]() -> result_ptr { return inner; }), inner);
  // A returned failure is passed on as it is.
  EXPECT_EQ(call_as_deferred([returnedFailure]() -> result_ptr { return returnedFailure; })->get_result(),
            returnedFailure);
  EXPECT_EQ(IntOf(call_as_deferred([] { return Int(3); })->get_result()), 3);
  EXPECT_EQ(ErrCodeOf(call_as_deferred([]() -> result_ptr { throw 4; })->get_result()), 4);
  EXPECT_EQ(MessageOf(call_as_deferred([] { return result_ptr(); })->get_result()), "missing deferred result");
  EXPECT_TRUE(call_as_deferred(deferred_fn())->failed());
  // A thrown int becomes a failure, as above, but a double is not caught and reaches the caller.
  EXPECT_THROW(call_as_deferred([]() -> result_ptr { throw 1.0; }), double);
}

}  // namespace
