/*
 * Hashes a message type's name into its ID with 32-bit FNV-1a.
 */
#include <zorvcore/Message.h>

namespace zorvcore::messaging {

MessageID HashMessageTypeNameToMessageID(std::string_view typeName) {
  std::uint32_t hash = 2166136261u;
  for (const char c : typeName) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  // 0 is kept free because a subscriber's filter of 0 accepts every message.
  return hash == 0 ? 1 : hash;
}

}  // namespace zorvcore::messaging
