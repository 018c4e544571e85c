// Listeners held by plain pointer: each station a Listener is added to holds a subscriber that forwards to it.
#include <zorvcore/MessageStation.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace zorvcore::messaging {
namespace {

class RawPtrSubscriber final : public detail::StationSubscriber {
 public:
  explicit RawPtrSubscriber(Listener* listener) : StationSubscriber(0), mListener(listener) {}
  void Deliver(const Message& message) override { mListener->ListenToMessage(message); }

 private:
  // Not owned, so the listener must outlive every delivery; its destructor ends all remaining
  // entries for that reason.
  Listener* const mListener;
};

}  // namespace

struct Listener::Subscriptions {
  struct Entry {
    StationID station;
    detail::SubscriptionID id;
    std::shared_ptr<RawPtrSubscriber> subscriber;
  };
  std::mutex mutex;
  std::vector<Entry> entries;

  // Both callers take the entry out of the list under the mutex and call this after releasing it,
  // so neither step runs under that lock.
  static void End(const Entry& entry) {
    detail::Unsubscribe(entry.station, entry.id);
    entry.subscriber->Gate().Close(true);
  }
};

Listener::Listener() : mSubscriptions(std::make_unique<Subscriptions>()) {}

Listener::~Listener() {
  std::vector<Subscriptions::Entry> entries;
  {
    // Swapping empties the shared list in one step and leaves the entries in a local vector.
    std::lock_guard<std::mutex> lock(mSubscriptions->mutex);
    entries.swap(mSubscriptions->entries);
  }
  for (const auto& entry : entries) Subscriptions::End(entry);
}

bool AddRawPtrListener(const StationID& station, Listener* listener) {
  if (listener == nullptr) return false;
  auto& subscriptions = *listener->mSubscriptions;
  // Held from the duplicate check until the entry is stored, so two threads adding the same
  // listener to one station cannot both pass the check; the later one gets false.
  std::lock_guard<std::mutex> lock(subscriptions.mutex);
  const bool added = std::any_of(subscriptions.entries.begin(), subscriptions.entries.end(),
                                 [&](const auto& entry) { return entry.station == station; });
  if (added) return false;
  auto subscriber = std::make_shared<RawPtrSubscriber>(listener);
  const auto id = detail::Subscribe(station, subscriber);
  subscriptions.entries.push_back({station, id, std::move(subscriber)});
  return true;
}

bool RemoveRawPtrListener(const StationID& station, Listener* listener) {
  if (listener == nullptr) return false;
  auto& subscriptions = *listener->mSubscriptions;
  Listener::Subscriptions::Entry entry;
  {
    std::lock_guard<std::mutex> lock(subscriptions.mutex);
    auto it = std::find_if(subscriptions.entries.begin(), subscriptions.entries.end(),
                           [&](const auto& candidate) { return candidate.station == station; });
    if (it == subscriptions.entries.end()) return false;
    // Taken out under the lock, so of two concurrent removals only one finds the entry and ends
    // it; the other returns false.
    entry = std::move(*it);
    subscriptions.entries.erase(it);
  }
  Listener::Subscriptions::End(entry);
  return true;
}

}  // namespace zorvcore::messaging
