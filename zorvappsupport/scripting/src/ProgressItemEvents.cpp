/*
 * Registers three event classes with the script engine during static initialization and reads
 * their values out of the stored message. ProgressItemScriptObject pairs each class with its
 * message type in its RegisterEventTarget call; a getter here then picks one message value by
 * position with Get and converts it for the script. Text is held as UTF-8 and leaves as UTF-16.
 * The classes register no setters, so scripts can read an event but not alter it.
 */
#include "zorvappsupport/scripting/src/ProgressItemEvents.h"

#include <zorvscripting/ScriptObjectFactory.h>

#include "zorvappsupport/scripting/src/ModelAccess.h"
#include "zorvappsupport/scripting/src/ProgressItemScriptObject.h"

namespace zorvappsupport::scripting {
namespace {

using namespace zorvscripting::definition;
using zorvcore::UTF16String;
using zorvscripting::PropertyType;
using zorvscripting::ScriptObjectPtr;
using zorvscripting::factory::ScriptObjectDefinitionInitiator;
using zorvscripting::factory::ScriptObjectDefinitionRegistrar;

// The class name passed here recurs in the constructor, in SetEventNamespace and in the event
// constant of ProgressItemScriptObject, so a rename has to touch all four places.
ScriptObjectDefinitionRegistrar sValueChanged(
    std::make_unique<ScriptObjectDefinitionInitiator<ProgressItemValueChangedEvent>>(
        "ProgressItemValueChangedEvent", "Event object for progress item value changed.",
        zorvscripting::kEventObjectFlag));
ScriptObjectDefinitionRegistrar sCancelled(
    std::make_unique<ScriptObjectDefinitionInitiator<ProgressItemCancelledEvent>>(
        "ProgressItemCancelledEvent", "Event object for progress item cancelled.", zorvscripting::kEventObjectFlag));
ScriptObjectDefinitionRegistrar sTitleChanged(
    std::make_unique<ScriptObjectDefinitionInitiator<ProgressItemTitleChangedEvent>>(
        "ProgressItemTitleChangedEvent", "Event object for progress item title changed.",
        zorvscripting::kEventObjectFlag));

// The namespace entries of an event class: reached as a global named after the class.
void SetEventNamespace(const char* eventClass) {
  SetNamespace("zorvappsupport", 0x10000);
  SetNamespace(eventClass, 0);
}

}  // namespace

ProgressItemValueChangedEvent::ProgressItemValueChangedEvent()
    : PellixMessageEventObject("ProgressItemValueChangedEvent") {}

void ProgressItemValueChangedEvent::DefineScriptObject() {
  using Self = ProgressItemValueChangedEvent;
  SetEventNamespace("ProgressItemValueChangedEvent");
  RegisterPropertyReadonly("progressItem", PropertyType<ScriptObjectPtr>(), &Self::GetProgressItem, 0, kQuery, "", 0);
  RegisterPropertyReadonly("status", PropertyType<UTF16String>(), &Self::GetStatus, 0, kQuery, "", 0);
  RegisterPropertyReadonly("value", PropertyType<float>(), &Self::GetValue, 0, kQuery, "", 0);
}

// The object made here holds the item only weakly, while the event owns a share of it. A script
// that keeps this object after dropping the event can therefore see it turn to empty answers once
// the last owner lets the item go.
ScriptObjectPtr ProgressItemValueChangedEvent::GetProgressItem() const {
  return CreateProgressItemObject(Get<0>(), GetContextHdl());
}
// Get counts from 0 in the order of the base class's type list: 0 is the item, 1 the status, 2 the
// value.
UTF16String ProgressItemValueChangedEvent::GetStatus() const { return zorvcore::UTF8to16(Get<1>()); }
// A snapshot from the message: after later updates this can still read 0.5 while
// progressItem.getValue() already answers 0.8.
float ProgressItemValueChangedEvent::GetValue() const { return Get<2>(); }

ProgressItemCancelledEvent::ProgressItemCancelledEvent() : PellixMessageEventObject("ProgressItemCancelledEvent") {}

void ProgressItemCancelledEvent::DefineScriptObject() {
  SetEventNamespace("ProgressItemCancelledEvent");
  RegisterPropertyReadonly("progressItem", PropertyType<ScriptObjectPtr>(),
                           &ProgressItemCancelledEvent::GetProgressItem, 0, kQuery, "", 0);
}

ScriptObjectPtr ProgressItemCancelledEvent::GetProgressItem() const {
  return CreateProgressItemObject(Get<0>(), GetContextHdl());
}

ProgressItemTitleChangedEvent::ProgressItemTitleChangedEvent()
    : PellixMessageEventObject("ProgressItemTitleChangedEvent") {}

void ProgressItemTitleChangedEvent::DefineScriptObject() {
  using Self = ProgressItemTitleChangedEvent;
  SetEventNamespace("ProgressItemTitleChangedEvent");
  RegisterPropertyReadonly("progressItem", PropertyType<ScriptObjectPtr>(), &Self::GetProgressItem, 0, kQuery, "", 0);
  RegisterPropertyReadonly("title", PropertyType<UTF16String>(), &Self::GetTitle, 0, kQuery, "", 0);
}

ScriptObjectPtr ProgressItemTitleChangedEvent::GetProgressItem() const {
  return CreateProgressItemObject(Get<0>(), GetContextHdl());
}
// Position 1 is the title in this message, where the value-changed message has its status; an
// index is valid only for its own event class.
UTF16String ProgressItemTitleChangedEvent::GetTitle() const { return zorvcore::UTF8to16(Get<1>()); }

}  // namespace zorvappsupport::scripting
