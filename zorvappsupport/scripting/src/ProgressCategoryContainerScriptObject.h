#pragma once
// ProgressCategoryContainerScriptObject: the script class "ProgressCategoryContainer"
// (zorvappsupport.ProgressCategoryContainer), the process-wide progress container as scripts see it.
//
// Contract:
// - No state of its own: every member works on ProgressCategoryContainer::GetInstance() and hands categories
//   and items out as new "ProgressCategory" and "ProgressItem" objects. All container objects are equal.
// - removeProgressCategory takes null or a "ProgressCategory" object, getProgressItemFromReferenceID null or
//   a GUID object; anything else asserts and raises ParameterErrorException.
// - pauseAllProgressItems and resumeAllProgressItems ask the items that can act (pause: normal items that
//   support pausing; resume: paused ones) and answer whether any was asked; off the main thread no item can
//   act, so they answer false.
// - "subscribeToEvent" with one of the four keys makes the object hear the container's station: categories and
//   items added and removed, on the main thread.

#include <zorvscripting/ScriptObjectMessageRouter.h>

#include <optional>
#include <vector>

namespace zorvappsupport::feature::scripting {

class ProgressCategoryContainerScriptObject : public zorvscripting::ScriptObjectMessageRouter {
 public:
  ProgressCategoryContainerScriptObject();
  static void DefineScriptObject();

  bool IsEqual(const zorvscripting::ScriptObject& other) const override;
  StationID GetStationID() const override;

  bool HasDoneJobs();
  bool RemoveDoneJobs();
  bool PauseAllProgressItems();
  bool ResumeAllProgressItems();
  std::vector<zorvscripting::ScriptObjectPtr> GetAllProgressCategories();
  bool RemoveProgressCategory(const zorvscripting::ScriptObjectPtr& progressCategory);
  zorvscripting::ScriptObjectPtr GetContainer();
  zorvscripting::ScriptObjectPtr GetOrCreateProgressCategory(const zorvcore::UTF16String& categoryID,
                                                             const std::optional<zorvcore::UTF16String>& title);
  zorvscripting::ScriptObjectPtr GetProgressItemFromReferenceID(const zorvscripting::ScriptObjectPtr& referenceGuid);
};

}  // namespace zorvappsupport::feature::scripting
