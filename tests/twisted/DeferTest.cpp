// The callback chain: order, entries added while settled or while running, returned deferreds (fired and
// unfired), failures from throws and empty results, double firing, cancel, pause and chainDeferred.

#include <gtest/gtest.h>

#include <stdexcept>

#include <zorvcore/Assert.h>

#include "TwistedTestSupport.h"

namespace {

using namespace twisted;
using namespace twistedtest;
using zorvcore::debug::ScAssertCapture;

// The deferred must be owned by a shared_ptr: adding entries, firing and cancelling throw
// boost::bad_weak_ptr otherwise.
defer_ptr Make() { return boost::make_shared<defer>(); }

// Each step adds a different power of ten, so 0 + 1 + 10 + 100 = 111 shows that every entry ran
// once and received the result of the one before.
TEST(Defer, EntriesRunInOrderAtFiring) {
  std::vector<std::string> order;
  defer_ptr d = Make();
  d->addCallback("a", AddStep(1, order, "a"));
  d->addCallback("b", AddStep(10, order, "b"));
  d->addCallback("c", AddStep(100, order, "c"));
  EXPECT_TRUE(order.empty());
  EXPECT_FALSE(d->done());
  d->callback(Int(0));
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(IntOf(d->get_result()), 111);
  EXPECT_TRUE(d->done());
  EXPECT_FALSE(d->failed());
}

// Nothing fires the deferred again: adding the entry is what runs it, on the stored result, giving
// 1 + 1 = 2.
TEST(Defer, EntryAddedToASettledDeferredRunsInsideAddCallbacks) {
  std::vector<std::string> order;
  defer_ptr d = Make();
  d->callback(Int(1));
  d->addCallback("late", AddStep(1, order, "late"));
  EXPECT_EQ(order, (std::vector<std::string>{"late"}));
  EXPECT_EQ(IntOf(d->get_result()), 2);
}

// A running walk is not entered a second time. The new entry goes to the end of the chain, behind
// "next", so the result grows 0, 1, 6.
TEST(Defer, EntryAddedFromARunningCallbackRunsAfterItInTheSameWalk) {
  std::vector<std::string> order;
  defer_ptr d = Make();
  d->addCallback("outer", [&](const result_ptr& r) {
    d->addCallback("inner", AddStep(5, order, "inner"));
    order.push_back("outer-end");  // the inner entry must not have run inside addCallbacks
    return r;
  });
  d->addCallback("next", AddStep(1, order, "next"));
  d->callback(Int(0));
  EXPECT_EQ(order, (std::vector<std::string>{"outer-end", "next", "inner"}));
  EXPECT_EQ(IntOf(d->get_result()), 6);
}

// The outer chain does not see the deferred itself. The next entry gets the 7 it held, without any
// pause because the value was already there.
TEST(Defer, ReturnedFiredDeferredMovesItsResultIntoTheChain) {
  defer_ptr inner = Make();
  inner->callback(Int(7));
  result_ptr seen;
  defer_ptr outer = Make();
  outer->addCallback("give", [inner](const result_ptr&) -> result_ptr { return inner; });
  outer->addCallback("see", Keep(seen));
  outer->callback(Int(0));
  EXPECT_EQ(IntOf(seen), 7);
  EXPECT_TRUE(outer->done());
  // The result was moved and not shared, so inner is left with a null result and later readers
  // must ask outer.
  EXPECT_FALSE(inner->get_result());
}

// Waiting is a pause: the count goes to 1 when "give" returns an unfired deferred and back to 0
// when inner fires, which also runs the remaining entries.
TEST(Defer, ReturnedUnfiredDeferredMakesTheOuterWait) {
  defer_ptr inner = Make();
  result_ptr seen;
  defer_ptr outer = Make();
  outer->addCallback("give", [inner](const result_ptr&) -> result_ptr { return inner; });
  outer->addCallback("see", Keep(seen));
  outer->callback(Int(0));
  EXPECT_FALSE(outer->done());
  EXPECT_EQ(outer->get_paused(), 1);
  EXPECT_EQ(outer->get_result(), inner);  // it holds the awaited deferred until the hand-over
  EXPECT_FALSE(seen);

  inner->callback(Int(9));
  EXPECT_EQ(IntOf(seen), 9);
  EXPECT_TRUE(outer->done());
  EXPECT_EQ(outer->get_paused(), 0);
  EXPECT_FALSE(inner->get_result());
}

// The next entry's errback sees what the previous callback did.
TEST(Defer, CallbackOutcomesBecomeTheNextResult) {
  struct Case {
    const char* what;
    callback_fn fn;
    int code;             // error code expected, or 0
    std::string message;  // message expected, or empty
  };
  const Case cases[] = {
      {"throws 42", [](const result_ptr&) -> result_ptr { throw 42; }, 42, ""},
      {"returns empty", [](const result_ptr&) { return result_ptr(); }, 0, "missing deferred result"},
      {"throws std::exception", [](const result_ptr&) -> result_ptr { throw std::logic_error("bad"); }, 0, "bad"},
      {"returns a failure", [](const result_ptr&) { return result_ptr(errcode_failure::create(8)); }, 8, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScAssertCapture asserts;
    result_ptr seen;
    bool callbackRan = false;
    defer_ptr d = Make();
    d->addCallback("fn", c.fn);
    d->addCallbacks(
        "check",
        [&](const result_ptr& r) {
          callbackRan = true;
          return r;
        },
        Keep(seen));
    d->callback(Int(1));
    EXPECT_FALSE(callbackRan);
    ASSERT_TRUE(seen);
    // A code of 0 or an empty message means that the row does not check that part. A thrown int
    // becomes the error code itself, so "throws 42" expects 42.
    if (c.code != 0) {
      EXPECT_EQ(ErrCodeOf(seen), c.code);
    }
    if (!c.message.empty()) {
      EXPECT_EQ(MessageOf(seen), c.message);
    }
    // Keep records the failure and passes it on, so the deferred still ends as failed. An errback
    // has to return a value to recover.
    EXPECT_TRUE(d->failed());
  }
}

// The errback replaces failure 5 with the value 3, which puts the chain back on the callback side:
// 3 + 1 = 4.
TEST(Defer, ErrbackCanRecover) {
  defer_ptr d = Make();
  d->addErrback("recover", [](const result_ptr&) { return Int(3); });
  d->addCallback("plus", [](const result_ptr& r) { return Int(IntOf(r) + 1); });
  d->errback(errcode_failure::create(5));
  EXPECT_EQ(IntOf(d->get_result()), 4);
}

// A null result given to callback() is reported, but the walk goes on and takes the callback
// branch. This differs from a callback that returns null, which turns into a failure.
TEST(Defer, EmptyResultCountsAsSuccessAndIsReported) {
  ScAssertCapture asserts;
  bool callbackRan = false;
  defer_ptr d = Make();
  d->addCallbacks(
      "c",
      [&](const result_ptr&) {
        callbackRan = true;
        return Int(1);
      },
      [](const result_ptr& r) { return r; });
  d->callback(result_ptr());
  EXPECT_TRUE(callbackRan);
  EXPECT_TRUE(asserts.Contains("res && !res->is_failure()"));
  EXPECT_TRUE(asserts.Contains("res"));
}

// The branch is chosen by the kind of the result and not by which function fired the deferred.
// Passing a failure to callback() gives one report and then runs the errback.
TEST(Defer, CallbackWithAFailureIsReportedAndWalksAsAFailure) {
  ScAssertCapture asserts;
  result_ptr seen;
  defer_ptr d = Make();
  d->addErrback("see", Keep(seen));
  d->callback(errcode_failure::create(4));
  EXPECT_EQ(ErrCodeOf(seen), 4);
  ASSERT_EQ(asserts.Count(), 1u);
  EXPECT_EQ(asserts.Last()->condition, "res && !res->is_failure()");
}

// Both ways of firing are guarded, and the throw leaves the first result in place.
TEST(Defer, FiringTwiceThrowsAndChangesNothing) {
  defer_ptr d = Make();
  d->callback(Int(1));
  EXPECT_THROW(d->callback(Int(2)), AlreadyCalledError);
  EXPECT_THROW(d->errback(errcode_failure::create(2)), AlreadyCalledError);
  EXPECT_EQ(IntOf(d->get_result()), 1);
}

// Without a canceller the producer cannot be told to stop, so its one late answer is dropped
// silently. The allowance is used up by that firing, and the next one throws as usual.
TEST(Defer, CancelWithoutCancellerFailsAndSwallowsOneLateFiring) {
  result_ptr seen;
  defer_ptr d = Make();
  d->addErrback("see", Keep(seen));
  d->cancel();
  EXPECT_EQ(MessageOf(seen), "cancel");
  EXPECT_NO_THROW(d->callback(Int(1)));  // the producer's late answer
  EXPECT_EQ(MessageOf(d->get_result()), "cancel");
  EXPECT_THROW(d->callback(Int(2)), AlreadyCalledError);
}

// The canceller settles the deferred with 11, and cancel then adds no failure of its own. The call
// count shows that a second cancel does not reach the canceller.
TEST(Defer, CancellerThatFiresPreventsTheCancelFailure) {
  int cancellerCalls = 0;
  defer_ptr d = boost::make_shared<defer>([&](const defer_ptr& self) {
    ++cancellerCalls;
    self->callback(Int(11));
  });
  d->cancel();
  EXPECT_EQ(cancellerCalls, 1);
  EXPECT_EQ(IntOf(d->get_result()), 11);
  d->cancel();  // fired: nothing happens
  EXPECT_EQ(cancellerCalls, 1);
  EXPECT_THROW(d->callback(Int(1)), AlreadyCalledError);  // nothing to swallow with a canceller
}

// A canceller may just stop the work and return; cancel then supplies the failure itself, so the
// deferred is never left waiting.
TEST(Defer, CancellerThatDoesNotFireStillGivesTheCancelFailure) {
  int cancellerCalls = 0;
  defer_ptr d = boost::make_shared<defer>([&](const defer_ptr&) { ++cancellerCalls; });
  d->cancel();
  EXPECT_EQ(cancellerCalls, 1);
  EXPECT_EQ(MessageOf(d->get_result()), "cancel");
}

// After the canceller fires d with inner, cancel goes on to inner, which has no canceller and
// fails with "cancel". Here d holds inner as its plain value, and the failure stays readable on
// inner.
TEST(Defer, CancellerFiringWithADeferredCancelsThatOneToo) {
  defer_ptr inner = Make();
  defer_ptr d = boost::make_shared<defer>([inner](const defer_ptr& self) { self->callback(inner); });
  ScAssertCapture asserts;  // a deferred as a value is not a failure: no report expected, but keep quiet
  d->cancel();
  EXPECT_TRUE(inner->is_called());
  EXPECT_EQ(MessageOf(inner->get_result()), "cancel");
}

// Pauses are counted. The count goes 1, 2, 1, 0 and the entry runs only at 0, so every pause needs
// its own unpause.
TEST(Defer, PauseBeforeFiringStoresTheResultOnly) {
  std::vector<std::string> order;
  defer_ptr d = Make();
  d->addCallback("a", AddStep(1, order, "a"));
  d->pause();
  d->callback(Int(0));
  EXPECT_TRUE(order.empty());
  // The stored value is still the 0 that was passed in; once "a" has run it becomes 1.
  EXPECT_EQ(IntOf(d->get_result()), 0);
  d->pause();
  d->unpause();
  EXPECT_TRUE(order.empty());  // still paused once
  d->unpause();
  EXPECT_EQ(order, (std::vector<std::string>{"a"}));
  EXPECT_EQ(IntOf(d->get_result()), 1);
}

// A deferred that was fired but is waiting for another one counts as neither done nor failed. It
// takes over the inner outcome, so the failure of inner makes it both.
TEST(Defer, DoneAndFailedFollowTheState) {
  defer_ptr inner = Make();
  defer_ptr d = Make();
  d->addCallback("wait", [inner](const result_ptr&) -> result_ptr { return inner; });
  EXPECT_FALSE(d->done());
  d->callback(Int(0));
  EXPECT_FALSE(d->done());
  EXPECT_FALSE(d->failed());
  inner->errback(message_failure::create("no"));
  EXPECT_TRUE(d->done());
  EXPECT_TRUE(d->failed());
}

// The entries of other are added to d and work on d's result, 10 + 1 + 2 = 13. The call returns d
// itself, and other is not fired by it.
TEST(Defer, ChainDeferredCopiesTheOtherEntries) {
  std::vector<std::string> order;
  defer_ptr other = Make();
  other->addCallback("x", AddStep(1, order, "x"));
  other->addCallback("y", AddStep(2, order, "y"));
  defer_ptr d = Make();
  d->callback(Int(10));
  EXPECT_EQ(d->chainDeferred(other), d);
  EXPECT_EQ(order, (std::vector<std::string>{"x", "y"}));  // d was fired: they ran at once
  EXPECT_EQ(IntOf(d->get_result()), 13);
  EXPECT_EQ(other->to_string(), "(pending)x_y");  // other keeps its entries
}

// A deferred on the stack has no shared_ptr owner, so these operations throw instead of working on
// an object whose lifetime they cannot extend.
TEST(Defer, OperationsNeedSharedOwnership) {
  defer unowned;
  EXPECT_THROW(unowned.addCallback("a", &defer::passthru), boost::bad_weak_ptr);
  EXPECT_THROW(unowned.callback(Int(1)), boost::bad_weak_ptr);
  EXPECT_THROW(unowned.cancel(), boost::bad_weak_ptr);
}

// A thrown double is not turned into a failure. It leaves through callback(), with the result
// still at the 0 from before the entry ran and "after" still queued.
TEST(Defer, ExceptionOutsideTheRuleReachesTheFirerAndEndsTheWalk) {
  std::vector<std::string> order;
  defer_ptr d = Make();
  d->addCallback("odd", [](const result_ptr&) -> result_ptr { throw 1.5; });
  d->addCallback("after", AddStep(1, order, "after"));
  EXPECT_THROW(d->callback(Int(0)), double);
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(IntOf(d->get_result()), 0);
  // The entry that threw is gone; the walk goes on with the next one when something restarts it.
  d->addCallback("more", AddStep(10, order, "more"));
  EXPECT_EQ(order, (std::vector<std::string>{"after", "more"}));
  EXPECT_EQ(IntOf(d->get_result()), 11);
}

// The empty function is reported when it is added, not when it runs. The entry still takes its
// place in the chain and makes the walk fail there.
TEST(Defer, EmptyCallbackIsReportedAndFails) {
  ScAssertCapture asserts;
  defer_ptr d = Make();
  d->addCallback("none", callback_fn());
  EXPECT_TRUE(asserts.Contains("c"));
  d->callback(Int(0));
  EXPECT_TRUE(d->failed());
}

// Names are joined by "_", and "(pending)" stands in front of the entries that have not run yet.
TEST(Defer, ToStringShowsRunAndPendingEntries) {
  defer_ptr d = Make();
  EXPECT_EQ(d->to_string(), "");
  d->addCallback("a", &defer::passthru);
  d->addCallback("b", &defer::passthru);
  EXPECT_EQ(d->to_string(), "(pending)a_b");
  d->callback(Int(0));
  EXPECT_EQ(d->to_string(), "a_b");

  defer_ptr gate = Make();
  defer_ptr download = Make();
  download->addCallback("getsize", &defer::passthru);
  download->addCallback("getchunks", [gate](const result_ptr&) -> result_ptr { return gate; });
  download->addCallback("finish", &defer::passthru);
  // The walk stops after "getchunks" because gate is unfired, so the marker falls between it and
  // "finish".
  download->callback(Int(0));
  EXPECT_EQ(download->to_string(), "getsize_getchunks(pending)finish");
  gate->callback(Int(1));
  // The walk that ran "finish" started on the awaited deferred, which records it.
  EXPECT_EQ(download->to_string(), "getsize_getchunks");
  EXPECT_EQ(gate->to_string(), "finish");
}

}  // namespace
