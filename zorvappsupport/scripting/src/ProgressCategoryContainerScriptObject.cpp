/*
 * Gives scripts access to the single progress container by registering the script class with its
 * methods and event keys and forwarding calls to the model. Incoming script objects are cast back
 * to model pointers or ids before the container is called. Outgoing categories and items are
 * wrapped for the context of the object that was called. Pausing and resuming everything is the
 * one operation with its own logic here, a walk over all categories and their items.
 */
#include "zorvappsupport/scripting/src/ProgressCategoryContainerScriptObject.h"

#include <zorvcore/MainThread.h>
#include <zorvscripting/ScriptCast.h>
#include <zorvscripting/ScriptObjectFactory.h>
#include <zorvscripting/ScriptObjectUtils.h>

#include "zorvappsupport/scripting/src/ModelAccess.h"
#include "zorvappsupport/scripting/src/ProgressCategoryContainerEvents.h"
#include "zorvappsupport/scripting/src/ProgressCategoryScriptObject.h"
#include "zorvappsupport/scripting/src/ProgressItemScriptObject.h"
#include "zorvappsupport/utility/progress/model/ProgressCategoryContainer.h"
#include "zorvappsupport/utility/progress/model/ProgressMessages.h"

namespace zorvappsupport::feature::scripting {
namespace {

using namespace zorvscripting::definition;
using utility::ProgressCategory;
using utility::ProgressCategoryContainer;
using utility::ProgressItem;
using utility::ProgressState;
using zorvappsupport::scripting::kAction;
using zorvappsupport::scripting::kQuery;
using zorvcore::UTF16String;
using zorvscripting::ParameterType;
using zorvscripting::PropertyType;
using zorvscripting::ScriptObjectMessageRouter;
using zorvscripting::ScriptObjectPtr;
using zorvscripting::utility::TransformObjectIntoScriptingObject;

// Used by the registrar, the constructor, the event constants and GetContainer, which all have to
// name the same class.
constexpr const char* kClassName = "ProgressCategoryContainer";

// Registers the class during static initialization, before any script can ask for it by name.
zorvscripting::factory::ScriptObjectDefinitionRegistrar sRegistrar(
    std::make_unique<zorvscripting::factory::ScriptObjectDefinitionInitiator<ProgressCategoryContainerScriptObject>>(
        kClassName, "ProgressCategoryContainer class"));

// Fetched anew on each use, so no script object has to store a pointer to the container.
ProgressCategoryContainer& Container() { return ProgressCategoryContainer::GetInstance(); }

// Asks every item in `from` that supports pausing and resuming to go to `to`; whether any could act (none
// can off the main thread, where the item only asserts).
bool MoveAllItems(ProgressState from, ProgressState to) {
  bool asked = false;
  for (const auto& category : Container().GetProgressCategories()) {
    for (const auto& item : category->GetProgressItems()) {
      // Items in any other state are left alone. With two normal items and one already paused, a
      // pause request goes to the two and skips the third.
      if (!item->SupportsPauseAndResume() || item->GetProgressState() != from) continue;
      // A fresh copy for each item, so whatever the call does to its argument cannot carry over to
      // the next one.
      ProgressState requested = to;
      item->DoPauseOrResumeProgress(requested);
      asked = true;
    }
  }
  // The thread is checked after the walk, so off the main thread the items are still asked and
  // only the answer changes to false. With no matching item the answer is false on any thread.
  return asked && zorvcore::threads::CurrentThreadIsMainThread();
}

}  // namespace

ProgressCategoryContainerScriptObject::ProgressCategoryContainerScriptObject()
    : ScriptObjectMessageRouter(kClassName) {}

// Binds script names to member functions. The parameter list of each registration has to follow
// the order and types of the C++ signature, and the names given here are the ones scripts call.
void ProgressCategoryContainerScriptObject::DefineScriptObject() {
  using Self = ProgressCategoryContainerScriptObject;
  SetNamespace("zorvappsupport", 0);
  RegisterMethod("hasDoneJobs", Parameters(), PropertyType<bool>(), &Self::HasDoneJobs, 0, kQuery,
                 "Check if it has any completed jobs", 0);
  RegisterMethod("removeDoneJobs", Parameters(), PropertyType<bool>(), &Self::RemoveDoneJobs, 0, kQuery,
                 "Remove all the completed jobs", 0);
  RegisterMethod("pauseAllProgressItems", Parameters(), PropertyType<bool>(), &Self::PauseAllProgressItems, 0, kAction,
                 "Pause all progress items.", 0);
  RegisterMethod("resumeAllProgressItems", Parameters(), PropertyType<bool>(), &Self::ResumeAllProgressItems, 0,
                 kAction, "Resume all progress items.", 0);
  RegisterMethod("getAllProgressCategories", Parameters(), PropertyType<std::vector<ScriptObjectPtr>>(),
                 &Self::GetAllProgressCategories, 0, kQuery, "Get the list of all the Progress categories.", 0);
  RegisterMethod("removeProgressCategory", Parameters(ParameterType<ScriptObjectPtr>("inProgressCategory")),
                 PropertyType<bool>(), &Self::RemoveProgressCategory, 0, kQuery,
                 "Remove the progress category corresponding to the given ID", 0);
  RegisterMethod("getContainer", Parameters(), PropertyType<ScriptObjectPtr>(), &Self::GetContainer, 1, kQuery,
                 "Get the Progress Category Container object.", 0);
  // The title is declared optional, so a script may leave it out; the method then receives an
  // empty optional.
  RegisterMethod(
      "getOrCreateProgressCategory",
      Parameters(ParameterType<UTF16String>("inCategoryID"), ParameterType<std::optional<UTF16String>>("inTitle")),
      PropertyType<ScriptObjectPtr>(), &Self::GetOrCreateProgressCategory, 0, kQuery,
      "Gets or create the given progress category", 0);
  RegisterMethod("getProgressItemFromReferenceID", Parameters(ParameterType<ScriptObjectPtr>("referenceGuid")),
                 PropertyType<ScriptObjectPtr>(), &Self::GetProgressItemFromReferenceID, 0, kQuery,
                 "Retrieve a progress item by it's reference ID. The returned object can be null in case there is no "
                 "progress item under this reference id.",
                 0);
  // Each entry ties a key that scripts subscribe with to a model message and to the event class
  // that carries that message's values. The event class therefore has to list the same value types
  // as its message.
  RegisterEventTarget({
      ScriptObjectMessageRouter::RegisterMessagingConstant<ProgressCategoryAddedEvent,
                                                           utility::ProgressCategoryAddedMessage>(
          "EVENT_PROGRESS_CATEGORY_ADDED", "ProgressCategoryAddedEvent",
          "Event object for when a new progress category is added.", kClassName),
      ScriptObjectMessageRouter::RegisterMessagingConstant<ProgressCategoryRemovedEvent,
                                                           utility::ProgressCategoryRemovedMessage>(
          "EVENT_PROGRESS_CATEGORY_REMOVED", "ProgressCategoryRemovedEvent",
          "Event object for when a progress category is removed.", kClassName),
      ScriptObjectMessageRouter::RegisterMessagingConstant<ProgressItemAddedEvent, utility::ProgressItemAddedMessage>(
          "EVENT_PROGRESS_ITEM_ADDED", "ProgressItemAddedEvent", "Event object for when a new progress item is added.",
          kClassName),
      ScriptObjectMessageRouter::RegisterMessagingConstant<ProgressItemRemovedEvent,
                                                           utility::ProgressItemRemovedMessage>(
          "EVENT_PROGRESS_ITEM_REMOVED", "ProgressItemRemovedEvent",
          "Event object for when a progress item is removed from the category.", kClassName),
  });
}

// Comparing the type is enough, because every object of this class works on the same container.
bool ProgressCategoryContainerScriptObject::IsEqual(const zorvscripting::ScriptObject& other) const {
  return dynamic_cast<const ProgressCategoryContainerScriptObject*>(&other) != nullptr;
}

// Returning the container's own station is what connects script subscriptions to the messages the
// model sends.
ProgressCategoryContainerScriptObject::StationID ProgressCategoryContainerScriptObject::GetStationID() const {
  return Container().GetStationID();
}

bool ProgressCategoryContainerScriptObject::HasDoneJobs() { return Container().HasDoneJobs(); }

// The answer is true even if there was nothing to remove; HasDoneJobs tells beforehand whether
// there is.
bool ProgressCategoryContainerScriptObject::RemoveDoneJobs() {
  Container().RemoveDoneJobs();
  return true;
}

// Only items in the normal state are asked, so a second call in a row finds nothing to do once the
// first has taken effect.
bool ProgressCategoryContainerScriptObject::PauseAllProgressItems() {
  return MoveAllItems(ProgressState::kNormal, ProgressState::kPaused);
}

// The state requested is kResumed, not kNormal. PauseAllProgressItems looks for kNormal, so it
// picks a resumed item up again only once that item reports kNormal.
bool ProgressCategoryContainerScriptObject::ResumeAllProgressItems() {
  return MoveAllItems(ProgressState::kPaused, ProgressState::kResumed);
}

// Builds a new script object for each category on every call, in the container's order. An empty
// container gives an empty list.
std::vector<ScriptObjectPtr> ProgressCategoryContainerScriptObject::GetAllProgressCategories() {
  std::vector<ScriptObjectPtr> objects;
  for (const auto& category : Container().GetProgressCategories()) {
    objects.push_back(
        TransformObjectIntoScriptingObject<std::shared_ptr<ProgressCategory>>()(category, GetContextHdl()));
  }
  return objects;
}

// Null is answered with false. For a category the answer is true once the container has been
// called, whether or not it still held that category.
bool ProgressCategoryContainerScriptObject::RemoveProgressCategory(const ScriptObjectPtr& progressCategory) {
  const auto category = zorvscripting::zorv_scripting_cast<std::shared_ptr<ProgressCategory>>(progressCategory, true);
  if (!category) return false;
  Container().RemoveProgressCategory(category);
  return true;
}

// Returns a new object for this context, not this one; IsEqual makes the two compare equal.
ScriptObjectPtr ProgressCategoryContainerScriptObject::GetContainer() {
  // The temporary returned by CreateScriptObject lives until the whole return expression is done,
  // so the raw pointer is still valid when ScriptObjectPtr is built from it.
  return ScriptObjectPtr(
      zorvscripting::utils::CreateScriptObject<ProgressCategoryContainerScriptObject>(kClassName, GetContextHdl())
          .get());
}

ScriptObjectPtr ProgressCategoryContainerScriptObject::GetOrCreateProgressCategory(
    const UTF16String& categoryID, const std::optional<UTF16String>& title) {
  // The model works in UTF-8, so both strings are converted. A call with the id "export" and no
  // title passes "export" and an empty title.
  const auto category = Container().GetOrCreateProgressCategory(zorvcore::UTF16to8(categoryID),
                                                                zorvcore::UTF16to8(title.value_or(UTF16String())));
  return TransformObjectIntoScriptingObject<std::shared_ptr<ProgressCategory>>()(category, GetContextHdl());
}

// An unknown id gives null. The check comes before the conversion, so a script gets a plain null
// and not an object without an item behind it.
ScriptObjectPtr ProgressCategoryContainerScriptObject::GetProgressItemFromReferenceID(
    const ScriptObjectPtr& referenceGuid) {
  const auto guid = zorvappsupport::scripting::ReferenceIdFromScript(referenceGuid);
  const auto item = Container().GetProgressItemFromReferenceID(guid);
  if (!item) return nullptr;
  return TransformObjectIntoScriptingObject<std::shared_ptr<ProgressItem>>()(item, GetContextHdl());
}

}  // namespace zorvappsupport::feature::scripting
