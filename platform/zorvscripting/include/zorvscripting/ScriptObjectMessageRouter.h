#pragma once
// Script events from station messages: event objects, routers and event targets.
//
// How a class gets events:
// - Each event class is a script class of its own (object flag kEventObjectFlag) whose native class derives
//   from utility::PellixMessageEventObject<Values...>: it carries the values of the message it stands for,
//   which its read-only properties hand to the script.
// - The class that scripts subscribe on derives from ScriptObjectMessageRouter and answers GetStationID. Its
//   definition body registers one key per event (RegisterMessagingConstant<Event, Message>: a class constant
//   whose value is the event class's name) and then RegisterEventTarget with those keys, which gives the
//   class object flag kEventTargetFlag and the member "subscribeToEvent".
// - A script calls `object.subscribeToEvent(Class.EVENT_KEY)`: the router starts listening to the object's
//   station; from then on every message of that type posted there becomes a new event object, handed on the
//   main thread to the listeners that script code (target.addEventListener(name, fn)) or native code
//   (ScriptContext::AddEventListener) added to this object in its context.
//
// Contract:
// - Routers listen while they live; destroying one ends its subscriptions (waiting for a delivery that is
//   running on another thread). A delivery holds the router only weakly until it starts.
// - subscribeToEvent with a key the class did not register asserts and answers false; with no station (the
//   model object is gone) it answers false. Subscribing twice to one key changes nothing.
// - A message type keeps the event name it was first subscribed with on a router.
// - The routing map and the event-target table are process-wide and thread-safe; routers take their own
//   lock only to read and change their own subscriptions, never while calling out.

#include <zorvcore/Assert.h>
#include <zorvcore/Message.h>
#include <zorvcore/MessageStation.h>
#include <zorvcore/SafeMessageListener.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "zorvscripting/ScriptObject.h"
#include "zorvscripting/ScriptObjectDefinition.h"
#include "zorvscripting/ScriptObjectUtils.h"
#include "zorvscripting/ScriptValue.h"

namespace zorvscripting {

constexpr std::uint32_t kEventObjectFlag = 512;
constexpr std::uint32_t kEventTargetFlag = 1024;

// The native side of an event object.
class ScriptEventObject : public ScriptObject {
 public:
  explicit ScriptEventObject(std::string className) : ScriptObject(std::move(className)) {}
};

namespace utility {

// An event object that carries the values of one message, in the message's order; set once by the router
// before the event reaches anyone, then only read.
template <typename... Values>
class PellixMessageEventObject : public ScriptEventObject {
 public:
  using ValueTuple = std::tuple<Values...>;
  using ScriptEventObject::ScriptEventObject;

  void SetValues(ValueTuple values) { mValues = std::move(values); }
  template <std::size_t N>
  const auto& Get() const {
    return std::get<N>(mValues);
  }

 private:
  ValueTuple mValues{};
};

}  // namespace utility

class ScriptObjectMessageRouter : public ScriptObject {
 public:
  using StationID = zorvcore::messaging::StationID;
  using MessageID = zorvcore::messaging::MessageID;
  // Makes the event object for `message` in the context of `contextHdl`; null when it cannot.
  using EventFactory = std::function<ScriptObjectPtr(const zorvcore::messaging::Message& message, int contextHdl)>;
  using StartListeningFunction = std::function<void(ScriptObjectMessageRouter& router, const StationID& station)>;

  // What RegisterMessagingConstant answers and RegisterEventTarget takes.
  struct EventKey {
    std::string eventName;
    StartListeningFunction startListening;
  };

  // (router class name, event name) -> how to make the event. Thread-safe; the first entry of a pair stays.
  class MessageRoutingMap {
   public:
    void Add(const std::string& className, const std::string& eventName, EventFactory factory);
    EventFactory Find(const std::string& className, const std::string& eventName) const;

   private:
    mutable std::mutex mMutex;
    std::map<std::pair<std::string, std::string>, EventFactory> mFactories;
  };
  static MessageRoutingMap& GetMessageRoutingMap();

  explicit ScriptObjectMessageRouter(std::string className);
  ~ScriptObjectMessageRouter() override;

  // The station whose messages become this object's events; empty when there is none (any more).
  virtual StationID GetStationID() const = 0;

  // The member "subscribeToEvent".
  bool SubscribeToEvent(const zorvcore::UTF16String& eventKey);

  // Listens to `station` (once per station) and turns its messages of `messageID` into events `eventName`.
  void StartListening(const StationID& station, MessageID messageID, const std::string& eventName);

  // In a definition body: registers the class constant `constantName` with the value `eventName` (the event
  // class's script name) and routes MessageT, on routers of class `className`, to new Event objects filled
  // with the message's GetArguments(). Event derives from PellixMessageEventObject of those values.
  template <typename Event, typename MessageT>
  static EventKey RegisterMessagingConstant(const std::string& constantName, const std::string& eventName,
                                            const std::string& description, const std::string& className);

 private:
  void Deliver(const zorvcore::messaging::Message& message);

  std::mutex mMutex;
  std::map<MessageID, std::string> mEventNames;
  std::vector<std::unique_ptr<zorvcore::messaging::SafeMessageListener>> mListeners;
};

namespace definition {

// In a definition body, after the keys: makes the class an event target (object flag kEventTargetFlag) with
// these keys and adds the method "subscribeToEvent" (eventKey: string) -> bool, thread option 0x80000.
void RegisterEventTarget(std::vector<ScriptObjectMessageRouter::EventKey> keys);

}  // namespace definition

template <typename Event, typename MessageT>
ScriptObjectMessageRouter::EventKey ScriptObjectMessageRouter::RegisterMessagingConstant(
    const std::string& constantName, const std::string& eventName, const std::string& description,
    const std::string& className) {
  ZORV_ASSERT_MSG(!eventName.empty(), "event key " << constantName << " without an event name");
  definition::RegisterPropertyConst(constantName, PropertyType<zorvcore::UTF16String>(),
                                    zorvcore::UTF8to16(zorvcore::Std8ToUTF8String(eventName)), kClassMember,
                                    description, 0);
  ZORV_ASSERT_MSG(!className.empty(), "event key " << constantName << " for a class without a name");
  GetMessageRoutingMap().Add(
      className, eventName,
      [eventName](const zorvcore::messaging::Message& message, int contextHdl) -> ScriptObjectPtr {
        const auto* typed = zorvcore::messaging::MessageCast<MessageT>(message);
        ZORV_ASSERT_MSG(typed != nullptr, "a message of another type routed to " << eventName);
        if (typed == nullptr) return nullptr;
        auto event = utils::CreateScriptObject<Event>(
            eventName, contextHdl, [typed](Event& created) { created.SetValues(typed->GetArguments()); });
        return ScriptObjectPtr(event.get());
      });
  return EventKey{eventName, [eventName](ScriptObjectMessageRouter& router, const StationID& station) {
                    router.StartListening(station, MessageT::GetStaticMessageID(), eventName);
                  }};
}

}  // namespace zorvscripting
