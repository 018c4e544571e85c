#pragma once
// The messages of the progress model. Items post theirs on their own station (ProgressItem::GetStationID),
// the container its on the container's station (ProgressCategoryContainer::GetStationID); delivery is on
// the main thread. A message shares ownership of its item and category, so a queued message keeps them alive
// until it has been delivered. Each type's id is MessageImpl's hash of the type's name; MessageCast matches it.
// GetArguments gives the payload as a tuple (what SafeMessageAdaptor hands to its function).
//
// Also the process-wide station "zorvprogress": registered by the initializer
// "zorvappsupport::progress::progressmessage" and disposed at shut-down; the library posts nothing there.

#include <zorvcore/ImmutableString.h>
#include <zorvcore/Message.h>

#include <memory>
#include <tuple>
#include <utility>

#include "zorvappsupport/Export.h"
#include "zorvappsupport/utility/progress/model/ProgressItem.h"

namespace zorvappsupport::utility {

class ProgressCategory;

// The payload of a progress message: the fields in order, moved in by the constructor, never changed.
template <typename Self, typename... Fields>
class ProgressMessage : public zorvcore::messaging::MessageImpl<Self> {
 public:
  explicit ProgressMessage(Fields... fields) : mFields(std::move(fields)...) {}
  const std::tuple<Fields...>& GetArguments() const { return mFields; }

 protected:
  template <std::size_t N>
  const auto& Field() const {
    return std::get<N>(mFields);
  }

 private:
  std::tuple<Fields...> mFields;
};

using ProgressItemRef = std::shared_ptr<ProgressItem>;
using ProgressCategoryRef = std::shared_ptr<ProgressCategory>;

// Item station: every value notification.
class ZORVAPPSUPPORT_API ProgressItemValueChangedMessage final
    : public ProgressMessage<ProgressItemValueChangedMessage, ProgressItemRef, UTF8String, float> {
 public:
  using ProgressMessage::ProgressMessage;
  const ProgressItemRef& GetProgressItem() const { return Field<0>(); }
  const UTF8String& GetStatusMessage() const { return Field<1>(); }
  float GetValue() const { return Field<2>(); }
};

// Item station: a title change, with the title read after it.
class ZORVAPPSUPPORT_API ProgressItemTitleChangedMessage final
    : public ProgressMessage<ProgressItemTitleChangedMessage, ProgressItemRef, UTF8String> {
 public:
  using ProgressMessage::ProgressMessage;
  const ProgressItemRef& GetProgressItem() const { return Field<0>(); }
  const UTF8String& GetTitle() const { return Field<1>(); }
};

// Item station: DoCancelProgress ran (whether or not the cancel function allowed it).
class ZORVAPPSUPPORT_API ProgressItemCancelledMessage final
    : public ProgressMessage<ProgressItemCancelledMessage, ProgressItemRef> {
 public:
  using ProgressMessage::ProgressMessage;
  const ProgressItemRef& GetProgressItem() const { return Field<0>(); }
};

// Item station: DoPauseOrResumeProgress ran, with the state the pause/resume function left.
class ZORVAPPSUPPORT_API ProgressItemPauseResumeMessage final
    : public ProgressMessage<ProgressItemPauseResumeMessage, ProgressItemRef, ProgressState> {
 public:
  using ProgressMessage::ProgressMessage;
  const ProgressItemRef& GetProgressItem() const { return Field<0>(); }
  ProgressState GetProgressState() const { return Field<1>(); }
};

// Container station: a category was added.
class ZORVAPPSUPPORT_API ProgressCategoryAddedMessage final
    : public ProgressMessage<ProgressCategoryAddedMessage, ProgressCategoryRef> {
 public:
  using ProgressMessage::ProgressMessage;
  const ProgressCategoryRef& GetProgressCategory() const { return Field<0>(); }
};

// Container station: a category was removed.
class ZORVAPPSUPPORT_API ProgressCategoryRemovedMessage final
    : public ProgressMessage<ProgressCategoryRemovedMessage, ProgressCategoryRef> {
 public:
  using ProgressMessage::ProgressMessage;
  const ProgressCategoryRef& GetProgressCategory() const { return Field<0>(); }
};

// Container station: an item was added to a category.
class ZORVAPPSUPPORT_API ProgressItemAddedMessage final
    : public ProgressMessage<ProgressItemAddedMessage, ProgressCategoryRef, ProgressItemRef> {
 public:
  using ProgressMessage::ProgressMessage;
  const ProgressCategoryRef& GetProgressCategory() const { return Field<0>(); }
  const ProgressItemRef& GetProgressItem() const { return Field<1>(); }
};

// Container station: an item was removed from a category.
class ZORVAPPSUPPORT_API ProgressItemRemovedMessage final
    : public ProgressMessage<ProgressItemRemovedMessage, ProgressCategoryRef, ProgressItemRef> {
 public:
  using ProgressMessage::ProgressMessage;
  const ProgressCategoryRef& GetProgressCategory() const { return Field<0>(); }
  const ProgressItemRef& GetProgressItem() const { return Field<1>(); }
};

// Container station: a category's last item was removed.
class ZORVAPPSUPPORT_API ProgressStoppedMessage final
    : public ProgressMessage<ProgressStoppedMessage, ProgressCategoryRef> {
 public:
  using ProgressMessage::ProgressMessage;
  const ProgressCategoryRef& GetProgressCategory() const { return Field<0>(); }
};

// The process-wide progress station "zorvprogress".
ZORVAPPSUPPORT_API const zorvcore::utility::ImmutableString& GetProgressStationID();

}  // namespace zorvappsupport::utility
