#pragma once
// Message stations: named mailboxes to which anyone may post messages and on which listeners subscribe.
// A station is named by an interned text (a fixed name such as "zorvprogress", or one made by
// UniqueStationID). Messages reach the listeners only while the station is registered.
//
// Delivery calls the listeners in the order they subscribed, outside every lock of the station machinery;
// a listener may post, subscribe or unsubscribe from inside its call. An exception that a listener raises is
// reported as an assertion and the delivery goes on with the next listener. Listeners are SafeMessageListener
// (SafeMessageListener.h); this header holds the stations and the posting.

#include <cstddef>
#include <cstdint>
#include <memory>

#include <zorvcore/CallGate.h>
#include <zorvcore/ImmutableString.h>
#include <zorvcore/Message.h>

namespace zorvcore::messaging {

using StationID = utility::ImmutableString;

// A station id used by no one before in this process ("zorvcore.station.<n>"); not registered yet.
StationID UniqueStationID();
// Makes the station receive messages. False when it was registered already.
bool RegisterStation(const StationID& station);
// Ends the station: its listeners are dropped (they become inert) and messages still queued for it are not
// delivered. False when it was not registered.
bool DisposeStation(const StationID& station);
bool IsStationRegistered(const StationID& station);

// Delivers `message` to the station's listeners now, on the calling thread. Returns how many were called.
std::size_t SendMessageToStation(const StationID& station, const Message& message);

// Copies `message` (Clone) and delivers the copy to the station's listeners on the main thread, through the
// main thread's queue. With `deliverAtOnceOnMainThread` a call made on the main thread delivers before it
// returns instead of queueing. Returns false when the station is not registered or the copy could not be
// queued. A station disposed before the copy is delivered drops it.
bool PostMessageToUIThread(const StationID& station, const Message& message, bool deliverAtOnceOnMainThread);

// A listener that a station holds by plain pointer (AddRawPtrListener). Its ListenToMessage runs on the
// delivering thread for every message of each station it was added to. The owner keeps it alive while it is
// added: RemoveRawPtrListener (or the destructor, which removes it everywhere) waits for a delivery in
// progress on another thread, and none starts afterwards. A derived class whose members the handler uses
// removes itself before they go (or is destroyed on the delivering thread).
class Listener {
 public:
  Listener();
  virtual ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  virtual void ListenToMessage(const Message& message) = 0;

 private:
  friend bool AddRawPtrListener(const StationID& station, Listener* listener);
  friend bool RemoveRawPtrListener(const StationID& station, Listener* listener);
  struct Subscriptions;
  std::unique_ptr<Subscriptions> mSubscriptions;
};

// Adds `listener` to `station` (false for a null listener or one already added there).
bool AddRawPtrListener(const StationID& station, Listener* listener);
// Removes it (false when it was not added there), with the guarantees above.
bool RemoveRawPtrListener(const StationID& station, Listener* listener);

namespace detail {

// What a station holds for one listener. Deliveries enter its gate; closing the gate ends them.
class StationSubscriber {
 public:
  explicit StationSubscriber(MessageID filter) : mFilter(filter) {}
  virtual ~StationSubscriber() = default;
  StationSubscriber(const StationSubscriber&) = delete;
  StationSubscriber& operator=(const StationSubscriber&) = delete;

  virtual void Deliver(const Message& message) = 0;
  // 0 accepts every message.
  MessageID Filter() const { return mFilter; }
  CallGate& Gate() { return mGate; }

 private:
  const MessageID mFilter;
  CallGate mGate;
};

using SubscriptionID = std::uint64_t;

SubscriptionID Subscribe(const StationID& station, std::shared_ptr<StationSubscriber> subscriber);
// Removes the subscription (a no-op when the station dropped it already).
void Unsubscribe(const StationID& station, SubscriptionID subscription);

}  // namespace detail
}  // namespace zorvcore::messaging
