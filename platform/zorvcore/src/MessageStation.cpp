/*
 * Delivers messages to the subscribers of named stations, at once on the calling thread or later
 * on the main thread. A single registry behind one mutex holds each station's state and its
 * subscriptions. Sending takes a snapshot of the subscribers under the lock and calls them after
 * releasing it, so listeners may subscribe, unsubscribe or send while being called. Subscribing
 * may come before registration, but messages reach a station's subscribers only while it is
 * registered.
 */
#include <zorvcore/MessageStation.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <zorvcore/Assert.h>
#include <zorvcore/MainThread.h>

namespace zorvcore::messaging {
namespace {

struct Subscription {
  detail::SubscriptionID id;
  std::shared_ptr<detail::StationSubscriber> subscriber;
};

// A record can exist with `registered` false: it then holds subscriptions made before the station
// was registered.
struct StationRecord {
  bool registered = false;
  std::vector<Subscription> subscriptions;  // in order of subscription
};

class StationRegistry {
 public:
  static StationRegistry& Instance() {
    // Never destroyed: listeners held by static objects of other libraries unsubscribe during their unload.
    static auto* sRegistry = new StationRegistry();
    return *sRegistry;
  }

  bool Register(const StationID& station) {
    std::lock_guard<std::mutex> lock(mMutex);
    // Creates the record if needed; otherwise the subscriptions made earlier are kept and become
    // active.
    auto& record = mStations[station];
    if (record.registered) return false;
    record.registered = true;
    return true;
  }

  bool Dispose(const StationID& station) {
    // Locals are destroyed in reverse order, so this must be declared before the lock. A
    // subscriber's destructor that called back into the registry under the mutex would deadlock.
    std::vector<Subscription> dropped;  // released after the lock
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mStations.find(station);
    if (found == mStations.end() || !found->second.registered) return false;
    dropped = std::move(found->second.subscriptions);
    // The subscriptions go with the station: after a new registration, listeners have to subscribe
    // again.
    mStations.erase(found);
    return true;
  }

  bool IsRegistered(const StationID& station) const {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mStations.find(station);
    return found != mStations.end() && found->second.registered;
  }

  detail::SubscriptionID Subscribe(const StationID& station, std::shared_ptr<detail::StationSubscriber> subscriber) {
    std::lock_guard<std::mutex> lock(mMutex);
    // Counts up across all stations from 1, so an ID left over from a disposed station does not
    // match a later subscription.
    const auto id = ++mLastSubscription;
    mStations[station].subscriptions.push_back({id, std::move(subscriber)});
    return id;
  }

  void Unsubscribe(const StationID& station, detail::SubscriptionID subscription) {
    std::shared_ptr<detail::StationSubscriber> dropped;  // released after the lock
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mStations.find(station);
    // Normal after a disposal, which has already dropped the subscription.
    if (found == mStations.end()) return;
    auto& subscriptions = found->second.subscriptions;
    for (auto entry = subscriptions.begin(); entry != subscriptions.end(); ++entry) {
      if (entry->id == subscription) {
        dropped = std::move(entry->subscriber);
        subscriptions.erase(entry);
        break;
      }
    }
    // Removes a record that no longer says anything; a registered station keeps its record even
    // without subscribers.
    if (subscriptions.empty() && !found->second.registered) mStations.erase(found);
  }

  // The subscribers of a registered station, in order; empty for any other station.
  std::vector<std::shared_ptr<detail::StationSubscriber>> Snapshot(const StationID& station) const {
    std::vector<std::shared_ptr<detail::StationSubscriber>> subscribers;
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mStations.find(station);
    if (found == mStations.end() || !found->second.registered) return subscribers;
    for (const auto& entry : found->second.subscriptions) subscribers.push_back(entry.subscriber);
    return subscribers;
  }

 private:
  mutable std::mutex mMutex;
  std::unordered_map<StationID, StationRecord> mStations;
  detail::SubscriptionID mLastSubscription = 0;
};

}  // namespace

StationID UniqueStationID() {
  static std::atomic<std::uint64_t> sLastStation{0};
  // The first ID is "zorvcore.station.1". The atomic increment gives concurrent callers different
  // numbers.
  return StationID("zorvcore.station." + std::to_string(++sLastStation));
}

bool RegisterStation(const StationID& station) { return StationRegistry::Instance().Register(station); }
bool DisposeStation(const StationID& station) { return StationRegistry::Instance().Dispose(station); }
bool IsStationRegistered(const StationID& station) { return StationRegistry::Instance().IsRegistered(station); }

std::size_t SendMessageToStation(const StationID& station, const Message& message) {
  std::size_t delivered = 0;
  // A listener subscribed during this loop does not get the current message, as the snapshot was
  // taken before.
  for (const auto& subscriber : StationRegistry::Instance().Snapshot(station)) {
    if (subscriber->Filter() != 0 && subscriber->Filter() != message.GetMessageID()) continue;
    // The snapshot may still list a subscriber that has been removed since, so its gate has the
    // last word. One that cannot be entered is skipped and not counted.
    detail::ScGateCall call(subscriber->Gate());
    if (!call.Entered()) continue;
    try {
      subscriber->Deliver(message);
    } catch (const std::exception& error) {
      ZORV_ASSERT_MSG(false, "A listener of station " << station.AsStringView() << " raised: " << error.what());
    } catch (...) {
      ZORV_ASSERT_MSG(false, "A listener of station " << station.AsStringView() << " raised");
    }
    ++delivered;
  }
  return delivered;
}

bool PostMessageToUIThread(const StationID& station, const Message& message, bool deliverAtOnceOnMainThread) {
  if (!IsStationRegistered(station)) return false;
  if (deliverAtOnceOnMainThread && threads::CurrentThreadIsMainThread()) {
    SendMessageToStation(station, message);
    return true;
  }
  // The caller's message may be gone when the main thread gets to it, so the task owns a clone. A
  // message that yields no clone cannot be posted.
  std::shared_ptr<const Message> copy = message.Clone();
  if (!copy) return false;
  // The station is looked up again when the task runs. If it has been disposed of by then, nobody
  // receives the message although the post returned true.
  return threads::AsyncCallFromMainThread([station, copy] { SendMessageToStation(station, *copy); });
}

namespace detail {

SubscriptionID Subscribe(const StationID& station, std::shared_ptr<StationSubscriber> subscriber) {
  return StationRegistry::Instance().Subscribe(station, std::move(subscriber));
}

void Unsubscribe(const StationID& station, SubscriptionID subscription) {
  StationRegistry::Instance().Unsubscribe(station, subscription);
}

}  // namespace detail
}  // namespace zorvcore::messaging
