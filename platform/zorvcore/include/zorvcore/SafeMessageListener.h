#pragma once
// SafeMessageListener: one subscription to a message station, ended by destruction.
//
// Contract:
// - The handler runs on the thread that delivers (the main thread for PostMessageToUIThread, the setting
//   thread for app states), once per message, never concurrently with the listener's destruction: the
//   destructor (and Unsubscribe) waits for a delivery in progress on another thread and no delivery starts
//   after it returns.
// - The listener may be destroyed (or unsubscribed) from inside its own handler; the handler's call then
//   finishes normally and nothing more is delivered.
// - Waiting in the destructor while the delivering thread waits for the destroying one deadlocks: do not
//   destroy a listener while holding a lock that its handler takes.

#include <functional>
#include <memory>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <utility>

#include <zorvcore/AppState.h>
#include <zorvcore/Message.h>
#include <zorvcore/MessageStation.h>

namespace zorvcore::messaging {

// Flags of a listener.
enum ListenerFlags : int {
  kListenerStartsUnsubscribed = 0,  // call Subscribe to start
  kListenerSubscribeNow = 1,        // subscribed by the constructor
};

class SafeMessageListener {
 public:
  using Handler = std::function<void(const Message&)>;

  // Receives every message of the station (or only those with `filter`, when it is not 0).
  SafeMessageListener(const StationID& station, Handler handler, int flags = kListenerSubscribeNow,
                      MessageID filter = 0);
  // Receives the app states announced on `station` (the app-state station of appstatemanager::GetStationID).
  SafeMessageListener(const StationID& station, std::function<void(appstatemanager::AppState)> onAppState,
                      int flags = kListenerSubscribeNow);
  virtual ~SafeMessageListener();
  SafeMessageListener(const SafeMessageListener&) = delete;
  SafeMessageListener& operator=(const SafeMessageListener&) = delete;

  // Starts receiving; no effect while subscribed.
  void Subscribe();
  // Stops receiving, with the destructor's guarantees.
  void Unsubscribe();
  bool IsSubscribed() const;
  const StationID& GetStationID() const { return mStation; }

 private:
  class Subscriber;

  const StationID mStation;
  const MessageID mFilter;
  const std::shared_ptr<const Handler> mHandler;
  mutable std::mutex mMutex;
  std::shared_ptr<Subscriber> mSubscriber;  // set while subscribed
  detail::SubscriptionID mSubscription = 0;
};

// A listener for one message type that hands the message's arguments to a function: `function(message)`
// when it takes the message, else `std::apply(function, message.GetArguments())`.
template <typename MessageT, typename Function>
class SafeMessageAdaptor : public SafeMessageListener {
 public:
  SafeMessageAdaptor(const StationID& station, Function function, int flags = kListenerSubscribeNow)
      : SafeMessageListener(station, MakeHandler(std::move(function)), flags, MessageT::GetStaticMessageID()) {}

 private:
  static Handler MakeHandler(Function function) {
    return [function = std::move(function)](const Message& message) {
      const auto* typed = MessageCast<MessageT>(message);
      if (typed == nullptr) return;
      if constexpr (std::is_invocable_v<const Function&, const MessageT&>) {
        function(*typed);
      } else {
        std::apply(function, typed->GetArguments());
      }
    };
  }
};

}  // namespace zorvcore::messaging
