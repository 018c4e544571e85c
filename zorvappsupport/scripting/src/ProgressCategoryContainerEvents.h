#pragma once
// The events of "ProgressCategoryContainer" objects (global script classes, object flag 512): each carries
// the category (and item) of its message; "progressCategory" and "progressItem" make new script objects in
// the event's context on every read. An event shares ownership of them until the script drops it.

#include <zorvscripting/ScriptObjectMessageRouter.h>

#include <memory>

#include "zorvappsupport/utility/progress/model/ProgressCategory.h"

namespace zorvappsupport::feature::scripting {

using ProgressCategoryRef = std::shared_ptr<utility::ProgressCategory>;
using ProgressItemRef = std::shared_ptr<utility::ProgressItem>;

// An event carrying a category: "ProgressCategoryAddedEvent" and "ProgressCategoryRemovedEvent".
class ProgressCategoryEvent : public zorvscripting::utility::PellixMessageEventObject<ProgressCategoryRef> {
 public:
  using PellixMessageEventObject::PellixMessageEventObject;
  zorvscripting::ScriptObjectPtr GetProgressCategory() const;
};

// An event carrying a category and an item: "ProgressItemAddedEvent" and "ProgressItemRemovedEvent".
class ProgressCategoryItemEvent
    : public zorvscripting::utility::PellixMessageEventObject<ProgressCategoryRef, ProgressItemRef> {
 public:
  using PellixMessageEventObject::PellixMessageEventObject;
  zorvscripting::ScriptObjectPtr GetProgressCategory() const;
  zorvscripting::ScriptObjectPtr GetProgressItem() const;
};

class ProgressCategoryAddedEvent : public ProgressCategoryEvent {
 public:
  ProgressCategoryAddedEvent() : ProgressCategoryEvent("ProgressCategoryAddedEvent") {}
  static void DefineScriptObject();
};

class ProgressCategoryRemovedEvent : public ProgressCategoryEvent {
 public:
  ProgressCategoryRemovedEvent() : ProgressCategoryEvent("ProgressCategoryRemovedEvent") {}
  static void DefineScriptObject();
};

class ProgressItemAddedEvent : public ProgressCategoryItemEvent {
 public:
  ProgressItemAddedEvent() : ProgressCategoryItemEvent("ProgressItemAddedEvent") {}
  static void DefineScriptObject();
};

class ProgressItemRemovedEvent : public ProgressCategoryItemEvent {
 public:
  ProgressItemRemovedEvent() : ProgressCategoryItemEvent("ProgressItemRemovedEvent") {}
  static void DefineScriptObject();
};

}  // namespace zorvappsupport::feature::scripting
