#pragma once
// TrailErrorEventDelivery: marks the trail entries that a thread leaves while it validates or delivers an
// "error-encountered" event of the trail-to-event logger. They are echoes of the delivery itself (the
// validator's assertion, a slot's report): turned into error events, each would cause the next.
//
// Contract: thread-safe. A scope covers the entries that its own thread leaves from its construction to its
// destruction, nested scopes included. IsEcho may be asked from any thread, also while the scope lives; the
// trail-to-event logger asks it for every entry, in trail order, and that lets go of the scopes it has passed.

#include <zorvcore/Trail.h>

namespace zorvappsupport::analytics {

class TrailErrorEventDelivery {
 public:
  // Covers this thread's entries from now on when `errorEvent` is true; does nothing otherwise.
  explicit TrailErrorEventDelivery(bool errorEvent);
  ~TrailErrorEventDelivery();
  TrailErrorEventDelivery(const TrailErrorEventDelivery&) = delete;
  TrailErrorEventDelivery& operator=(const TrailErrorEventDelivery&) = delete;

  // Whether `entry` was left inside a scope. Entries must be asked in trail order.
  static bool IsEcho(const zorvcore::debug::trovel::TrailEntry& entry);

 private:
  std::uint64_t mWindow = 0;  // the id of this scope's window; 0 when it covers nothing
};

}  // namespace zorvappsupport::analytics
