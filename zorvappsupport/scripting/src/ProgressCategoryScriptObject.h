#pragma once
// ProgressCategoryScriptObject: the script class "ProgressCategory" (zorvappsupport.ProgressCategory), one
// progress category as scripts see it.
//
// Contract:
// - Holds the category weakly: every member first locks it and, when it is gone, answers the empty result
//   (false, 0, empty text, null, an empty array). Set once by CreateProgressCategoryObject; no lock of its own.
// - Identity: objects of one category are equal and hash as FNV-1a of its address; once the category is gone
//   the hash becomes that of the text "ProgressCategory" and the object equals only objects whose category is
//   gone too. Comparing with an object of another class asserts and raises ParameterErrorException.
// - Reference-id arguments take null (the nil Guid) or a GUID object; anything else asserts and raises
//   ParameterErrorException, also when the category is gone. removeProgressItem takes null or a
//   "ProgressItem" object, with the same rule while the category lives.
// - Every member that answers items makes new "ProgressItem" objects; getIcon reads and encodes the icon
//   file on every call (an unreadable file gives the empty text).

#include <zorvscripting/ScriptCast.h>
#include <zorvscripting/ScriptObject.h>
#include <zorvscripting/ScriptObjectUtils.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/utility/progress/model/ProgressCategory.h"

namespace zorvappsupport::scripting {

using zorvappsupport::utility::ProgressCategory;

class ProgressCategoryScriptObject : public zorvscripting::ScriptObject,
                                     public zorvscripting::ScriptCastInterface<std::shared_ptr<ProgressCategory>> {
 public:
  ProgressCategoryScriptObject();
  static void DefineScriptObject();

  bool ScriptCastObject(std::shared_ptr<ProgressCategory>& out) const override;
  bool IsEqual(const zorvscripting::ScriptObject& other) const override;
  std::size_t Hash() const override;

  bool HasPendingJobs() const;
  zorvscripting::ScriptObjectPtr CreateProgressItem(const zorvcore::UTF16String& title);
  zorvscripting::ScriptObjectPtr CreateProgressItemWithReferenceId(const zorvcore::UTF16String& title,
                                                                   const zorvscripting::ScriptObjectPtr& referenceId);
  std::int64_t GetTotalJobs() const;
  bool HasDoneJobs() const;
  bool RemoveDoneJobs();
  bool RemoveCancelledJobs();
  bool RemoveProgressItem(const zorvscripting::ScriptObjectPtr& progressItem);
  float GetValue() const;
  zorvcore::UTF16String GetTitle() const;
  bool SupportsCancellation() const;
  bool CancelProgress();
  zorvcore::UTF16String GetId() const;
  std::vector<zorvscripting::ScriptObjectPtr> GetProgressItems() const;
  zorvscripting::ScriptObjectPtr GetOverallProgressItem() const;
  zorvscripting::ScriptObjectPtr GetProgressItemFromReferenceID(const zorvscripting::ScriptObjectPtr& referenceGuid);
  bool ShowOnlyStatusColumn() const;
  bool ShowInHeaderBar() const;
  bool IsIndeterminateProgress() const;
  zorvcore::UTF16String GetIcon() const;

 private:
  friend zorvscripting::ScriptObjectPtr CreateProgressCategoryObject(const std::shared_ptr<ProgressCategory>& category,
                                                                     int contextHdl);

  zorvscripting::ScriptObjectPtr ItemObject(const std::shared_ptr<utility::ProgressItem>& item) const;

  std::weak_ptr<ProgressCategory> mCategory;
};

// A new "ProgressCategory" object for `category` in the context of `contextHdl` (null when it is gone).
ZORVAPPSUPPORT_API zorvscripting::ScriptObjectPtr CreateProgressCategoryObject(
    const std::shared_ptr<ProgressCategory>& category, int contextHdl);

// A reference-id argument as a Guid: null gives the nil Guid, a GUID object its GUID (nil when its text is no
// GUID); any other object asserts and raises ParameterErrorException.
zorvcore::utility::Guid ReferenceIdFromScript(const zorvscripting::ScriptObjectPtr& referenceId);

}  // namespace zorvappsupport::scripting

template <>
struct ZORVAPPSUPPORT_API zorvscripting::utility::TransformObjectIntoScriptingObject<
    std::shared_ptr<zorvappsupport::utility::ProgressCategory>> {
  zorvscripting::ScriptObjectPtr operator()(const std::shared_ptr<zorvappsupport::utility::ProgressCategory>& category,
                                            int contextHdl) const;
};
