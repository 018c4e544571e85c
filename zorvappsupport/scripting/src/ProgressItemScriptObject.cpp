/*
 * Binds one progress item of the model to the script engine. DefineScriptObject tells the engine
 * which script name leads to which method, and CreateProgressItemObject makes the objects and ties
 * each to its item. A call from a script then passes through IfAlive, which runs a small lambda on
 * the locked item or returns the given fallback, with text converted between the script's UTF-16
 * and the model's UTF-8 on the way. No progress data is kept here, so reads show the item's
 * present state and two calls in a row may differ.
 */
#include "zorvappsupport/scripting/src/ProgressItemScriptObject.h"

#include <zorvcore/MainThread.h>
#include <zorvscripting/ScriptObjectFactory.h>
#include <zorvscripting/dom/GUIDObject.h>

#include <cstring>

#include "zorvappsupport/scripting/src/ModelAccess.h"
#include "zorvappsupport/scripting/src/ProgressItemEvents.h"
#include "zorvappsupport/utility/progress/model/ProgressMessages.h"

namespace zorvappsupport::scripting {
namespace {

using namespace zorvscripting::definition;
using utility::ProgressState;
using zorvcore::UTF16String;
using zorvscripting::ParameterType;
using zorvscripting::PropertyType;
using zorvscripting::ScriptObjectMessageRouter;
using zorvscripting::ScriptObjectPtr;

// One constant serves the registrar, the constructor, the factory call and the event constants, so
// that the name an object is created under is the name its definition was registered under.
constexpr const char* kClassName = "ProgressItem";
// Answered as the reference id of an item that is gone, so that scripts get a GUID object in that
// case too instead of null.
constexpr const char* kNilGuidText = "00000000-0000-0000-0000-000000000000";

zorvscripting::factory::ScriptObjectDefinitionRegistrar sRegistrar(
    std::make_unique<zorvscripting::factory::ScriptObjectDefinitionInitiator<ProgressItemScriptObject>>(
        kClassName, "Collection of Progress Item properties and methods to pause, resume and cancel progress items."));

// These two helpers are the border between the encodings: model text goes out through
// ToScriptText, and script arguments come in through FromScriptText before the item sees them.
UTF16String ToScriptText(const zorvcore::UTF8String& text) { return zorvcore::UTF8to16(text); }
zorvcore::UTF8String FromScriptText(const UTF16String& text) { return zorvcore::UTF16to8(text); }

constexpr std::uint64_t kFNVOffset = 14695981039346656037ull;
constexpr std::uint64_t kFNVPrime = 1099511628211ull;

// FNV-1a mixes the byte in first and multiplies afterwards; swapping the two steps gives plain
// FNV-1 and different hashes. The multiplication is meant to wrap modulo 2^64, which is well
// defined for unsigned integers. With size 0 the loop is skipped and the offset basis itself is
// the result. The single byte "a" gives 0xaf63dc4c8601ec8c.
std::uint64_t FNV1a(const unsigned char* bytes, std::size_t size) {
  std::uint64_t hash = kFNVOffset;
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= bytes[i];
    hash *= kFNVPrime;
  }
  return hash;
}

}  // namespace

// Takes the address apart by shifting rather than by copying its memory, so the byte order of the
// machine does not matter. Address 0x1234 is hashed as 34 12 00 00 00 00 00 00. Where pointers
// have 32 bits, the upper four bytes come out as zero. A null address is valid input and hashes
// eight zero bytes, which does not give 0.
std::uint64_t HashOfAddress(const void* address) {
  auto value = reinterpret_cast<std::uintptr_t>(address);
  unsigned char bytes[8];
  for (unsigned char& byte : bytes) {
    byte = static_cast<unsigned char>(value & 0xff);
    value >>= 8;
  }
  return FNV1a(bytes, sizeof bytes);
}

// Uses the length of the view, so the text needs no terminator and embedded zero bytes count. An
// empty text gives the bare offset basis.
std::uint64_t HashOfText(std::string_view text) {
  return FNV1a(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

ProgressItemScriptObject::ProgressItemScriptObject() : ScriptObjectMessageRouter(kClassName) {}

// Static because it describes the class, not one object. Members that only read are registered as
// kQuery, those that ask the item to change as kAction; a new member should follow the same split.
// Parameter types are listed in the order of the C++ arguments and have to be kept in step with
// the method's signature.
void ProgressItemScriptObject::DefineScriptObject() {
  using Self = ProgressItemScriptObject;
  SetNamespace("zorvappsupport", 0);
  RegisterPropertyReadonly("referenceId", PropertyType<ScriptObjectPtr>(), &Self::GetReferenceId, 0, kQuery,
                           "Get the ID of the Progress Item.", 0);
  RegisterMethod("getValue", Parameters(), PropertyType<float>(), &Self::GetValue, 0, kQuery,
                 "Get the progress value of the progress item.", 0);
  RegisterMethod("getMaxValue", Parameters(), PropertyType<float>(), &Self::GetMaxValue, 0, kQuery,
                 "Get the maximum progress value of the progress item.", 0);
  RegisterMethod("getStatusMessage", Parameters(), PropertyType<UTF16String>(), &Self::GetStatusMessage, 0, kQuery,
                 "Get the status message of the progress item.", 0);
  RegisterMethod("getTitle", Parameters(), PropertyType<UTF16String>(), &Self::GetTitle, 0, kQuery,
                 "Get the title of the progress item.", 0);
  RegisterMethod("getProgressState", Parameters(), PropertyType<std::uint32_t>(), &Self::GetProgressState, 0, kQuery,
                 "Get the progress state of the progress item.", 0);
  RegisterPropertyReadonly("creationTime", PropertyType<UTF16String>(), &Self::GetCreationTime, 0, kQuery,
                           "Get the creation time of this item in  ISO 8601 format (YYYY-MM-DDTHH:mm:ss.sssZ) that "
                           "can be converted to a date object.",
                           0);
  RegisterMethod("isComplete", Parameters(), PropertyType<bool>(), &Self::IsComplete, 0, kQuery,
                 "Check whether the progress item has finished executing.", 0);
  RegisterMethod("isInProgress", Parameters(), PropertyType<bool>(), &Self::IsInProgress, 0, kQuery,
                 "Check if the progress item has started execution but not yet complete.", 0);
  RegisterMethod("isIndeterminateProgress", Parameters(), PropertyType<bool>(), &Self::IsIndeterminateProgress, 0,
                 kQuery, "Check if the progress item has been configured as unknown progress.", 0);
  RegisterMethod("isPending", Parameters(), PropertyType<bool>(), &Self::IsPending, 0, kQuery,
                 "Check if the progress item is waiting to start or has started but not yet complete.", 0);
  RegisterMethod("supportsCancellation", Parameters(), PropertyType<bool>(), &Self::SupportsCancellation, 0, kQuery,
                 "Check if the progress item can be cancelled.", 0);
  RegisterMethod("supportsPauseAndResume", Parameters(), PropertyType<bool>(), &Self::SupportsPauseAndResume, 0, kQuery,
                 "Check if the progress item can be paused/resumed.", 0);
  RegisterMethod("cancelProgress", Parameters(), PropertyType<bool>(), &Self::CancelProgress, 0, kAction,
                 "Cancel the job being reported by this progress item", 0);
  RegisterMethod("pauseOrResumeProgress", Parameters(ParameterType<std::uint32_t>("inProgresState")),
                 PropertyType<bool>(), &Self::PauseOrResumeProgress, 0, kAction,
                 "Pause or resume the progress job based on the state provided.", 0);
  RegisterMethod("setProgressStatus", Parameters(ParameterType<float>("value"), ParameterType<float>("maxValue")),
                 PropertyType<bool>(), &Self::SetProgressStatus, 0, kAction,
                 "Set the progress value and maximum value for the progress item.", 0);
  RegisterMethod("setProgressStatusAndToolTip",
                 Parameters(ParameterType<float>("value"), ParameterType<float>("maxValue"),
                            ParameterType<UTF16String>("statusMessage"), ParameterType<UTF16String>("toolTip")),
                 PropertyType<bool>(), &Self::SetProgressStatusAndToolTip, 0, kAction,
                 "Set the progress value, maximum value, status message and tooltip for the progress item.", 0);
  RegisterMethod("setUnknownProgress", Parameters(ParameterType<UTF16String>("statusMessage")), PropertyType<bool>(),
                 &Self::SetUnknownProgress, 0, kAction, "Set the progress item to unknown progress state.", 0);
  RegisterMethod("setToolTip", Parameters(ParameterType<UTF16String>("toolTip")), PropertyType<bool>(),
                 &Self::SetToolTip, 0, kAction, "Set the tooltip for the progress item.", 0);
  RegisterMethod("setType", Parameters(ParameterType<zorvcore::utility::Guid>("type")), PropertyType<bool>(),
                 &Self::SetType, 0, kAction, "Set the type for the progress item.", 0);
  RegisterMethod("setStatusMessage", Parameters(ParameterType<UTF16String>("statusMessage")), PropertyType<bool>(),
                 &Self::SetStatusMessage, 0, kAction, "Set the status message for the progress item.", 0);
  RegisterMethod("setTitle", Parameters(ParameterType<UTF16String>("title")), PropertyType<bool>(), &Self::SetTitle, 0,
                 kAction, "Set the title for the progress item.", 0);
  RegisterMethod("setProgressState", Parameters(ParameterType<std::uint32_t>("state")), PropertyType<bool>(),
                 &Self::SetProgressState, 0, kAction, "Set the progress state for the progress item.", 0);
  RegisterMethod("setCancelToolTip", Parameters(ParameterType<UTF16String>("toolTip")), PropertyType<bool>(),
                 &Self::SetCancelToolTip, 0, kAction, "Set the tooltip for the cancel button of the progress item.", 0);

  // The position in this table is the number scripts receive: normal 0, paused 1, resumed 2,
  // waiting 3, failed 4, cancelled 5. GetProgressState and SetProgressState cast between number
  // and ProgressState without a mapping, so the rows must follow the enum's order. A row inserted
  // in the middle would shift the constants after it.
  const std::pair<const char*, const char*> states[] = {
      {"PROGRESS_STATE_NORMAL", "Normal progress state."},   {"PROGRESS_STATE_PAUSED", "Paused progress state."},
      {"PROGRESS_STATE_RESUMED", "Resumed progress state."}, {"PROGRESS_STATE_WAITING", "Waiting progress state."},
      {"PROGRESS_STATE_FAILED", "Failed progress state."},   {"PROGRESS_STATE_CANCELLED", "Cancelled progress state."},
  };
  std::uint32_t value = 0;
  for (const auto& [name, description] : states) {
    RegisterPropertyConst(name, PropertyType<std::uint32_t>(), value++, 1, description, 0);
  }

  // Each entry joins three things: the key scripts subscribe with, the event class they receive,
  // and the message type that triggers it. The event's type list must fit the values of its
  // message, because the event getters fetch them by position.
  RegisterEventTarget({
      ScriptObjectMessageRouter::RegisterMessagingConstant<ProgressItemValueChangedEvent,
                                                           utility::ProgressItemValueChangedMessage>(
          "EVENT_PROGRESS_ITEM_VALUE_CHANGED", "ProgressItemValueChangedEvent",
          "Event object for progress item value changed.", kClassName),
      ScriptObjectMessageRouter::RegisterMessagingConstant<ProgressItemCancelledEvent,
                                                           utility::ProgressItemCancelledMessage>(
          "EVENT_PROGRESS_ITEM_CANCELLED", "ProgressItemCancelledEvent", "Event object for progress item cancelled.",
          kClassName),
      ScriptObjectMessageRouter::RegisterMessagingConstant<ProgressItemTitleChangedEvent,
                                                           utility::ProgressItemTitleChangedMessage>(
          "EVENT_PROGRESS_ITEM_TITLE_CHANGED", "ProgressItemTitleChangedEvent",
          "Event object for progress item title changed.", kClassName),
  });
}

// Gives native code the item behind a script object. On success the caller holds a shared
// reference, which keeps the item alive for as long as it is used; for a gone item, out is null
// and the result is false.
bool ProgressItemScriptObject::ScriptCastObject(std::shared_ptr<ProgressItem>& out) const {
  out = mItem.lock();
  return out != nullptr;
}

// Locks both sides and compares the item pointers, not titles or reference ids, so two items with
// equal contents stay different. With this item alive, a gone item on the other side is null and
// the answer is false; with this item gone, only a null on the other side gives true. The local
// shared pointers keep both items alive during the comparison, so an address cannot be reused in
// between.
bool ProgressItemScriptObject::IsEqual(const zorvscripting::ScriptObject& other) const {
  const auto otherItem = zorvscripting::zorv_scripting_cast<std::shared_ptr<ProgressItem>>(&other, true);
  if (const auto item = mItem.lock()) return item == otherItem;
  return otherItem == nullptr;
}

// Directs subscriptions to the station of this one item, so a script does not hear the events of
// other items. A gone item answers a default StationID.
ProgressItemScriptObject::StationID ProgressItemScriptObject::GetStationID() const {
  return IfAlive(mItem, StationID(), [&](auto& item) { return item.GetStationID(); });
}

// Written without IfAlive because the two cases build the GUID object from different sources: the
// item's own id or the nil text. Both use this object's context.
ScriptObjectPtr ProgressItemScriptObject::GetReferenceId() const {
  if (const auto item = mItem.lock()) return zorvscripting::dom::CreateGUIDObject(item->GetReferenceID(), GetContext());
  return zorvscripting::dom::CreateGUIDObject(zorvcore::Std8ToUTF8String(kNilGuidText), GetContext());
}

float ProgressItemScriptObject::GetValue() const {
  return IfAlive(mItem, 0.0f, [&](auto& item) { return item.GetValue(); });
}

float ProgressItemScriptObject::GetMaxValue() const {
  return IfAlive(mItem, 0.0f, [&](auto& item) { return item.GetMaxValue(); });
}

UTF16String ProgressItemScriptObject::GetStatusMessage() const {
  return IfAlive(mItem, UTF16String(), [&](auto& item) { return ToScriptText(item.GetStatusMessage()); });
}

UTF16String ProgressItemScriptObject::GetTitle() const {
  return IfAlive(mItem, UTF16String(), [&](auto& item) { return ToScriptText(item.GetTitle()); });
}

// A gone item answers 0, the same number as PROGRESS_STATE_NORMAL, so the number alone does not
// show that the item still exists.
std::uint32_t ProgressItemScriptObject::GetProgressState() const {
  return IfAlive(mItem, std::uint32_t{0},
                 [&](auto& item) { return static_cast<std::uint32_t>(item.GetProgressState()); });
}

// The time is formatted anew on each read from the item's stored creation time; a gone item gives
// empty text, not a date.
UTF16String ProgressItemScriptObject::GetCreationTime() const {
  return IfAlive(mItem, UTF16String(), [&](auto& item) {
    return ToScriptText(utility::ConvertSystemTimeToISOExtendedString(item.GetCreationTime()));
  });
}

bool ProgressItemScriptObject::IsComplete() const {
  return IfAlive(mItem, false, [](auto& item) { return item.IsComplete(); });
}

bool ProgressItemScriptObject::IsInProgress() const {
  return IfAlive(mItem, false, [](auto& item) { return item.IsInProgress(); });
}

bool ProgressItemScriptObject::IsIndeterminateProgress() const {
  return IfAlive(mItem, false, [](auto& item) { return item.GetUnknownProgress(); });
}

bool ProgressItemScriptObject::IsPending() const {
  return IfAlive(mItem, false, [](auto& item) { return item.IsPending(); });
}

bool ProgressItemScriptObject::SupportsCancellation() const {
  return IfAlive(mItem, false, [](auto& item) { return item.SupportsCancelation(); });
}

bool ProgressItemScriptObject::SupportsPauseAndResume() const {
  return IfAlive(mItem, false, [](auto& item) { return item.SupportsPauseAndResume(); });
}

// Passes on the item's own answer, so false can mean that the item is gone or that
// DoCancelProgress itself returned false.
bool ProgressItemScriptObject::CancelProgress() {
  return IfAlive(mItem, false, [](auto& item) { return item.DoCancelProgress(); });
}

bool ProgressItemScriptObject::PauseOrResumeProgress(std::uint32_t state) {
  const auto item = mItem.lock();
  if (!item) return false;
  // The script's number becomes the enum value directly: 1 is PROGRESS_STATE_PAUSED and 2 is
  // PROGRESS_STATE_RESUMED.
  auto requested = static_cast<ProgressState>(state);
  // No result is taken from this call. The answer to the script comes from the thread check alone,
  // so true says that the request was made on the main thread, not which state the item has now.
  item->DoPauseOrResumeProgress(requested);
  // Off the main thread the item only asserts: nothing was paused or resumed.
  return zorvcore::threads::CurrentThreadIsMainThread();
}

// Hands over default values in place of the two texts that SetProgressStatusAndToolTip supplies.
// As in the setters below, true means that the item was alive and the call was made; it does not
// say that a value changed.
bool ProgressItemScriptObject::SetProgressStatus(float value, float maxValue) {
  return IfAlive(mItem, false, [&](auto& item) {
    item.SetProgress(value, maxValue, {}, {});
    return true;
  });
}

bool ProgressItemScriptObject::SetProgressStatusAndToolTip(float value, float maxValue,
                                                           const UTF16String& statusMessage,
                                                           const UTF16String& toolTip) {
  // All four values go to the item in a single SetProgress call instead of one setter after
  // another. An empty script text is converted and passed on like any other text.
  return IfAlive(mItem, false, [&](auto& item) {
    item.SetProgress(value, maxValue, FromScriptText(statusMessage), FromScriptText(toolTip));
    return true;
  });
}

bool ProgressItemScriptObject::SetUnknownProgress(const UTF16String& statusMessage) {
  return IfAlive(mItem, false, [&](auto& item) {
    item.SetUnknownProgress(FromScriptText(statusMessage));
    return true;
  });
}

bool ProgressItemScriptObject::SetToolTip(const UTF16String& toolTip) {
  return IfAlive(mItem, false, [&](auto& item) {
    item.SetToolTip(FromScriptText(toolTip));
    return true;
  });
}

// The type arrives as a Guid by value of the script argument, unlike referenceId, which is handed
// out as a GUID object; no text conversion is needed here.
bool ProgressItemScriptObject::SetType(const zorvcore::utility::Guid& type) {
  return IfAlive(mItem, false, [&](auto& item) {
    item.SetType(type);
    return true;
  });
}

bool ProgressItemScriptObject::SetStatusMessage(const UTF16String& statusMessage) {
  return IfAlive(mItem, false, [&](auto& item) {
    item.SetStatusMessage(FromScriptText(statusMessage));
    return true;
  });
}

bool ProgressItemScriptObject::SetTitle(const UTF16String& title) {
  return IfAlive(mItem, false, [&](auto& item) {
    item.SetTitle(FromScriptText(title));
    return true;
  });
}

// Sets the state on the item through SetProgressState, whereas PauseOrResumeProgress goes through
// DoPauseOrResumeProgress. The result does not depend on the calling thread here.
bool ProgressItemScriptObject::SetProgressState(std::uint32_t state) {
  return IfAlive(mItem, false, [&](auto& item) {
    item.SetProgressState(static_cast<ProgressState>(state));
    return true;
  });
}

bool ProgressItemScriptObject::SetCancelToolTip(const UTF16String& toolTip) {
  return IfAlive(mItem, false, [&](auto& item) {
    item.SetCancelToolTip(FromScriptText(toolTip));
    return true;
  });
}

// The callback fills the new object while it is being created, as the constructor knows neither
// item nor hash. The temporary returned by CreateScriptObject lives until the end of the full
// expression, so the pointer from get() is still valid when ScriptObjectPtr takes it. A null item
// is accepted: the object then behaves like one whose item is gone.
ScriptObjectPtr CreateProgressItemObject(const std::shared_ptr<ProgressItem>& item, int contextHdl) {
  return ScriptObjectPtr(
      zorvscripting::utils::CreateScriptObject<ProgressItemScriptObject>(kClassName, contextHdl,
                                                                         [&](ProgressItemScriptObject& created) {
                                                                           // Stored in a weak_ptr, so a script that keeps the
                                                                           // object does not extend the item's life.
                                                                           created.mItem = item;
                                                                           // Computed now because the address can no longer be
                                                                           // obtained from the weak pointer once the item is
                                                                           // gone, and a changing hash would lose the object in
                                                                           // hashed containers.
                                                                           created.mHash = HashOfAddress(item.get());
                                                                         })
          .get());
}

}  // namespace zorvappsupport::scripting

// Lets the scripting library's generic conversion turn a shared pointer to an item into a script
// object; it forwards to the same factory, so objects made on either path compare equal for one
// item.
zorvscripting::ScriptObjectPtr zorvscripting::utility::
    TransformObjectIntoScriptingObject<std::shared_ptr<zorvappsupport::utility::ProgressItem>>::operator()(
        const std::shared_ptr<zorvappsupport::utility::ProgressItem>& item, int contextHdl) const {
  return zorvappsupport::scripting::CreateProgressItemObject(item, contextHdl);
}
