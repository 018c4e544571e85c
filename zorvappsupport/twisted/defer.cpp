#include "zorvappsupport/twisted/defer.h"

#include <chrono>
#include <stdexcept>
#include <utility>
#include <vector>

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/lock_guard.hpp>

#include <zorvcore/TimeScale.h>
#include <zorvcore/Trace.h>

#include "zorvappsupport/twisted/kit_assert.h"

namespace twisted {
namespace {

using Lock = boost::lock_guard<boost::recursive_mutex>;

constexpr const char* kMissingResult = "missing deferred result";
// How long a walk waits for an executor to run a handed-over function (on the core library's time scale).
constexpr std::chrono::hours kExecutorWait{24};

// Carries an exception outside the exception-to-failure rule from an executor's thread to the waiting walk,
// which raises it as if the function had run inline. Never leaves callbackWithExecutor.
class carried_exception final : public failure {
 public:
  explicit carried_exception(std::exception_ptr exception) : mException(std::move(exception)) {}
  FailureSubType get_sub_type() const override { return kFailureSubType_ErrCode; }
  void rethrow() const override { std::rethrow_exception(mException); }

 private:
  std::exception_ptr mException;
};

}  // namespace

defer::defer() : id(Guid::CreateUnique()) {}

defer::defer(const canceller_fn& canceller) : canceller(canceller), id(Guid::CreateUnique()) {}

// A chain of deferreds (each waiting for the next, or each holding the next as its result) would otherwise be
// released by one destructor calling the next: the links are moved out and let go one at a time.
defer::~defer() {
  result_links pending;
  take_links(pending);
  while (!pending.empty()) {
    result_ptr next = std::move(pending.back());
    pending.pop_back();
    if (next && next.use_count() == 1 && next->is_defer()) static_cast<defer&>(*next).take_links(pending);
  }
}

void defer::take_links(result_links& out) {
  if (chained_to) out.push_back(std::move(chained_to));
  if (result) out.push_back(std::move(result));
  for (both_callbacks& entry : callbacks) {
    if (entry.continuation) out.push_back(std::move(entry.continuation));
  }
}

ResultType defer::get_type() const { return kResultType_Defer; }

defer_ptr defer::addCallbacks(const char* name, const callback_fn& callback, const callback_fn& errback,
                              const boost::shared_ptr<twisted::executor>& executor) {
  Lock lock(mutex);
  defer_ptr self = shared_from_this();
  TWISTED_ASSERT(callback.empty(), "c", "twisted::defer::addCallbacks", "");
  // Made in a node of its own, then linked in under the lock.
  entry_list added;
  added.push_back(both_callbacks{name != nullptr ? name : "", callback,
                                 errback.empty() ? callback_fn(&defer::passthru) : errback, executor, defer_ptr()});
  bool walk = false;
  {
    StateLock state(state_lock);
    callbacks.splice(callbacks.end(), added);
    walk = called;
  }
  if (walk) _runCallbacks();
  return self;
}

defer_ptr defer::addCallback(const char* name, const callback_fn& callback,
                             const boost::shared_ptr<twisted::executor>& executor) {
  return addCallbacks(name, callback, {}, executor);
}

defer_ptr defer::addErrback(const char* name, const callback_fn& errback,
                            const boost::shared_ptr<twisted::executor>& executor) {
  return addCallbacks(name, &defer::passthru, errback, executor);
}

defer_ptr defer::addBoth(const char* name, const callback_fn& fn,
                         const boost::shared_ptr<twisted::executor>& executor) {
  return addCallbacks(name, fn, fn, executor);
}

void defer::callback(const result_ptr& res) {
  TWISTED_ASSERT(!res || res->is_failure(), "res && !res->is_failure()", "twisted::defer::callback", "");
  _startRunCallbacks(res);
}

void defer::errback(const failure_ptr& f) {
  TWISTED_ASSERT(!f, "f", "twisted::defer::errback", "");
  _startRunCallbacks(f);
}

void defer::_startRunCallbacks(const result_ptr& res) {
  Lock lock(mutex);
  defer_ptr self = shared_from_this();
  {
    StateLock state(state_lock);
    if (called) {
      if (suppress_already_called) {
        suppress_already_called = false;
        return;
      }
      throw AlreadyCalledError();
    }
    called = true;
    result = res;
  }
  _runCallbacks();
}

// The walk keeps the deferreds it works on in `chain`, the innermost (the one whose result is ready) last. A
// hand-over to a waiting deferred pushes that one; a deferred whose entries are all run is popped, and the one
// below it (which handed its result up and may have entries left) goes on. Every deferred in the chain is
// marked `running`, so that an operation on it from another thread leaves its entries to this walk. Fields are
// read and written under each deferred's state lock, never held while a function runs or another lock is
// taken: the only lock held across the walk is the starting deferred's mutex, which the caller holds.
// A walk takes a deferred (sets `running`) only in the same step that finds it free and unpaused, and gives it
// up only in the same step that finds it paused or out of entries; an operation that then lowers its pause or
// adds an entry finds it free and walks it itself, so no wake-up falls between two threads.
void defer::_runCallbacks() {
  // Every capture of this walk (events, results its callbacks make) shares the stack from here outward.
  audit::walk_scope frames(__builtin_frame_address(0));
  walk_chain chain{shared_from_this()};
  std::size_t entries = 0;
  {
    StateLock state(state_lock);
    if (running || paused != 0) return;
    running = true;
    entries = callbacks.size();
  }
  // Each entry run records an event on this deferred: room for those pending now.
  audit.reserve_events(entries);
  // A walk that stops early (a paused deferred, an exception outside the rule) leaves the deferreds still in
  // the chain to a later walk.
  struct ChainRelease {
    walk_chain& chain;
    ~ChainRelease() {
      for (const defer_ptr& d : chain) {
        StateLock state(d->state_lock);
        d->running = false;
      }
    }
  } release{chain};

  while (!chain.empty()) {
    defer& d = *chain.back();
    defer_ptr left;
    {
      StateLock state(d.state_lock);
      if (d.paused != 0) {
        // Given up under the lock that saw the pause: the unpause to 0 walks it.
        d.running = false;
        left = std::move(chain.back());
      } else {
        d.chained_to.reset();
      }
    }
    if (left) {
      chain.pop_back();
      return;
    }
    bool finished = true;
    // The result an entry returned goes in with the step that takes the next entry, and the results let go
    // of under the lock are released after it.
    result_ptr current;
    result_ptr next;
    bool store = false;
    for (;;) {
      entry_list taken;
      result_ptr released;
      {
        StateLock state(d.state_lock);
        if (store) {
          released = std::exchange(d.result, std::move(next));
          store = false;
        }
        if (d.callbacks.empty()) {
          d.running = false;
          break;
        }
        taken.splice(taken.end(), d.callbacks, d.callbacks.begin());
        std::swap(released, current);
        current = d.result;
        if (taken.front().continuation) d.result.reset();
      }
      both_callbacks& entry = taken.front();
      if (entry.continuation) {
        defer& waiting = *entry.continuation;
        {
          StateLock state(waiting.state_lock);
          waiting.result = std::move(current);
          --waiting.paused;
          waiting.running = true;
        }
        chain.push_back(std::move(entry.continuation));
        finished = false;
        break;
      }

      const callback_fn& fn = current && current->is_failure() ? entry.errback : entry.callback;
      try {
        next = callbackWithExecutor(entry, fn, current);
      } catch (...) {
        next = failure::from_current_exception();
      }
      audit.add_event(std::move(entry.name), frames);

      if (next && next->is_defer()) {
        const defer_ptr returned = boost::static_pointer_cast<defer>(next);
        // Under the returned deferred's mutex nothing can fire it or start a walk on it. This one is paused
        // before it can be handed a result, and resumes at once when the returned deferred is settled: fired,
        // nothing left to run, not paused and not being walked elsewhere.
        Lock returnedLock(returned->mutex);
        {
          StateLock state(d.state_lock);
          d.result = next;
          ++d.paused;
          d.chained_to = returned;
          d.running = false;
        }
        result_ptr settled;
        {
          StateLock returnedState(returned->state_lock);
          const result_ptr& ready = returned->result;
          if (ready && !ready->is_defer() && returned->paused == 0 && !returned->running &&
              returned->callbacks.empty()) {
            settled = std::move(returned->result);
          } else {
            both_callbacks continuation;
            continuation.continuation = chain.back();
            returned->callbacks.push_back(std::move(continuation));
          }
        }
        if (!settled) break;
        next = std::move(settled);
        StateLock state(d.state_lock);
        --d.paused;
        d.chained_to.reset();
        d.running = true;
      }
      store = true;
    }
    if (finished) chain.pop_back();
  }
}

result_ptr defer::callbackWithExecutor(const both_callbacks& entry, const callback_fn& fn, const result_ptr& res) {
  TWISTED_ASSERT(!res, "res", "twisted::defer::callbackWithExecutor", "");
  result_ptr r;
  if (!entry.executor || entry.executor->can_execute_here()) {
    r = fn(res);
  } else {
    auto gate = std::make_shared<zorvcore::threads::OpenOnceGate>(false);
    auto resultSlot = std::make_shared<result_ptr>();
    auto failureSlot = std::make_shared<failure_ptr>();
    entry.executor->execute(boost::bind(&defer::ExecuteStatic, fn, res, gate, resultSlot, failureSlot));
    gate->PassThroughUntil(zorvcore::threads::Gate::Clock::now() + zorvcore::threads::ScaleDelay(kExecutorWait));
    // The slots are read only once the executor side has opened the gate: a function still running after the
    // deadline writes them later, and its outcome is discarded.
    if (gate->IsOpen()) {
      r = *resultSlot;
      if (const failure_ptr f = *failureSlot) {
        TWISTED_ASSERT(r, "!r", "twisted::defer::callbackWithExecutor", "");
        f->rethrow();
      }
    }
  }
  if (!r) {
    TWISTED_ASSERT(true, "r", "twisted::defer::callbackWithExecutor", "");
    throw std::runtime_error(kMissingResult);
  }
  return r;
}

void defer::ExecuteStatic(const callback_fn& fn, const result_ptr& res,
                          const std::shared_ptr<zorvcore::threads::OpenOnceGate>& gate,
                          const std::shared_ptr<result_ptr>& resultSlot,
                          const std::shared_ptr<failure_ptr>& failureSlot) {
  try {
    *resultSlot = fn(res);
  } catch (...) {
    try {
      *failureSlot = failure::from_current_exception();
    } catch (...) {
      *failureSlot = make_in_arena<carried_exception>(std::current_exception());
    }
  }
  gate->Open();
}

void defer::cancel() {
  // Each round cancels one deferred: this one, then the deferred that its canceller fired it with, if any.
  defer_ptr next = shared_from_this();
  while (next) {
    const defer_ptr d = std::move(next);
    Lock lock(d->mutex);
    bool hasCanceller = false;
    {
      StateLock state(d->state_lock);
      if (d->called) return;
      hasCanceller = !d->canceller.empty();
      if (!hasCanceller) d->suppress_already_called = true;
    }
    if (hasCanceller) d->canceller(d);
    if (!d->is_called()) d->errback(message_failure::create("cancel"));
    StateLock state(d->state_lock);
    if (d->result && d->result->is_defer()) next = boost::static_pointer_cast<defer>(d->result);
  }
}

void defer::pause() {
  Lock lock(mutex);
  StateLock state(state_lock);
  ++paused;
}

void defer::unpause() {
  Lock lock(mutex);
  bool walk = false;
  {
    StateLock state(state_lock);
    --paused;
    walk = paused == 0 && called;
  }
  if (walk) _runCallbacks();
}

defer_ptr defer::chainDeferred(const defer_ptr& other) {
  defer_ptr self = shared_from_this();
  entry_list entries;
  {
    StateLock state(other->state_lock);
    other->chained_to = self;
    entries = other->callbacks;
  }
  for (const both_callbacks& entry : entries) {
    // An entry that hands other's result to a deferred waiting for other has no functions to copy.
    if (entry.continuation) continue;
    addCallbacks(entry.name.c_str(), entry.callback, entry.errback, entry.executor);
  }
  return self;
}

bool defer::done() const {
  Lock lock(mutex);
  StateLock state(state_lock);
  return callbacks.empty() && result && !result->is_defer();
}

bool defer::failed() const {
  Lock lock(mutex);
  StateLock state(state_lock);
  return callbacks.empty() && result && result->is_failure();
}

result_ptr defer::passthru(const result_ptr& r) { return r; }

result_ptr defer::get_result() const {
  StateLock state(state_lock);
  return result;
}

bool defer::is_called() const {
  StateLock state(state_lock);
  return called;
}

std::int32_t defer::get_paused() const {
  StateLock state(state_lock);
  return paused;
}

std::string defer::to_string() {
  std::string pending;
  {
    StateLock state(state_lock);
    for (const both_callbacks& entry : callbacks) {
      if (entry.name.empty()) continue;
      if (!pending.empty()) pending += '_';
      pending += entry.name;
    }
  }
  return audit.to_string() + (pending.empty() ? std::string() : "(pending)" + pending);
}

void defer::log() const {
  ZORV_TRACE(3, "defer", "defer[" << id << "]: name: " << const_cast<defer*>(this)->to_string() << "\r\n");
  audit.log();
}

}  // namespace twisted
