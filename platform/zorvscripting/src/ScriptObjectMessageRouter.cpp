/*
 * Turns messages from a station into script events. RegisterEventTarget records, per class, how to
 * start listening for each event, and SubscribeToEvent looks that function up and runs it with the
 * router's station. StartListening ties a message ID to an event name and keeps one listener per
 * station. An arriving message goes to Deliver, which builds the event with a factory from the
 * routing map and dispatches it through the script context.
 */
#include "zorvscripting/ScriptObjectMessageRouter.h"

#include <zorvcore/RefCounted.h>

#include "zorvscripting/ScriptContext.h"

namespace zorvscripting {
namespace {

using zorvcore::messaging::Message;

// Class name -> event name -> how a router of the class starts listening for it.
class EventTargetTable {
 public:
  void Add(const std::string& className, std::vector<ScriptObjectMessageRouter::EventKey> keys) {
    std::lock_guard lock(mMutex);
    auto& table = mTargets[className];
    // The first function registered for an event name stays; a later key with the same name is
    // ignored.
    for (auto& key : keys) table.try_emplace(key.eventName, std::move(key.startListening));
  }
  // Returns a copy of the function, so the caller runs it after this lock is released. An unknown
  // class or event yields an empty function.
  ScriptObjectMessageRouter::StartListeningFunction Find(const std::string& className,
                                                         const std::string& eventName) const {
    std::lock_guard lock(mMutex);
    const auto target = mTargets.find(className);
    if (target == mTargets.end()) return {};
    const auto key = target->second.find(eventName);
    return key == target->second.end() ? nullptr : key->second;
  }

 private:
  mutable std::mutex mMutex;
  std::map<std::string, std::map<std::string, ScriptObjectMessageRouter::StartListeningFunction>> mTargets;
};

EventTargetTable& EventTargets() {
  static EventTargetTable* const table = new EventTargetTable;  // outlives every router
  return *table;
}

}  // namespace

void ScriptObjectMessageRouter::MessageRoutingMap::Add(const std::string& className, const std::string& eventName,
                                                       EventFactory factory) {
  std::lock_guard lock(mMutex);
  // The first factory for a class and event pair stays; adding the pair again has no effect.
  mFactories.try_emplace({className, eventName}, std::move(factory));
}

ScriptObjectMessageRouter::EventFactory ScriptObjectMessageRouter::MessageRoutingMap::Find(
    const std::string& className, const std::string& eventName) const {
  std::lock_guard lock(mMutex);
  const auto found = mFactories.find({className, eventName});
  return found == mFactories.end() ? nullptr : found->second;
}

ScriptObjectMessageRouter::MessageRoutingMap& ScriptObjectMessageRouter::GetMessageRoutingMap() {
  static MessageRoutingMap* const map = new MessageRoutingMap;
  return *map;
}

ScriptObjectMessageRouter::ScriptObjectMessageRouter(std::string className) : ScriptObject(std::move(className)) {}

ScriptObjectMessageRouter::~ScriptObjectMessageRouter() {
  // The listeners are moved out under the lock but destroyed after it. Their destruction waits for
  // a running delivery, and Deliver itself takes mMutex, so destroying them with the lock held
  // could leave both threads waiting for each other.
  std::vector<std::unique_ptr<zorvcore::messaging::SafeMessageListener>> listeners;
  {
    std::lock_guard lock(mMutex);
    listeners.swap(mListeners);
  }
  listeners.clear();  // waits for a delivery running on another thread
}

bool ScriptObjectMessageRouter::SubscribeToEvent(const zorvcore::UTF16String& eventKey) {
  const std::string eventName = zorvcore::UTF8ToStd8String(zorvcore::UTF16to8(eventKey));
  const StartListeningFunction startListening = EventTargets().Find(GetClassName(), eventName);
  ZORV_ASSERT_MSG(startListening != nullptr, GetClassName() << " has no event " << eventName);
  if (!startListening) return false;
  const StationID station = GetStationID();
  // Without a station there is nothing to listen to, so the script gets false and nothing is
  // recorded.
  if (station.empty()) return false;
  startListening(*this, station);
  return true;
}

void ScriptObjectMessageRouter::StartListening(const StationID& station, MessageID messageID,
                                               const std::string& eventName) {
  std::lock_guard lock(mMutex);
  // Recorded before the search for an existing listener, so a second event on a station already
  // listened to still gets its name. A message ID that is already known keeps its first name.
  mEventNames.try_emplace(messageID, eventName);
  for (const auto& listener : mListeners) {
    if (listener->GetStationID() == station) return;
  }
  // The listener holds only a weak pointer, so it does not keep the router alive. Lock gives a
  // strong reference for the length of Deliver, and a message for a router already gone is
  // dropped.
  zorvcore::utility::WeakPtr<ScriptObjectMessageRouter> weakSelf(this);
  mListeners.push_back(
      std::make_unique<zorvcore::messaging::SafeMessageListener>(station, [weakSelf](const Message& message) {
        if (const auto self = weakSelf.Lock()) self->Deliver(message);
      }));
}

void ScriptObjectMessageRouter::Deliver(const Message& message) {
  std::string eventName;
  {
    std::lock_guard lock(mMutex);
    const auto found = mEventNames.find(message.GetMessageID());
    if (found == mEventNames.end()) return;
    // Copied out so that the factory and the dispatch run without the lock; a script handler may
    // then subscribe to further events on this router.
    eventName = found->second;
  }
  const EventFactory factory = GetMessageRoutingMap().Find(GetClassName(), eventName);
  if (!factory) return;
  const ScriptObjectPtr event = factory(message, GetContextHdl());
  // The handle is looked up again for each message, and the event is dropped if no context answers
  // to it.
  ScriptContext* const context = ScriptContext::FromHandle(GetContextHdl());
  if (event && context != nullptr) context->DispatchEvent(*this, eventName, event);
}

namespace definition {

void RegisterEventTarget(std::vector<ScriptObjectMessageRouter::EventKey> keys) {
  ScriptObjectDefinitionBase* const current = GetCurrentDefinition();
  ZORV_ASSERT_MSG(current != nullptr, "RegisterEventTarget outside a script-object definition");
  if (current == nullptr) return;
  current->AddObjectFlag(kEventTargetFlag);
  // Stored under the definition's name, which has to equal the router's GetClassName, since
  // SubscribeToEvent searches by that.
  EventTargets().Add(current->GetName(), std::move(keys));
  RegisterMethod("subscribeToEvent", Parameters(ParameterType<zorvcore::UTF16String>("eventKey")), PropertyType<bool>(),
                 &ScriptObjectMessageRouter::SubscribeToEvent, kInstanceMember, 0x80000,
                 "Propagates the given event on this object.", 0);
}

}  // namespace definition
}  // namespace zorvscripting
