#pragma once
// The events of "ProgressItem" objects (global script classes, object flag 512): each carries the values of
// the message it stands for and hands them to the script as read-only properties; "progressItem" makes a
// new "ProgressItem" object in the event's context on every read. An event shares ownership of its item
// until the script drops it.

#include <zorvscripting/ScriptObjectMessageRouter.h>

#include <memory>

#include "zorvappsupport/utility/progress/model/ProgressItem.h"

namespace zorvappsupport::scripting {

using ProgressItemRef = std::shared_ptr<utility::ProgressItem>;

// "ProgressItemValueChangedEvent": "progressItem", "status", "value" as posted.
class ProgressItemValueChangedEvent
    : public zorvscripting::utility::PellixMessageEventObject<ProgressItemRef, zorvcore::UTF8String, float> {
 public:
  ProgressItemValueChangedEvent();
  static void DefineScriptObject();
  zorvscripting::ScriptObjectPtr GetProgressItem() const;
  zorvcore::UTF16String GetStatus() const;
  float GetValue() const;
};

// "ProgressItemCancelledEvent": "progressItem".
class ProgressItemCancelledEvent : public zorvscripting::utility::PellixMessageEventObject<ProgressItemRef> {
 public:
  ProgressItemCancelledEvent();
  static void DefineScriptObject();
  zorvscripting::ScriptObjectPtr GetProgressItem() const;
};

// "ProgressItemTitleChangedEvent": "progressItem", "title" as posted.
class ProgressItemTitleChangedEvent
    : public zorvscripting::utility::PellixMessageEventObject<ProgressItemRef, zorvcore::UTF8String> {
 public:
  ProgressItemTitleChangedEvent();
  static void DefineScriptObject();
  zorvscripting::ScriptObjectPtr GetProgressItem() const;
  zorvcore::UTF16String GetTitle() const;
};

}  // namespace zorvappsupport::scripting
