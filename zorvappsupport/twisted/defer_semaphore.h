#pragma once
// A deferred semaphore limits how many pieces of asynchronous work run at once: acquire hands out a deferred
// that fires (with an any_value holding the semaphore) when a token is free, release gives a token back, and
// run calls a function under a token and gives the token back when the function's deferred completes, before
// the caller's later entries see the outcome.
//
// Contract: acquisitions are served oldest first. A deferred is fired on the thread whose acquire or release
// freed its token, never under the semaphore's mutex; a release made from inside a callback that such a firing
// runs hands its waiter to that outer firing, which serves it next (so a long queue never deepens the stack).
// Cancelling a waiting acquisition removes it and fails it with "cancel". Misuse (too many releases, a limit
// below 1) is reported as an assertion; a limit below 1 then works as 1. Must be owned by a boost::shared_ptr.

#include <cstdint>
#include <deque>

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include "zorvappsupport/twisted/defer.h"

namespace twisted {

using deferred_fn = boost::function<result_ptr()>;

// Calls `f` and gives its outcome as a deferred: a returned deferred as it is, a returned failure as a deferred
// failed with it, any other value (an empty one as the failure "missing deferred result") as a fired deferred.
// A throw becomes a failed deferred by the exception-to-failure rule; an empty `f` fails with its
// bad_function_call text.
ZORVAPPSUPPORT_API defer_ptr call_as_deferred(const deferred_fn& f);

class ZORVAPPSUPPORT_API _ConcurrencyPrimitive : public boost::enable_shared_from_this<_ConcurrencyPrimitive> {
 public:
  virtual defer_ptr acquire() = 0;
  virtual void release() = 0;

  // Runs `f` under a token; the deferred fires with f's outcome after the token is back.
  defer_ptr run(const deferred_fn& f);

 protected:
  ~_ConcurrencyPrimitive() = default;

  static result_ptr execute(const boost::shared_ptr<_ConcurrencyPrimitive>& self, const deferred_fn& f,
                            const result_ptr& ignored);
  static result_ptr _releaseAndReturn(const boost::shared_ptr<_ConcurrencyPrimitive>& self, const result_ptr& r);

  // Acquisitions not yet served, oldest first.
  std::deque<defer_ptr> waiting;
};

class ZORVAPPSUPPORT_API DeferredSemaphore : public _ConcurrencyPrimitive {
 public:
  explicit DeferredSemaphore(int t);
  virtual ~DeferredSemaphore();

  defer_ptr acquire() override;
  void release() override;

  std::int32_t get_tokens() const;
  std::int32_t get_limit() const { return limit; }
  std::size_t get_waiting_count() const;

 protected:
  void _fireDeferred(const defer_ptr& d);
  void _cancelAcquire(const defer_ptr& d);

 private:
  std::int32_t tokens;
  std::int32_t limit;
  mutable boost::recursive_mutex mutex;
};

}  // namespace twisted
