/*
 * Passes the messages of one station to a handler, through a subscription that can be ended and
 * started again. Each new subscription gets its own Subscriber around the shared handler, and
 * ending it both unregisters that object and closes its gate. mMutex guards the current Subscriber
 * and its subscription number.
 */
#include <zorvcore/SafeMessageListener.h>

namespace zorvcore::messaging {

class SafeMessageListener::Subscriber final : public detail::StationSubscriber {
 public:
  Subscriber(MessageID filter, std::shared_ptr<const Handler> handler)
      : StationSubscriber(filter), mHandler(std::move(handler)) {}
  // The handler is shared with the listener, so it outlives a listener destroyed inside its own call.
  void Deliver(const Message& message) override { (*mHandler)(message); }

 private:
  const std::shared_ptr<const Handler> mHandler;
};

SafeMessageListener::SafeMessageListener(const StationID& station, Handler handler, int flags, MessageID filter)
    : mStation(station), mFilter(filter), mHandler(std::make_shared<const Handler>(std::move(handler))) {
  if (flags & kListenerSubscribeNow) Subscribe();
}

SafeMessageListener::SafeMessageListener(const StationID& station,
                                         std::function<void(appstatemanager::AppState)> onAppState, int flags)
    : SafeMessageListener(
          station,
          [onAppState = std::move(onAppState)](const Message& message) {
            if (const auto* stateMessage = MessageCast<appstatemanager::AppStateMessage>(message)) {
              // The surrounding lambda is never empty itself, so the check in Subscribe cannot
              // notice an empty onAppState.
              if (onAppState) onAppState(stateMessage->GetState());
            }
          },
          flags, appstatemanager::AppStateMessage::GetStaticMessageID()) {}

SafeMessageListener::~SafeMessageListener() { Unsubscribe(); }

void SafeMessageListener::Subscribe() {
  std::lock_guard<std::mutex> lock(mMutex);
  // A repeated call keeps the running subscription, and an empty handler is never registered,
  // since calling it would throw.
  if (mSubscriber || !*mHandler) return;
  mSubscriber = std::make_shared<Subscriber>(mFilter, mHandler);
  mSubscription = detail::Subscribe(mStation, mSubscriber);
}

void SafeMessageListener::Unsubscribe() {
  std::shared_ptr<Subscriber> subscriber;
  detail::SubscriptionID subscription = 0;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // The move leaves mSubscriber null, so of two concurrent calls just one goes on to unregister.
    // That happens after the lock is released, so a handler still running can call this listener
    // without blocking on mMutex.
    subscriber = std::move(mSubscriber);
    subscription = mSubscription;
  }
  if (!subscriber) return;
  detail::Unsubscribe(mStation, subscription);
  subscriber->Gate().Close(true);
}

bool SafeMessageListener::IsSubscribed() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mSubscriber != nullptr;
}

}  // namespace zorvcore::messaging
