#pragma once
// Messages posted to message stations. A message type derives from MessageImpl<itself>; its id is the hash
// of the type's run-time name, computed once per type (thread-safe) and never 0. Messages are copied when
// they are posted: Clone makes the copy that travels to the listeners.

#include <cstdint>
#include <memory>
#include <string_view>
#include <typeinfo>

namespace zorvcore::messaging {

using MessageID = std::uint32_t;

// A 32-bit hash of a type name (FNV-1a); never 0, which stands for "not computed yet".
MessageID HashMessageTypeNameToMessageID(std::string_view typeName);

class Message {
 public:
  explicit Message(MessageID id) : mMessageID(id) {}
  virtual ~Message() = default;
  virtual std::shared_ptr<Message> Clone() const = 0;

  MessageID GetMessageID() const { return mMessageID; }

 protected:
  Message(const Message&) = default;
  Message& operator=(const Message&) = default;

 private:
  MessageID mMessageID;
};

template <typename T>
class MessageImpl : public Message {
 public:
  MessageImpl() : Message(GetStaticMessageID()) {}

  // The id of every message of type T, also for listeners that register the type.
  static MessageID GetStaticMessageID() {
    static const MessageID sID = HashMessageTypeNameToMessageID(typeid(T).name());
    return sID;
  }

  std::shared_ptr<Message> Clone() const override { return std::make_shared<T>(static_cast<const T&>(*this)); }
};

// The message as a T when it is one, else null.
template <typename T>
const T* MessageCast(const Message& message) {
  return message.GetMessageID() == T::GetStaticMessageID() ? static_cast<const T*>(&message) : nullptr;
}

}  // namespace zorvcore::messaging
