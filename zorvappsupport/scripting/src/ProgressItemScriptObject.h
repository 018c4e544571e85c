#pragma once
// ProgressItemScriptObject: the script class "ProgressItem" (zorvappsupport.ProgressItem), one progress item
// as scripts see it, with the events of that item.
//
// Contract:
// - Holds the item weakly: every member first locks it and, when the item is gone, answers the empty result
//   (false, 0, empty text, the nil GUID) and changes nothing. The weak pointer and the hash are set once by
//   CreateProgressItemObject before the object reaches a script; the object takes no lock of its own.
// - Identity: two objects of one item are equal and hash alike (FNV-1a of the item's address, kept when the
//   item goes); objects whose items are gone equal each other only. Comparing with an object of another class
//   asserts and raises ParameterErrorException.
// - Members run on the calling thread. cancelProgress and pauseOrResumeProgress act only on the main thread:
//   elsewhere the item asserts and they answer false.
// - "subscribeToEvent" with one of the three keys makes the object hear its own item's station: value
//   changes, cancellations and title changes, as events carrying what the message carried, on the main
//   thread. An object whose item is gone cannot subscribe (false).

#include <zorvscripting/ScriptCast.h>
#include <zorvscripting/ScriptObjectMessageRouter.h>
#include <zorvscripting/ScriptObjectUtils.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/utility/progress/model/ProgressItem.h"

namespace zorvappsupport::scripting {

using zorvappsupport::utility::ProgressItem;

class ProgressItemScriptObject : public zorvscripting::ScriptObjectMessageRouter,
                                 public zorvscripting::ScriptCastInterface<std::shared_ptr<ProgressItem>> {
 public:
  ProgressItemScriptObject();
  static void DefineScriptObject();

  bool ScriptCastObject(std::shared_ptr<ProgressItem>& out) const override;
  bool IsEqual(const zorvscripting::ScriptObject& other) const override;
  std::size_t Hash() const override { return mHash; }
  StationID GetStationID() const override;

  zorvscripting::ScriptObjectPtr GetReferenceId() const;
  float GetValue() const;
  float GetMaxValue() const;
  zorvcore::UTF16String GetStatusMessage() const;
  zorvcore::UTF16String GetTitle() const;
  std::uint32_t GetProgressState() const;
  zorvcore::UTF16String GetCreationTime() const;
  bool IsComplete() const;
  bool IsInProgress() const;
  bool IsIndeterminateProgress() const;
  bool IsPending() const;
  bool SupportsCancellation() const;
  bool SupportsPauseAndResume() const;
  bool CancelProgress();
  bool PauseOrResumeProgress(std::uint32_t state);
  bool SetProgressStatus(float value, float maxValue);
  bool SetProgressStatusAndToolTip(float value, float maxValue, const zorvcore::UTF16String& statusMessage,
                                   const zorvcore::UTF16String& toolTip);
  bool SetUnknownProgress(const zorvcore::UTF16String& statusMessage);
  bool SetToolTip(const zorvcore::UTF16String& toolTip);
  bool SetType(const zorvcore::utility::Guid& type);
  bool SetStatusMessage(const zorvcore::UTF16String& statusMessage);
  bool SetTitle(const zorvcore::UTF16String& title);
  bool SetProgressState(std::uint32_t state);
  bool SetCancelToolTip(const zorvcore::UTF16String& toolTip);

 private:
  friend zorvscripting::ScriptObjectPtr CreateProgressItemObject(const std::shared_ptr<ProgressItem>& item,
                                                                 int contextHdl);

  std::weak_ptr<ProgressItem> mItem;
  std::uint64_t mHash = 0;
};

// A new "ProgressItem" object for `item` in the context of `contextHdl` (null when the context is gone).
ZORVAPPSUPPORT_API zorvscripting::ScriptObjectPtr CreateProgressItemObject(const std::shared_ptr<ProgressItem>& item,
                                                                           int contextHdl);

// 64-bit FNV-1a over the eight bytes of `address`, least significant first.
std::uint64_t HashOfAddress(const void* address);
// 64-bit FNV-1a over the bytes of `text`.
std::uint64_t HashOfText(std::string_view text);

}  // namespace zorvappsupport::scripting

template <>
struct ZORVAPPSUPPORT_API
    zorvscripting::utility::TransformObjectIntoScriptingObject<std::shared_ptr<zorvappsupport::utility::ProgressItem>> {
  zorvscripting::ScriptObjectPtr operator()(const std::shared_ptr<zorvappsupport::utility::ProgressItem>& item,
                                            int contextHdl) const;
};
