/*
 * Wraps one progress category for scripts and holds it weakly, so a script that keeps the object
 * does not keep the category alive. CreateProgressCategoryObject makes the wrapper and sets its
 * category, and ScriptCastObject leads back to the model pointer when the wrapper is passed as an
 * argument. In between, members lock the category, call the model and convert the result, with
 * titles and ids going between UTF-16 and UTF-8. Once the category is gone they answer with false,
 * zero, an empty string, an empty list or null.
 */
#include "zorvappsupport/scripting/src/ProgressCategoryScriptObject.h"

#include <zorvcore/Base64.h>
#include <zorvcore/FileUtils.h>
#include <zorvscripting/ScriptObjectFactory.h>
#include <zorvscripting/dom/GUIDObject.h>

#include "zorvappsupport/scripting/src/ModelAccess.h"
#include "zorvappsupport/scripting/src/ProgressItemScriptObject.h"

namespace zorvappsupport::scripting {
namespace {

using namespace zorvscripting::definition;
using zorvcore::UTF16String;
using zorvscripting::ParameterType;
using zorvscripting::PropertyType;
using zorvscripting::ScriptObjectPtr;

// Names the class for the registrar, the constructor and the factory call, and also feeds the hash
// of objects whose category is gone.
constexpr std::string_view kClassName = "ProgressCategory";

zorvscripting::factory::ScriptObjectDefinitionRegistrar sRegistrar(
    std::make_unique<zorvscripting::factory::ScriptObjectDefinitionInitiator<ProgressCategoryScriptObject>>(
        std::string(kClassName), "ProgressCategory class"));

}  // namespace

// Turns a script GUID object into the model's id type. The container's script object uses it too,
// so ids are read the same way in both classes.
zorvcore::utility::Guid ReferenceIdFromScript(const ScriptObjectPtr& referenceId) {
  return zorvscripting::zorv_scripting_cast<zorvcore::utility::Guid>(referenceId, true);
}

// The object starts without a category and behaves as if its category were gone until
// CreateProgressCategoryObject sets one.
ProgressCategoryScriptObject::ProgressCategoryScriptObject() : ScriptObject(std::string(kClassName)) {}

// Binds the script names to the members. Only cancelProgress is registered with the action thread
// option; the members that create or remove items use the query option like the readers.
void ProgressCategoryScriptObject::DefineScriptObject() {
  using Self = ProgressCategoryScriptObject;
  SetNamespace("zorvappsupport", 0);
  RegisterMethod("hasPendingJobs", Parameters(), PropertyType<bool>(), &Self::HasPendingJobs, 0, kQuery,
                 "Check if the progress category has any pending jobs.", 0);
  RegisterMethod("createProgressItem", Parameters(ParameterType<UTF16String>("title")), PropertyType<ScriptObjectPtr>(),
                 &Self::CreateProgressItem, 0, kQuery, "Create a new progress item with the given title.", 0);
  RegisterMethod("createProgressItemWithReferenceId",
                 Parameters(ParameterType<UTF16String>("title"), ParameterType<ScriptObjectPtr>("referenceId")),
                 PropertyType<ScriptObjectPtr>(), &Self::CreateProgressItemWithReferenceId, 0, kQuery,
                 "Create a new progress item with the given title and reference id.", 0);
  RegisterMethod("getTotalJobs", Parameters(), PropertyType<std::int64_t>(), &Self::GetTotalJobs, 0, kQuery,
                 "Counts all progress items registered in this category.", 0);
  RegisterMethod("hasDoneJobs", Parameters(), PropertyType<bool>(), &Self::HasDoneJobs, 0, kQuery,
                 "Check if the progress category has any completed progress items.", 0);
  RegisterMethod("removeDoneJobs", Parameters(), PropertyType<bool>(), &Self::RemoveDoneJobs, 0, kQuery,
                 "Remove the completed progress items from the progress category.", 0);
  RegisterMethod("removeCancelledJobs", Parameters(), PropertyType<bool>(), &Self::RemoveCancelledJobs, 0, kQuery,
                 "Remove the cancelled and failed progress items from the progress category.", 0);
  RegisterMethod("removeProgressItem", Parameters(ParameterType<ScriptObjectPtr>("inProgressItem")),
                 PropertyType<bool>(), &Self::RemoveProgressItem, 0, kQuery,
                 "Remove the specified progress item from the progress category.", 0);
  RegisterMethod("getValue", Parameters(), PropertyType<float>(), &Self::GetValue, 0, kQuery,
                 "Get the cumulative progress value of the progress category.", 0);
  RegisterMethod("getTitle", Parameters(), PropertyType<UTF16String>(), &Self::GetTitle, 0, kQuery,
                 "Get the title of the progress category.", 0);
  RegisterMethod("supportsCancellation", Parameters(), PropertyType<bool>(), &Self::SupportsCancellation, 0, kQuery,
                 "Check if the progress category can be cancelled.", 0);
  RegisterMethod("cancelProgress", Parameters(), PropertyType<bool>(), &Self::CancelProgress, 0, kAction,
                 "Cancel all jobs being reported under this progress category.", 0);
  // Registered as a read-only property, so scripts read it without a call, unlike getTitle.
  RegisterPropertyReadonly("id", PropertyType<UTF16String>(), &Self::GetId, 0, kQuery,
                           "Get the unique category id of the progress category.", 0);
  RegisterMethod("getProgressItems", Parameters(), PropertyType<std::vector<ScriptObjectPtr>>(),
                 &Self::GetProgressItems, 0, kQuery, "Get all the progress items in this progress category.", 0);
  RegisterMethod("getOverallProgressItem", Parameters(), PropertyType<ScriptObjectPtr>(), &Self::GetOverallProgressItem,
                 0, kQuery,
                 "Get a progress item that represents all the progress in this category encapsulated in a single "
                 "item.",
                 0);
  RegisterMethod("getProgressItemFromReferenceID", Parameters(ParameterType<ScriptObjectPtr>("referenceGuid")),
                 PropertyType<ScriptObjectPtr>(), &Self::GetProgressItemFromReferenceID, 0, kQuery,
                 "Retrieve a progress item by it's reference ID. The returned object can be null in case there is no "
                 "progress item under this reference id.",
                 0);
  RegisterMethod("showOnlyStatusColumn", Parameters(), PropertyType<bool>(), &Self::ShowOnlyStatusColumn, 0, kQuery,
                 "Indicates that this progress category will only show the status column.", 0);
  RegisterMethod("showInHeaderBar", Parameters(), PropertyType<bool>(), &Self::ShowInHeaderBar, 0, kQuery,
                 "Indicates that this progress category will be shown in the header bar progress panel", 0);
  RegisterMethod("isIndeterminateProgress", Parameters(), PropertyType<bool>(), &Self::IsIndeterminateProgress, 0,
                 kQuery, "Check progress category has progress item that has been configured as unknown progress.", 0);
  RegisterMethod("getIcon", Parameters(), PropertyType<UTF16String>(), &Self::GetIcon, 0, kQuery,
                 "Get the icon of the progress category as base64 encoded svg.", 0);
}

// Lets a cast of this script object yield the model category. If the category is gone, the output
// is left empty and the false result reports that there is nothing to cast to.
bool ProgressCategoryScriptObject::ScriptCastObject(std::shared_ptr<ProgressCategory>& out) const {
  out = mCategory.lock();
  return out != nullptr;
}

// Compares the categories behind the objects, not the script objects themselves. Each read hands
// out a new wrapper, so two wrappers of one category must still count as equal. Without a live
// category, this object equals one whose cast yields no category either.
bool ProgressCategoryScriptObject::IsEqual(const zorvscripting::ScriptObject& other) const {
  const auto otherCategory = zorvscripting::zorv_scripting_cast<std::shared_ptr<ProgressCategory>>(&other, true);
  if (const auto category = mCategory.lock()) return category == otherCategory;
  return otherCategory == nullptr;
}

// Has to agree with IsEqual: wrappers of one live category hash the same address, and all wrappers
// without a category share the hash of the class name.
std::size_t ProgressCategoryScriptObject::Hash() const {
  if (const auto category = mCategory.lock()) return HashOfAddress(category.get());
  return HashOfText(kClassName);
}

// Wraps an item for this object's context. Null stays null, so scripts can test the result
// directly and never receive a wrapper made around no item.
ScriptObjectPtr ProgressCategoryScriptObject::ItemObject(const std::shared_ptr<utility::ProgressItem>& item) const {
  return item ? CreateProgressItemObject(item, GetContextHdl()) : nullptr;
}

bool ProgressCategoryScriptObject::HasPendingJobs() const {
  return IfAlive(mCategory, false, [](auto& category) { return category.HasPendingJobs(); });
}

// A null result means that the category is gone or that it returned no item.
ScriptObjectPtr ProgressCategoryScriptObject::CreateProgressItem(const UTF16String& title) {
  return IfAlive(mCategory, ScriptObjectPtr(),
                 [&](auto& category) { return ItemObject(category.CreateProgressItem(zorvcore::UTF16to8(title))); });
}

ScriptObjectPtr ProgressCategoryScriptObject::CreateProgressItemWithReferenceId(const UTF16String& title,
                                                                                const ScriptObjectPtr& referenceId) {
  // The id is converted before the category is checked, so an argument of the wrong kind is
  // noticed even when the category no longer exists.
  const auto guid = ReferenceIdFromScript(referenceId);
  return IfAlive(mCategory, ScriptObjectPtr(), [&](auto& category) {
    return ItemObject(category.CreateProgressItemWithReference(zorvcore::UTF16to8(title), guid));
  });
}

// The type of the empty value decides the result type, so the model's count is converted to 64
// bits inside IfAlive.
std::int64_t ProgressCategoryScriptObject::GetTotalJobs() const {
  return IfAlive(mCategory, std::int64_t{0}, [&](auto& category) { return category.GetProgressItemCount(); });
}

bool ProgressCategoryScriptObject::HasDoneJobs() const {
  return IfAlive(mCategory, false, [](auto& category) { return category.HasDoneJobs(); });
}

// True means the category was there to be asked, not that an item was removed; HasDoneJobs answers
// that question beforehand.
bool ProgressCategoryScriptObject::RemoveDoneJobs() {
  return IfAlive(mCategory, false, [&](auto& category) {
    category.RemoveDoneJobs();
    return true;
  });
}

// As with RemoveDoneJobs, true only tells that the category still existed.
bool ProgressCategoryScriptObject::RemoveCancelledJobs() {
  return IfAlive(mCategory, false, [&](auto& category) {
    category.RemoveCancelledJobs();
    return true;
  });
}

// Unlike the members that take an id, this one checks the category first, so with the category
// gone it returns false without looking at the argument.
bool ProgressCategoryScriptObject::RemoveProgressItem(const ScriptObjectPtr& progressItem) {
  const auto category = mCategory.lock();
  if (!category) return false;
  const auto item = zorvscripting::zorv_scripting_cast<std::shared_ptr<utility::ProgressItem>>(progressItem, true);
  if (!item) return false;
  // The flag is set before the item is taken out, so it is already in place while the category
  // handles the removal.
  item->SetRemoveAfterComplete(true);
  category->RemoveProgressItem(item);
  return true;
}

// A category that is gone reads as 0, the same answer a live category gives when its value is 0.
float ProgressCategoryScriptObject::GetValue() const {
  return IfAlive(mCategory, 0.0f, [&](auto& category) { return category.GetValue(); });
}

UTF16String ProgressCategoryScriptObject::GetTitle() const {
  return IfAlive(mCategory, UTF16String(), [&](auto& category) { return zorvcore::UTF8to16(category.GetTitle()); });
}

bool ProgressCategoryScriptObject::SupportsCancellation() const {
  return IfAlive(mCategory, false, [](auto& category) { return category.SupportsCancelation(); });
}

// Passes on the category's own answer, so false can mean that the category declined as well as
// that it is gone.
bool ProgressCategoryScriptObject::CancelProgress() {
  return IfAlive(mCategory, false, [](auto& category) { return category.DoCancelProgress(); });
}

UTF16String ProgressCategoryScriptObject::GetId() const {
  return IfAlive(mCategory, UTF16String(),
                 [&](auto& category) { return zorvcore::UTF8to16(category.GetCategoryID()); });
}

std::vector<ScriptObjectPtr> ProgressCategoryScriptObject::GetProgressItems() const {
  std::vector<ScriptObjectPtr> objects;
  // The locked pointer keeps the category alive for the whole walk, even if its last other owner
  // lets go meanwhile.
  if (const auto category = mCategory.lock()) {
    // Each call wraps the items anew; scripts should compare them by equality and not expect the
    // same object twice.
    for (const auto& item : category->GetProgressItems()) objects.push_back(ItemObject(item));
  }
  return objects;
}

// Goes through ItemObject like the other items, so a category that returns no overall item gives
// null.
ScriptObjectPtr ProgressCategoryScriptObject::GetOverallProgressItem() const {
  return IfAlive(mCategory, ScriptObjectPtr(),
                 [&](auto& category) { return ItemObject(category.GetOverallProgressItem()); });
}

// Null covers two cases, a category that is gone and an id that no item in it carries. The id is
// converted first, as in CreateProgressItemWithReferenceId.
ScriptObjectPtr ProgressCategoryScriptObject::GetProgressItemFromReferenceID(const ScriptObjectPtr& referenceGuid) {
  const auto guid = ReferenceIdFromScript(referenceGuid);
  return IfAlive(mCategory, ScriptObjectPtr(),
                 [&](auto& category) { return ItemObject(category.GetProgressItemFromReferenceID(guid)); });
}

bool ProgressCategoryScriptObject::ShowOnlyStatusColumn() const {
  return IfAlive(mCategory, false, [](auto& category) { return category.GetShowOnlyStatusColumn(); });
}

bool ProgressCategoryScriptObject::ShowInHeaderBar() const {
  return IfAlive(mCategory, false, [](auto& category) { return category.GetShowInHeaderBar(); });
}

bool ProgressCategoryScriptObject::IsIndeterminateProgress() const {
  return IfAlive(mCategory, false, [](auto& category) { return category.AllJobsUnknownProgress(); });
}

// Reads the icon file on every call and returns its bytes as base64 text. A missing category, an
// empty path, an unreadable file and an empty file all give an empty string, so a script needs
// only one check. Base64 turns three bytes into four characters, so a 300-byte icon becomes at
// least 400 characters. The content is passed on as it is, without a check that it is an SVG.
UTF16String ProgressCategoryScriptObject::GetIcon() const {
  const auto category = mCategory.lock();
  if (!category) return {};
  const auto path = category->GetIconResourcePath();
  if (path.empty()) return {};
  const auto buffer = zorvcore::utility::FileUtils::SimpleReadFileIntoBuffer(zorvcore::UTF8StringView(path));
  if (!buffer || buffer->IsEmpty()) return {};
  return zorvcore::UTF8to16(zorvcore::utility::EncodeBinaryDataToUTF8String(buffer->GetData(), buffer->GetSize()));
}

// The category is assigned through the callback because the factory creates the object without
// arguments. The wrapper stores it weakly, so the caller or the model has to go on owning it. A
// null category is accepted and gives an object that answers as if its category were gone.
ScriptObjectPtr CreateProgressCategoryObject(const std::shared_ptr<ProgressCategory>& category, int contextHdl) {
  return ScriptObjectPtr(
      zorvscripting::utils::CreateScriptObject<ProgressCategoryScriptObject>(
          kClassName, contextHdl, [&](ProgressCategoryScriptObject& created) { created.mCategory = category; })
          .get());
}

}  // namespace zorvappsupport::scripting

// Lets generic conversion code, such as the container's list of categories, turn a category
// pointer into its script object without naming the wrapper class. It only forwards, so both
// routes give the same kind of object.
zorvscripting::ScriptObjectPtr zorvscripting::utility::
    TransformObjectIntoScriptingObject<std::shared_ptr<zorvappsupport::utility::ProgressCategory>>::operator()(
        const std::shared_ptr<zorvappsupport::utility::ProgressCategory>& category, int contextHdl) const {
  return zorvappsupport::scripting::CreateProgressCategoryObject(category, contextHdl);
}
