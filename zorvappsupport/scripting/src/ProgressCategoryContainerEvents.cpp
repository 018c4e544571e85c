/*
 * Registers the four progress event classes with the script engine and builds the script objects
 * their properties return. The registrars run during static initialization, and each class's
 * DefineScriptObject hands its name to one of two shared helpers. When a script reads a property,
 * the getter takes the model pointer out of the event's message values and wraps it for the
 * event's context.
 */
#include "zorvappsupport/scripting/src/ProgressCategoryContainerEvents.h"

#include <zorvscripting/ScriptObjectFactory.h>

#include "zorvappsupport/scripting/src/ModelAccess.h"
#include "zorvappsupport/scripting/src/ProgressCategoryScriptObject.h"
#include "zorvappsupport/scripting/src/ProgressItemScriptObject.h"

namespace zorvappsupport::feature::scripting {
namespace {

using namespace zorvscripting::definition;
using zorvappsupport::scripting::kQuery;
using zorvscripting::PropertyType;
using zorvscripting::ScriptObjectPtr;
using zorvscripting::factory::ScriptObjectDefinitionInitiator;
using zorvscripting::factory::ScriptObjectDefinitionRegistrar;

// The four registrations differ only in class, name and description; the event flag is set here
// once for them all.
template <typename Event>
std::unique_ptr<ScriptObjectDefinitionInitiator<Event>> EventInitiator(const char* name, const char* description) {
  return std::make_unique<ScriptObjectDefinitionInitiator<Event>>(name, description, zorvscripting::kEventObjectFlag);
}

// Constructing these namespace-scope objects does the registering, so no explicit call is needed.
// The name is the same one the class passes to its base constructor and to its definition helper.
ScriptObjectDefinitionRegistrar sCategoryAdded(EventInitiator<ProgressCategoryAddedEvent>(
    "ProgressCategoryAddedEvent", "Event object for when a new progress category is added."));
ScriptObjectDefinitionRegistrar sCategoryRemoved(EventInitiator<ProgressCategoryRemovedEvent>(
    "ProgressCategoryRemovedEvent", "Event object for when a progress category is removed."));
ScriptObjectDefinitionRegistrar sItemAdded(EventInitiator<ProgressItemAddedEvent>(
    "ProgressItemAddedEvent", "Event object for when a new progress item is added."));
ScriptObjectDefinitionRegistrar sItemRemoved(EventInitiator<ProgressItemRemovedEvent>(
    "ProgressItemRemovedEvent", "Event object for when a progress item is removed from the category."));

// Shared by the added and removed events. The getter belongs to their common base class, so one
// member pointer serves both.
void DefineCategoryEvent(const char* eventClass) {
  SetNamespace("zorvappsupport", 0x10000);
  SetNamespace(eventClass, 0);
  RegisterPropertyReadonly("progressCategory", PropertyType<ScriptObjectPtr>(),
                           &ProgressCategoryEvent::GetProgressCategory, 0, kQuery, "", 0);
}

// Same scheme for the two item events, which offer the item next to its category.
void DefineCategoryItemEvent(const char* eventClass) {
  SetNamespace("zorvappsupport", 0x10000);
  SetNamespace(eventClass, 0);
  RegisterPropertyReadonly("progressCategory", PropertyType<ScriptObjectPtr>(),
                           &ProgressCategoryItemEvent::GetProgressCategory, 0, kQuery, "", 0);
  RegisterPropertyReadonly("progressItem", PropertyType<ScriptObjectPtr>(), &ProgressCategoryItemEvent::GetProgressItem,
                           0, kQuery, "", 0);
}

}  // namespace

// Index 0 is the category, the only value in this event's template list.
ScriptObjectPtr ProgressCategoryEvent::GetProgressCategory() const {
  return zorvappsupport::scripting::CreateProgressCategoryObject(Get<0>(), GetContextHdl());
}

ScriptObjectPtr ProgressCategoryItemEvent::GetProgressCategory() const {
  return zorvappsupport::scripting::CreateProgressCategoryObject(Get<0>(), GetContextHdl());
}

// Index 1 is the item, because the base class lists the category first. Changing that order in the
// header would mean changing the indexes here.
ScriptObjectPtr ProgressCategoryItemEvent::GetProgressItem() const {
  return zorvappsupport::scripting::CreateProgressItemObject(Get<1>(), GetContextHdl());
}

// Each class passes its own name, as the helpers cannot tell from the shared base which event they
// are defining.
void ProgressCategoryAddedEvent::DefineScriptObject() { DefineCategoryEvent("ProgressCategoryAddedEvent"); }
void ProgressCategoryRemovedEvent::DefineScriptObject() { DefineCategoryEvent("ProgressCategoryRemovedEvent"); }
void ProgressItemAddedEvent::DefineScriptObject() { DefineCategoryItemEvent("ProgressItemAddedEvent"); }
void ProgressItemRemovedEvent::DefineScriptObject() { DefineCategoryItemEvent("ProgressItemRemovedEvent"); }

}  // namespace zorvappsupport::feature::scripting
