/*
 * Limits how many functions run at once by handing out tokens, with a deferred standing for each
 * acquisition. run chains three steps: acquire, then execute once the token arrives, then
 * _releaseAndReturn when the function's outcome is ready. The semaphore's mutex guards the token
 * count and the waiting queue, and is let go before a deferred is fired, because firing runs
 * callbacks that may come back here.
 */
#include "zorvappsupport/twisted/defer_semaphore.h"

#include <algorithm>
#include <deque>
#include <exception>

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/lock_guard.hpp>

#include "zorvappsupport/twisted/kit_assert.h"

namespace twisted {
namespace {

using Lock = boost::lock_guard<boost::recursive_mutex>;

// The acquisitions that releases made inside a firing on this thread have handed to that outer firing.
struct HandedOver {
  boost::shared_ptr<_ConcurrencyPrimitive> semaphore;
  defer_ptr acquisition;
};
// Null unless a release on this thread is firing; then it points at a deque on that release's
// stack, so it must be cleared before that call ends.
thread_local std::deque<HandedOver>* tHandedOver = nullptr;

defer_ptr failed_deferred(const failure_ptr& f) {
  defer_ptr d = make_in_arena<defer>();
  d->errback(f);
  return d;
}

}  // namespace

defer_ptr call_as_deferred(const deferred_fn& f) {
  result_ptr r;
  try {
    r = f();
  } catch (...) {
    return failed_deferred(failure::from_current_exception());
  }
  if (!r) return failed_deferred(message_failure::create("missing deferred result"));
  if (r->is_defer()) return boost::static_pointer_cast<defer>(r);
  if (r->is_failure()) return failed_deferred(boost::static_pointer_cast<failure>(r));
  defer_ptr d = make_in_arena<defer>();
  d->callback(r);
  return d;
}

defer_ptr _ConcurrencyPrimitive::run(const deferred_fn& f) {
  defer_ptr d = acquire();
  boost::shared_ptr<_ConcurrencyPrimitive> self = shared_from_this();
  // A failed or cancelled acquisition brought no token, so its failure passes through without
  // calling f or releasing.
  d->addCallbacks("_ConcurrencyPrimitive1", boost::bind(&_ConcurrencyPrimitive::execute, self, f, boost::placeholders::_1),
                  &defer::passthru);
  return d;
}

result_ptr _ConcurrencyPrimitive::execute(const boost::shared_ptr<_ConcurrencyPrimitive>& self, const deferred_fn& f,
                                          const result_ptr&) {
  defer_ptr outcome = call_as_deferred(f);
  // Added for both outcomes, so a failing function also gives its token back; the result itself
  // goes on unchanged.
  outcome->addBoth("_ConcurrencyPrimitive2",
                   boost::bind(&_ConcurrencyPrimitive::_releaseAndReturn, self, boost::placeholders::_1));
  return outcome;
}

result_ptr _ConcurrencyPrimitive::_releaseAndReturn(const boost::shared_ptr<_ConcurrencyPrimitive>& self,
                                                    const result_ptr& r) {
  self->release();
  return r;
}

DeferredSemaphore::DeferredSemaphore(int t) : tokens(t), limit(t) {
  TWISTED_ASSERT(t <= 0, "t > 0", "twisted::DeferredSemaphore::DeferredSemaphore", "");
  // A semaphore without tokens would never serve anyone.
  if (t <= 0) tokens = limit = 1;
}

DeferredSemaphore::~DeferredSemaphore() = default;

defer_ptr DeferredSemaphore::acquire() {
  // A strong pointer would make a cycle while d waits: semaphore, waiting queue, deferred,
  // canceller, semaphore.
  boost::weak_ptr<_ConcurrencyPrimitive> weakSelf = weak_from_this();
  defer_ptr d = make_in_arena<defer>([weakSelf](const defer_ptr& cancelled) {
    if (auto self = weakSelf.lock()) static_cast<DeferredSemaphore&>(*self)._cancelAcquire(cancelled);
  });
  bool fire = false;
  {
    Lock lock(mutex);
    TWISTED_ASSERT(tokens < 0, "tokens >= 0", "twisted::DeferredSemaphore::acquire",
                   "Internal inconsistency??  tokens should never be negative");
    if (tokens != 0) {
      --tokens;
      fire = true;
    } else {
      waiting.push_back(d);
    }
  }
  // Fired outside the lock: cancel takes the deferred's mutex before this one, so firing under
  // this one would lock in the opposite order.
  if (fire) _fireDeferred(d);
  return d;
}

void DeferredSemaphore::release() {
  defer_ptr served;
  {
    Lock lock(mutex);
    TWISTED_ASSERT(tokens >= limit, "tokens < limit", "twisted::DeferredSemaphore::release",
                   "Someone released me too many times: too many tokens!");
    // The token passes to the first waiter within one locked step. With a limit of 1 the count
    // goes 0, 1, 0, so no other acquire can take it in between.
    ++tokens;
    if (!waiting.empty()) {
      served = std::move(waiting.front());
      waiting.pop_front();
      --tokens;
    }
  }
  if (!served) return;
  // Without this, a long queue of functions that finish at once would nest one release inside
  // another for each waiter. The queued acquisition already owns its token.
  if (tHandedOver != nullptr) {
    tHandedOver->push_back(HandedOver{shared_from_this(), std::move(served)});
    return;
  }
  // The outermost release on this thread serves, in order, the acquisitions that nested releases hand it.
  std::deque<HandedOver> handedOver;
  tHandedOver = &handedOver;
  std::exception_ptr firstError;
  // An exception is kept until the loop ends: leaving early would strand queued acquisitions with
  // their tokens and leave tHandedOver dangling. Only the first is rethrown.
  const auto fire = [&firstError](DeferredSemaphore& semaphore, const defer_ptr& d) {
    try {
      semaphore._fireDeferred(d);
    } catch (...) {
      if (!firstError) firstError = std::current_exception();
    }
  };
  fire(*this, served);
  while (!handedOver.empty()) {
    HandedOver next = std::move(handedOver.front());
    handedOver.pop_front();
    fire(static_cast<DeferredSemaphore&>(*next.semaphore), next.acquisition);
  }
  tHandedOver = nullptr;
  if (firstError) std::rethrow_exception(firstError);
}

std::int32_t DeferredSemaphore::get_tokens() const {
  Lock lock(mutex);
  return tokens;
}

std::size_t DeferredSemaphore::get_waiting_count() const {
  Lock lock(mutex);
  return waiting.size();
}

void DeferredSemaphore::_fireDeferred(const defer_ptr& d) {
  try {
    d->callback(any_value::create(boost::shared_ptr<_ConcurrencyPrimitive>(shared_from_this())));
  } catch (const AlreadyCalledError&) {
    // Cancelled on another thread after release took it off the waiting list: nobody will run under the
    // token it was given, so it goes back.
    release();
  }
}

void DeferredSemaphore::_cancelAcquire(const defer_ptr& d) {
  Lock lock(mutex);
  const auto found = std::find(waiting.begin(), waiting.end(), d);
  // Not found means a release has already taken d off the queue; _fireDeferred then deals with its
  // token.
  if (found != waiting.end()) waiting.erase(found);
}

}  // namespace twisted
