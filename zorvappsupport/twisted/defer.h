#pragma once
// defer: a one-shot asynchronous result. Its owner adds named callback entries; someone fires it once with a
// result (callback) or a failure (errback); firing walks the entries in the order added, each callback (for a
// success) or errback (for a failure) turning the current result into the next one. A callback may return
// another deferred: this one then waits, and its remaining entries run once that deferred has a result.
//
// Contract:
//  1. Fired at most once: a second firing throws AlreadyCalledError, except the first one after a cancel
//     without canceller, which is swallowed.
//  2. Every entry runs exactly once, in order, on the thread whose operation started the walk (firing,
//     addCallbacks on a fired deferred, unpause to 0, the hand-over of an awaited deferred), or on the entry's
//     executor while that thread blocks (executor.h). The walk holds the starting deferred's recursive mutex, so
//     callbacks may re-enter that deferred on the same thread; an entry added from inside a callback runs after
//     it, in the same walk.
//  3. A callback that throws an int, an HTTPException or a std::exception makes the next result a failure
//     (result.h); one that returns an empty pointer gives the failure "missing deferred result"; any other
//     exception ends the walk and reaches the firer (the entry is gone, the result unchanged).
//  4. Must be owned by a boost::shared_ptr before it is given entries, fired, chained or cancelled
//     (else boost::bad_weak_ptr).
//  5. Walking, cancelling and destroying run in constant stack however long the chains of deferreds are.
//  6. Locks: each operation takes this deferred's recursive mutex (the canceller runs under it). A walk reads
//     and writes the fields of the other deferreds it reaches (a returned one, a waiting one) only under their
//     short inner lock, which is never held while anything else is locked or called, so walks on different
//     threads never wait for each other's callbacks.

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include <boost/container/small_vector.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/weak_ptr.hpp>

#include <zorvcore/Gate.h>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/twisted/arena.h"
#include "zorvappsupport/twisted/executor.h"
#include "zorvappsupport/twisted/result.h"
#include "zorvappsupport/twisted/spin_lock.h"

namespace twisted {

class defer;
using defer_ptr = boost::shared_ptr<defer>;
using callback_fn = boost::function<result_ptr(const result_ptr&)>;

// One pending entry of a deferred.
struct ZORVAPPSUPPORT_API both_callbacks {
  // Recorded as the audit event of the run; empty on continuation entries.
  std::string name;
  // Runs when the current result is empty or not a failure.
  callback_fn callback;
  // Runs when the current result is a failure.
  callback_fn errback;
  // Where the function must run; empty means on the walking thread.
  boost::shared_ptr<twisted::executor> executor;
  // Set only on entries that hand the result to a deferred waiting for it; they have no name and no functions.
  defer_ptr continuation;
};

class ZORVAPPSUPPORT_API defer : public result, public boost::enable_shared_from_this<defer> {
 public:
  using canceller_fn = boost::function<void(const defer_ptr&)>;

  defer();
  // `canceller` (may be empty) is called by cancel with this deferred, under its mutex; it may fire it.
  explicit defer(const canceller_fn& canceller);
  virtual ~defer();
  defer(const defer&) = delete;
  defer& operator=(const defer&) = delete;

  ResultType get_type() const override;

  // Appends an entry (an empty errback passes failures on unchanged); runs it at once when already fired.
  // Returns this deferred.
  defer_ptr addCallbacks(const char* name, const callback_fn& callback, const callback_fn& errback,
                         const boost::shared_ptr<twisted::executor>& executor = {});
  defer_ptr addCallback(const char* name, const callback_fn& callback,
                        const boost::shared_ptr<twisted::executor>& executor = {});
  defer_ptr addErrback(const char* name, const callback_fn& errback,
                       const boost::shared_ptr<twisted::executor>& executor = {});
  defer_ptr addBoth(const char* name, const callback_fn& fn,
                    const boost::shared_ptr<twisted::executor>& executor = {});

  // Fire with a successful result (a failure is reported as an assertion and then walks as a failure).
  void callback(const result_ptr& res);
  void errback(const failure_ptr& f);

  // On a pending deferred: calls the canceller, or (without one) arranges for the producer's first late firing
  // to be swallowed; then fails it with the message_failure "cancel" unless the canceller fired it. When the
  // canceller fired it with a deferred, that deferred is cancelled as well. A fired deferred is left alone.
  void cancel();
  // While paused (a count), firing only stores the result; unpause to 0 on a fired deferred runs the entries.
  void pause();
  void unpause();

  // Copies `other`'s pending entries onto this deferred, in order, and records this one as what `other` is
  // chained to; `other` keeps its entries. Returns this deferred.
  defer_ptr chainDeferred(const defer_ptr& other);

  // No entries left and a result that is not a deferred.
  bool done() const;
  // done() with a failure.
  bool failed() const;

  static result_ptr passthru(const result_ptr& r);

  // Traces "defer[<id>]: name: <to_string()>" on channel "defer" (level 3), then the audit.
  void log() const;
  // The names of the entries that ran, joined by "_", then "(pending)" and the pending names when any.
  std::string to_string();

  // The current result of the chain (empty until fired, or after handing it to a waiting deferred).
  result_ptr get_result() const;
  bool is_called() const;
  std::int32_t get_paused() const;
  const Guid& get_id() const { return id; }

 protected:
  void _startRunCallbacks(const result_ptr& res);
  // The walk; the caller holds this deferred's mutex.
  void _runCallbacks();
  // Runs `fn` (one of `entry`'s functions) with `res` here or on the entry's executor; see executor.h.
  static result_ptr callbackWithExecutor(const both_callbacks& entry, const callback_fn& fn, const result_ptr& res);
  // The executor side of a hand-over: runs `fn`, fills one slot, opens the gate.
  static void ExecuteStatic(const callback_fn& fn, const result_ptr& res,
                            const std::shared_ptr<zorvcore::threads::OpenOnceGate>& gate,
                            const std::shared_ptr<result_ptr>& resultSlot,
                            const std::shared_ptr<failure_ptr>& failureSlot);

  mutable boost::recursive_mutex mutex;

 private:
  using StateLock = std::lock_guard<spin_lock>;

  // Moves the links to other results (awaited deferred, result, continuations) into `out`, so that a chain
  // of deferreds is released one by one instead of recursively.
  // Short in the usual case, so kept in place.
  using result_links = boost::container::small_vector<result_ptr, 4, arena_allocator<result_ptr>>;
  using walk_chain = boost::container::small_vector<defer_ptr, 4, arena_allocator<defer_ptr>>;
  void take_links(result_links& out);

  using entry_list = std::list<both_callbacks, arena_allocator<both_callbacks>>;
  entry_list callbacks;
  bool called = false;
  std::int32_t paused = 0;
  canceller_fn canceller;
  result_ptr result;
  bool suppress_already_called = false;
  defer_ptr chained_to;
  Guid id;
  bool running = false;
  // Guards the fields above for the short reads and writes of operations and walks (innermost lock).
  mutable spin_lock state_lock;
};

}  // namespace twisted
